/*
 * Creates a uniquely named directory and notes the full path of what is made in it, so that the
 * destructor can remove exactly those entries and then the directory itself.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace korvo_test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the X's in this string in place.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvo_test_XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("TempDir: mkdtemp failed");
  pd_path = tmpl;
}

TempDir::~TempDir() {
  for (const std::string& f : pd_files) std::remove(f.c_str());
  // rmdir takes only empty directories, so files go first and subdirectories in reverse order:
  // "a/b", made after "a", is removed before it.
  for (auto it = pd_dirs.rbegin(); it != pd_dirs.rend(); ++it) ::rmdir(it->c_str());
  ::rmdir(pd_path.c_str());
}

std::string TempDir::write(const std::string& name, const std::string& contents) {
  const std::string full = pd_path + "/" + name;
  std::FILE* f = std::fopen(full.c_str(), "wb");
  if (!f) throw std::runtime_error("TempDir: cannot create " + full);
  const bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  // fclose comes first in the test so that the file is closed even after a short write, and
  // buffered data that fails to flush is reported too.
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("TempDir: cannot write " + full);
  pd_files.push_back(full);
  return full;
}

std::string TempDir::subdir(const std::string& name) {
  const std::string full = pd_path + "/" + name;
  if (::mkdir(full.c_str(), 0700) != 0) throw std::runtime_error("TempDir: cannot make " + full);
  pd_dirs.push_back(full);
  return full;
}

std::string TempDir::fifo(const std::string& name) {
  const std::string full = pd_path + "/" + name;
  if (::mkfifo(full.c_str(), 0600) != 0) throw std::runtime_error("TempDir: cannot make fifo " + full);
  pd_files.push_back(full);
  return full;
}

}  // namespace korvo_test
