// A child program for cross-process tests: started with posix_spawn, its
// standard output on a pipe read line by line with a bound, and stopped by
// its pid (SIGKILL and a bounded wait) when the object goes, unless it has
// been waited for already. The child's environment is this process's with
// KORVOORB_USEHOSTNAME=127.0.0.1. Everything read from the child is kept, so
// that a test can show what a server said when it did not start. One thread
// uses an object at a time.
#ifndef KORVO_TESTS_SUPPORT_CHILD_PROCESS_H
#define KORVO_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvotest {

class childProcess {
 public:
  // Starts program with args (argv[0] is the program); pid() is -1 when
  // that failed.
  childProcess(const std::string& program, const std::vector<std::string>& args);
  ~childProcess();
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  pid_t pid() const { return pd_pid; }
  // The next line of the child's output without its newline, or nothing when
  // none is complete within bound (or the output ends first).
  std::optional<std::string> line(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Everything the child printed so far: the lines already returned and
  // what else arrives within more (or until its output ends). Lines read
  // here are still returned by line().
  std::string transcript(std::chrono::milliseconds more = std::chrono::milliseconds(500));
  // Sends sig to the child, if it still runs.
  void signal(int sig);
  // Waits for the child's end within bound: its wait status, or nothing.
  std::optional<int> wait(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // SIGKILL and wait.
  void kill();

 private:
  pid_t pd_pid = -1;
  int pd_out = -1;
  std::string pd_buffer;
  std::string pd_returned;
  bool pd_eof = false;

  // Reads what is there within the deadline into pd_buffer; false when
  // nothing came (the deadline passed or the output ended).
  bool fill(std::chrono::steady_clock::time_point deadline);
};

// The program's path in the build's program directory.
std::string binPath(const std::string& program);

// A TCP port on 127.0.0.1 held for a server that must be told its port
// before it starts (or for a reference to a port where nothing listens): a
// socket bound with SO_REUSEADDR that never listens. The system hands the
// port to no other bind (port 0 included) and refuses connections to it,
// while a server binding it with SO_REUSEADDR, as the adapter does for a
// port it is given, can still listen on it. Released when the object goes.
class reservedPort {
 public:
  reservedPort();
  ~reservedPort();
  reservedPort(const reservedPort&) = delete;
  reservedPort& operator=(const reservedPort&) = delete;

  // 0 when no port could be bound.
  unsigned short port() const { return pd_port; }
  std::string text() const { return std::to_string(pd_port); }

 private:
  int pd_fd = -1;
  unsigned short pd_port = 0;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_CHILD_PROCESS_H
