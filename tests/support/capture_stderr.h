// Captures what the process writes to its standard error stream (file
// descriptor 2) between construction and text(), through a temporary file so
// that a large output cannot block the writer. One capture at a time.
#ifndef KORVO_TESTS_SUPPORT_CAPTURE_STDERR_H
#define KORVO_TESTS_SUPPORT_CAPTURE_STDERR_H

#include <cstdio>
#include <string>

namespace korvo_test {

class CaptureStderr {
 public:
  CaptureStderr();
  ~CaptureStderr();
  CaptureStderr(const CaptureStderr&) = delete;
  CaptureStderr& operator=(const CaptureStderr&) = delete;

  // Ends the capture (restoring descriptor 2) and returns everything written
  // since construction. Later calls return the same text.
  std::string text();

 private:
  void stop();

  std::FILE* pd_file = nullptr;
  int pd_saved = -1;
  std::string pd_text;
};

}  // namespace korvo_test

#endif  // KORVO_TESTS_SUPPORT_CAPTURE_STDERR_H
