// A child program for cross-process tests: started with posix_spawn, its
// standard output on a pipe read line by line with a bound, and stopped by
// its pid (SIGKILL and a bounded wait) when the object goes, unless it has
// been waited for already. The child's environment is this process's with
// KORVOORB_USEHOSTNAME=127.0.0.1. One thread uses an object at a time.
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
  bool pd_eof = false;
};

// The program's path in the build's program directory.
std::string binPath(const std::string& program);

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short freePort();

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_CHILD_PROCESS_H
