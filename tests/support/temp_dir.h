// A fresh directory under the system's temporary directory for tests that
// need real files; it and the files written into it are removed when the
// object goes.
#ifndef KORVO_TESTS_SUPPORT_TEMP_DIR_H
#define KORVO_TESTS_SUPPORT_TEMP_DIR_H

#include <string>
#include <vector>

namespace korvo_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return pd_path; }

  // Writes the octets (NUL included) to a file of that name in the directory
  // and returns its full path.
  std::string write(const std::string& name, const std::string& contents);

  // Makes an empty subdirectory and returns its full path.
  std::string subdir(const std::string& name);

  // Makes a named pipe and returns its full path.
  std::string fifo(const std::string& name);

 private:
  std::string pd_path;
  std::vector<std::string> pd_files;
  std::vector<std::string> pd_dirs;
};

}  // namespace korvo_test

#endif  // KORVO_TESTS_SUPPORT_TEMP_DIR_H
