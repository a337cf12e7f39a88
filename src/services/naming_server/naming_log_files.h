// File helpers of the naming store: an owned descriptor, complete writes,
// flushes, the data directory's file names and lock, and the atomic
// replacement of the log by a new image. Each raises NamingLogError or
// reports errno as stated; none keeps state.
#ifndef KORVO_SERVICES_NAMING_LOG_FILES_H
#define KORVO_SERVICES_NAMING_LOG_FILES_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace korvo_naming {
namespace naming_files {

// The system's text for an errno value.
std::string errno_text(int err);

// A file descriptor closed when the holder goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : pd_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : pd_fd(std::exchange(o.pd_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      pd_fd = std::exchange(o.pd_fd, -1);
    }
    return *this;
  }
  int get() const { return pd_fd; }
  explicit operator bool() const { return pd_fd >= 0; }
  void reset() {
    if (pd_fd >= 0) ::close(pd_fd);
    pd_fd = -1;
  }

 private:
  int pd_fd = -1;
};

// Writes all n octets at off; false (errno set) when that fails.
bool write_all(int fd, const char* data, std::size_t n, std::uint64_t off);
// fdatasync and fsync, repeated on EINTR; 0 or -1 with errno set.
int flush_data(int fd);
int flush_all(int fd);
// One warning line on stderr.
void warn(const std::string& text);
// The directory that holds dir.
std::string parent_of(std::string dir);

// The files of one data directory.
struct DirFiles {
  std::string dir;
  std::string log;
  std::string tmp;
  std::string lock;

  explicit DirFiles(const std::string& d)
      : dir(d), log(d + "/naming.log"), tmp(d + "/naming.log.tmp"), lock(d + "/naming.lock") {}
};

// The data directory open for flushing; NamingLogError when it cannot be.
UniqueFd open_dir(const std::string& dir);
// The directory's lock, held exclusively; NamingLogError when another store
// holds it or it cannot be made.
UniqueFd take_lock(const DirFiles& files);
// Writes a complete log image to files.tmp, flushes it and renames it over
// files.log, then flushes the directory. Returns the open descriptor of the
// new log, or an empty one with err set (and files.tmp removed) on failure.
// *renamed tells whether the rename happened, which is what matters when
// only the directory flush failed.
UniqueFd replace_log(const DirFiles& files, int dirfd, const std::function<bool(int)>& fill, int* err,
                     bool* renamed);

}  // namespace naming_files
}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_LOG_FILES_H
