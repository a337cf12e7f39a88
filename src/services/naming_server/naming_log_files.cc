/*
 * Wraps the system calls the naming store relies on, so that interrupted and short operations are
 * handled in one place. Opening the directory and taking the lock throw on failure, while writes,
 * flushes and log replacement report through return values and errno, leaving the caller to decide
 * whether to go on.
 */
#include "naming_server/naming_log_files.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "naming_server/naming_log_error.h"

namespace korvo_naming {
namespace naming_files {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// pwrite may store less than asked. If 60 of 100 octets go out, the loop continues with the other
// 40 at off + 60. The file position is not used.
bool write_all(int fd, const char* data, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(off));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
    off += static_cast<std::uint64_t>(put);
  }
  return true;
}

int flush_data(int fd) {
  int rc;
  do rc = ::fdatasync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

int flush_all(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

void warn(const std::string& text) {
  const std::string line = "naming_server: warning: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Trailing slashes are dropped first: "/var/naming/" gives "/var", "/naming" gives "/", and a bare
// "naming" gives ".".
std::string parent_of(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}


UniqueFd open_dir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw NamingLogError(dir + ": cannot open the data directory: " + errno_text(errno));
  return fd;
}

// The lock lasts as long as the returned descriptor stays open, so the caller must keep it.
// LOCK_NB makes a held lock fail at once instead of waiting.
UniqueFd take_lock(const DirFiles& files) {
  UniqueFd fd(::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) throw NamingLogError(files.lock + ": cannot create the lock file: " + errno_text(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      throw NamingLogError(files.dir + ": the data directory is in use by another naming server");
    throw NamingLogError(files.lock + ": cannot lock: " + errno_text(errno));
  }
  return fd;
}

UniqueFd replace_log(const DirFiles& files, int dirfd, const std::function<bool(int)>& fill, int* err,
                     bool* renamed) {
  *renamed = false;
  UniqueFd fd(::open(files.tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) {
    *err = errno;
    return UniqueFd();
  }
  // The image must be on disk before the rename, or a crash could leave the log's name on
  // incomplete contents.
  if (!fill(fd.get()) || flush_all(fd.get()) != 0) {
    *err = errno;
    ::unlink(files.tmp.c_str());
    return UniqueFd();
  }
  if (::rename(files.tmp.c_str(), files.log.c_str()) != 0) {
    *err = errno;
    ::unlink(files.tmp.c_str());
    return UniqueFd();
  }
  *renamed = true;
  // Until the directory is flushed, a crash may bring back either file under the log's name. There
  // is no temporary file left to remove.
  if (flush_all(dirfd) != 0) {
    *err = errno;
    return UniqueFd();
  }
  // The descriptor follows the file through the rename, so it now refers to the log itself.
  return fd;
}

}  // namespace naming_files
}  // namespace korvo_naming
