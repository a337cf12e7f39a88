// Child processes for tests that need a fresh process (one ORB_init each) or
// a second one: a program run to its end with its output collected, and a
// program kept running in the background and driven line by line through
// its standard input and output. Every wait is bounded; a child that
// outlives its bound is killed by its process id and reaped.
#ifndef KORVO_TESTS_SUPPORT_CHILD_RUN_H
#define KORVO_TESTS_SUPPORT_CHILD_RUN_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace korvotest {

// Environment changes for a child: a value sets the variable, nullopt
// removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct childResult {
  bool exited = false;   // ended by exit (not by a signal or our kill)
  int code = -1;         // its exit status when exited
  bool killed = false;   // killed after the bound passed
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs program with args (argv[0] is the program itself) and input on its
// standard input, to its end or the bound.
childResult runChild(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                     const std::string& input = "", std::chrono::milliseconds bound = std::chrono::seconds(60));

class backgroundChild {
 public:
  backgroundChild(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env);
  // stop() unless stopped already.
  ~backgroundChild();
  backgroundChild(const backgroundChild&) = delete;
  backgroundChild& operator=(const backgroundChild&) = delete;

  bool running() const { return pd_pid > 0; }
  pid_t pid() const { return pd_pid; }
  // Writes one line (a newline is added) to its standard input.
  bool send(const std::string& line);
  // Its next line of output without the newline, or nothing when none comes
  // within bound (or the output ends).
  std::optional<std::string> readLine(std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Closes its standard input and waits for its end within bound; kills it
  // then. Returns the result (out holds what was not read as lines).
  childResult stop(std::chrono::milliseconds bound = std::chrono::seconds(20));

 private:
  pid_t pd_pid = -1;
  int pd_in = -1;
  int pd_out = -1;
  std::string pd_errPath;
  std::string pd_pending;
  childResult pd_result;
};


}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_CHILD_RUN_H
