/*
 * Points descriptor 2 at a temporary file, then restores it and reads the file into a string. The
 * first stop(), text() or destruction ends the capture for good.
 */
#include "support/capture_stderr.h"

#include <unistd.h>

#include <stdexcept>

namespace korvo_test {

CaptureStderr::CaptureStderr() {
  // Text buffered earlier must still reach the old stderr.
  std::fflush(stderr);
  pd_file = std::tmpfile();
  if (!pd_file) throw std::runtime_error("CaptureStderr: no temporary file");
  pd_saved = ::dup(2);
  if (pd_saved < 0 || ::dup2(fileno(pd_file), 2) < 0) {
    std::fclose(pd_file);
    throw std::runtime_error("CaptureStderr: cannot redirect descriptor 2");
  }
}

CaptureStderr::~CaptureStderr() { stop(); }

void CaptureStderr::stop() {
  // A pd_saved of -1 marks a finished capture, making repeated calls harmless.
  if (pd_saved < 0) return;
  std::fflush(stderr);
  ::dup2(pd_saved, 2);
  ::close(pd_saved);
  pd_saved = -1;
  std::rewind(pd_file);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pd_file)) > 0) pd_text.append(buf, n);
  std::fclose(pd_file);
  pd_file = nullptr;
}

std::string CaptureStderr::text() {
  stop();
  return pd_text;
}

}  // namespace korvo_test
