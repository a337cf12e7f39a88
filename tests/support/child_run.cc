/*
 * Runs programs by fork and execve, either to their end with files as standard streams, or in the
 * background with pipes for input and output and a file for errors. Both ways prepare arguments
 * and environment in execImage before the fork and end in reap, which turns the wait status into a
 * childResult. In the background case readLine and stop share pd_pending: readLine takes whole
 * lines from it, and stop returns what remains. stop must close the child's input before it waits,
 * since many programs end only at the end of their input.
 */
#include "support/child_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvotest {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// mkstemp creates the file as well as the name, so the name stays taken after the close and the
// child can open it without O_CREAT. The caller unlinks it.
std::string tempPath() {
  char buf[] = "/tmp/korvo_child_XXXXXX";
  int fd = ::mkstemp(buf);
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  return buf;
}

// argv and envp built before fork: the child only calls async-signal-safe
// functions until exec.
struct execImage {
  std::vector<std::string> argStore;
  std::vector<std::string> envStore;
  std::vector<char*> argv;
  std::vector<char*> envp;

  execImage(const std::string& program, const std::vector<std::string>& args, const EnvChanges& changes) {
    argStore.push_back(program);
    for (const auto& a : args) argStore.push_back(a);
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      // The split is at the first '=', so "A=b=c" gives the name A and the value "b=c". An entry
      // without '=' is not passed on.
      if (eq) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    // Changes apply in order, so the last one for a name wins; erasing a name that is not set does
    // nothing.
    for (const auto& [name, value] : changes) {
      if (value)
        env[name] = *value;
      else
        env.erase(name);
    }
    for (const auto& [name, value] : env) envStore.push_back(name + "=" + value);
    // Pointers are taken only after both stores have their final size, because a push_back could
    // move the strings they point into.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Waits for pid within bound; kills and reaps it after that.
void reap(pid_t pid, std::chrono::milliseconds bound, childResult& r) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    // Nothing is known of the child's end here, so r keeps its defaults: not exited, code -1.
    if (w < 0 && errno != EINTR) return;
    // The deadline is checked after waitpid, so a child that has already ended is reaped normally
    // even with a bound of zero.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      r.killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) {
    // A child may exit by itself just before the SIGKILL reaches it. Its code is still recorded,
    // but killed is set and exited stays false. For a child ended by a signal, code stays -1.
    r.exited = !r.killed;
    r.code = WEXITSTATUS(status);
  }
}

}  // namespace

childResult runChild(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                     const std::string& input, std::chrono::milliseconds bound) {
  execImage image(program, args, env);
  const std::string inPath = tempPath();
  const std::string outPath = tempPath();
  const std::string errPath = tempPath();
  {
    // The stream's scope ends before the fork, which flushes the input to the file the child then
    // opens by name.
    std::ofstream in(inPath, std::ios::binary);
    in << input;
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int in = ::open(inPath.c_str(), O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
    // Codes 126 (a stream could not be opened) and 127 (execve failed) reach the caller as an
    // ordinary exit. _exit skips the exit handlers and stdio buffers copied from the parent.
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    ::_exit(127);
  }
  childResult r;
  reap(pid, bound, r);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  ::unlink(inPath.c_str());
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return r;
}

backgroundChild::backgroundChild(const std::string& program, const std::vector<std::string>& args,
                                 const EnvChanges& env) {
  execImage image(program, args, env);
  pd_errPath = tempPath();
  int toChild[2], fromChild[2];
  // With O_CLOEXEC the child keeps only the copies on 0 and 1. A leftover copy of toChild[1] would
  // hold its own input open, and closing pd_in would never show as the end of input.
  if (::pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    throw std::runtime_error("pipe");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int err = ::open(pd_errPath.c_str(), O_WRONLY | O_TRUNC);
    if (err < 0) ::_exit(126);
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    ::dup2(err, 2);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  pd_pid = pid;
  pd_in = toChild[1];
  pd_out = fromChild[0];
}

backgroundChild::~backgroundChild() {
  if (pd_pid > 0) stop(std::chrono::seconds(10));
  if (pd_out >= 0) ::close(pd_out);
  if (!pd_errPath.empty()) ::unlink(pd_errPath.c_str());
}

bool backgroundChild::send(const std::string& line) {
  if (pd_in < 0) return false;
  std::string l = line + "\n";
  const char* p = l.data();
  std::size_t n = l.size();
  // write may accept only part of the line, so the loop goes on from where it stopped.
  while (n) {
    ssize_t w = ::write(pd_in, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::optional<std::string> backgroundChild::readLine(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::size_t nl = pd_pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pd_pending.substr(0, nl);
      pd_pending.erase(0, nl + 1);
      return line;
    }
    if (pd_out < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Only a line already in pd_pending is returned once the bound has passed. Text without a
    // newline stays there for a later call or for stop.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{pd_out, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    char buf[512];
    ssize_t got = ::read(pd_out, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    pd_pending.append(buf, static_cast<std::size_t>(got));
  }
}

childResult backgroundChild::stop(std::chrono::milliseconds bound) {
  // A repeated call returns the stored result, without touching the pid again.
  if (pd_pid <= 0) return pd_result;
  if (pd_in >= 0) {
    ::close(pd_in);
    pd_in = -1;
  }
  childResult r;
  reap(pd_pid, bound, r);
  pd_pid = -1;
  // Whatever is left of its output.
  if (pd_out >= 0) {
    char buf[512];
    pollfd p{pd_out, POLLIN, 0};
    // A timeout of 0 takes only what is in the pipe now, so a descendant of the child that still
    // holds the write end cannot block this loop.
    while (::poll(&p, 1, 0) > 0) {
      ssize_t got = ::read(pd_out, buf, sizeof buf);
      if (got <= 0) break;
      pd_pending.append(buf, static_cast<std::size_t>(got));
    }
  }
  r.out = pd_pending;
  r.err = readFile(pd_errPath);
  pd_result = r;
  return r;
}


}  // namespace korvotest
