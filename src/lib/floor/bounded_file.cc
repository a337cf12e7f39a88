#include "floor/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvo {

namespace {

// Closes the descriptor when the read ends, whichever way.
class fdHolder {
 public:
  explicit fdHolder(int fd) : pd_fd(fd) {}
  ~fdHolder() {
    if (pd_fd >= 0) ::close(pd_fd);
  }
  fdHolder(const fdHolder&) = delete;
  fdHolder& operator=(const fdHolder&) = delete;
  int get() const { return pd_fd; }

 private:
  int pd_fd;
};

}  // namespace

boundedFileStatus readBoundedFile(const char* path, std::size_t limit, std::string& contents) {
  contents.clear();
  struct stat st;
  if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return boundedFileStatus::notRegular;

  // Non-blocking so that a path swapped for a FIFO after the check cannot
  // stall start-up; the second check looks at what was actually opened.
  fdHolder fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return boundedFileStatus::cannotOpen;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return boundedFileStatus::notRegular;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) return boundedFileStatus::tooLarge;

  // The size is only a hint: the file may grow or shrink while it is read,
  // so reading stops at its end or one octet past the limit.
  std::string buffer;
  buffer.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return boundedFileStatus::readError;
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > limit - buffer.size()) return boundedFileStatus::tooLarge;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  contents.swap(buffer);
  return boundedFileStatus::ok;
}

}  // namespace korvo
