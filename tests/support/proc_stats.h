// What a test can see of another process through /proc: its resident
// memory, its threads and its open descriptors; the descriptor limit the
// flood tests raise; the scale of the fault and flood tests in this build;
// and the one-line figures they print.
//
// Figures are printed as one line each, "FIGURE <name> key=value ...", so
// that `ctest -V` output can be grepped for them.
#ifndef KORVO_TESTS_SUPPORT_PROC_STATS_H
#define KORVO_TESTS_SUPPORT_PROC_STATS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvotest {

struct procStats {
  long rssKb = -1;   // VmRSS of /proc/<pid>/status
  int threads = -1;  // entries of /proc/<pid>/task
  int fds = -1;      // entries of /proc/<pid>/fd
};

// -1 fields when the process is gone.
procStats statsOf(pid_t pid);

// The entries of a /proc directory such as /proc/self/task (dot entries
// left out), or -1 when it cannot be read.
int procEntries(const std::string& dir);

// Raises this process's soft descriptor limit to its hard limit (children
// inherit it) and returns the soft limit now in force.
long raiseFdLimit();

// Sanitizer builds run the fault and flood tests at a tenth of their size:
// KORVO_FAULT_DIVISOR is 10 there (set by tests/CMakeLists.txt), 1 in a
// plain build. Never less than one.
int scaled(int fullSize);
// Whether this build is a sanitizer build (memory figures are then only
// printed, not checked: the sanitizers keep freed memory on purpose).
bool sanitizedBuild();

// Prints "FIGURE name k=v k=v ..." on standard output.
void printFigure(const std::string& name, const std::vector<std::pair<std::string, long>>& values);

// Polls pred every step until it holds or bound passes; its last value.
bool pollUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_PROC_STATS_H
