#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace korvotest {

childProcess::childProcess(const std::string& program, const std::vector<std::string>& args) {
  ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made on descriptor 1 lacks the close-on-exec flag, so it survives the exec while both
  // original pipe ends close in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of all, which must not grow or go before the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // This process no longer holds the write end, so read can report the end of the output; after a
  // failed spawn it does so at once.
  pd_out = fds[0];
  pd_pid = pid;
}

childProcess::~childProcess() {
  kill();
  if (pd_out >= 0) ::close(pd_out);
}

bool childProcess::fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (pd_eof || pd_out < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{pd_out, POLLIN, 0};
    const int n = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    char buf[4096];
    const ssize_t k = ::read(pd_out, buf, sizeof(buf));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      pd_eof = true;
      return false;
    }
    pd_buffer.append(buf, static_cast<std::size_t>(k));
    return true;
  }
}

std::optional<std::string> childProcess::line(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto nl = pd_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string l = pd_buffer.substr(0, nl);
      pd_buffer.erase(0, nl + 1);
      pd_returned += l + "\n";
      return l;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::string childProcess::transcript(std::chrono::milliseconds more) {
  const auto deadline = std::chrono::steady_clock::now() + more;
  // Bounded by the deadline; the count only guards against a flood.
  for (int i = 0; i < 1000 && fill(deadline); ++i) {
  }
  return pd_returned + pd_buffer;
}

void childProcess::signal(int sig) {
  if (pd_pid > 0) ::kill(pd_pid, sig);
}

std::optional<int> childProcess::wait(std::chrono::milliseconds bound) {
  if (pd_pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pd_pid, &status, WNOHANG);
    if (r == pd_pid) {
      pd_pid = -1;
      return status;
    }
    // An error such as ECHILD means there is no child left to wait for, so the pid is given up.
    if (r < 0 && errno != EINTR) {
      pd_pid = -1;
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void childProcess::kill() {
  if (pd_pid <= 0) return;
  ::kill(pd_pid, SIGKILL);
  // SIGKILL cannot be caught: the bound only guards against a lost child.
  wait(std::chrono::seconds(30));
}

std::string binPath(const std::string& program) { return std::string(KORVO_BIN_DIR) + "/" + program; }

reservedPort::reservedPort() {
  pd_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (pd_fd < 0) return;
  const int one = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  if (::setsockopt(pd_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0 &&
      ::bind(pd_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::getsockname(pd_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    pd_port = ntohs(a.sin_port);
}

reservedPort::~reservedPort() {
  if (pd_fd >= 0) ::close(pd_fd);
}

}  // namespace korvotest
