/*
 * Builds an argument vector, forks, and execs the program with its standard output on a pipe,
 * which the parent drains before it waits for the exit status. The order matters: a child blocked
 * on a full pipe would never exit if the parent waited first. Text is appended to out as it
 * arrives, so a failed run can leave part of it there.
 */
#include "preprocessor.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace idl {

namespace {

std::vector<std::string> splitBlanks(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace

bool preprocess(const PreprocessOptions& options, const std::string& file, std::string& out) {
  std::vector<std::string> args = splitBlanks(options.command);
  // Without this check the first option or the file name would be taken as the program to run.
  if (args.empty()) {
    std::fprintf(stderr, "korvo_idl: empty preprocessor command\n");
    return false;
  }
  for (const std::string& d : options.includeDirs) args.push_back("-I" + d);
  for (const std::string& d : options.defines) args.push_back("-D" + d);
  for (const std::string& u : options.undefines) args.push_back("-U" + u);
  if (!options.depfile.empty()) {
    args.push_back("-MD");
    args.push_back("-MF");
    args.push_back(options.depfile);
    if (!options.depTarget.empty()) {
      args.push_back("-MT");
      args.push_back(options.depTarget);
    }
  }
  args.push_back(file);

  int pipefd[2];
  if (pipe(pipefd) != 0) {
    std::fprintf(stderr, "korvo_idl: pipe: %s\n", std::strerror(errno));
    return false;
  }
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "korvo_idl: fork: %s\n", std::strerror(errno));
    close(pipefd[0]);
    close(pipefd[1]);
    return false;
  }
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "korvo_idl: cannot run the preprocessor '%s': %s\n", argv[0], std::strerror(errno));
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // The read loop sees end of file only once every write end is closed, the parent's own included.
  close(pipefd[1]);
  char buf[65536];
  for (;;) {
    const ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The child has already printed why exec failed, so no second message is given.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return false;
    std::fprintf(stderr, "korvo_idl: the preprocessor failed on %s\n", file.c_str());
    return false;
  }
  return true;
}

}  // namespace idl
