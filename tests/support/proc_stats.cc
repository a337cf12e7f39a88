/*
 * Gathers figures about a process from /proc and gives tests their limits, sizes and waiting loop.
 * statsOf takes its thread and descriptor counts from procEntries, so a directory that cannot be
 * opened shows up as -1, not 0. The size divisor is fixed when this is compiled, and both scaled
 * and sanitizedBuild follow from it.
 */
#include "support/proc_stats.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#ifndef KORVO_FAULT_DIVISOR
#define KORVO_FAULT_DIVISOR 1
#endif

namespace korvotest {

int procEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  // Counting the caller's own fd directory includes the descriptor that opendir holds.
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

procStats statsOf(pid_t pid) {
  procStats s;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 is a prefix test; substr(6) then drops "VmRSS:" and >> skips the
    // blanks before the number.
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream in(line.substr(6));
      in >> s.rssKb;
    }
  }
  s.threads = procEntries(base + "/task");
  s.fds = procEntries(base + "/fd");
  return s;
}

long raiseFdLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return -1;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    ::getrlimit(RLIMIT_NOFILE, &r);
  }
  return static_cast<long>(r.rlim_cur);
}

int scaled(int fullSize) {
  // With divisor 10, 200 gives 20, while 5 divides to 0 and is lifted to 1.
  const int n = fullSize / KORVO_FAULT_DIVISOR;
  return n < 1 ? 1 : n;
}

bool sanitizedBuild() { return KORVO_FAULT_DIVISOR != 1; }

void printFigure(const std::string& name, const std::vector<std::pair<std::string, long>>& values) {
  std::ostringstream out;
  out << "FIGURE " << name;
  for (const auto& [k, v] : values) out << ' ' << k << '=' << v;
  out << '\n';
  std::cout << out.str() << std::flush;
}

bool pollUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound,
               std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (pred()) return true;
    // One last try, since pred may have come true after the test above; pred must therefore bear
    // repeated calls.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(step);
  }
}

}  // namespace korvotest
