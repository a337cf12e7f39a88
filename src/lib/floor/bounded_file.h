// korvo::readBoundedFile: reads a small text file (configuration, gatekeeper
// lists) whole into memory without trusting the file. Only regular files are
// read, the open never blocks on a FIFO or device, and at most `limit` octets
// are accepted however the file changes while it is read. No state, no lock.
#ifndef KORVO_FRAME_BOUNDED_FILE_H
#define KORVO_FRAME_BOUNDED_FILE_H

#include <cstddef>
#include <string>

namespace korvo {

enum class boundedFileStatus {
  ok,          // contents hold the whole file
  notRegular,  // missing, or not a regular file
  cannotOpen,  // exists but cannot be opened for reading
  readError,   // a read failed part way
  tooLarge,    // more than `limit` octets
};

// The largest configuration or gatekeeper file the runtime reads.
constexpr std::size_t maxConfigFileSize = 1024 * 1024;

// Fills `contents` with the file's octets (any values, NUL included) on ok and
// leaves it empty otherwise. std::bad_alloc passes through.
boundedFileStatus readBoundedFile(const char* path, std::size_t limit, std::string& contents);

}  // namespace korvo

#endif  // KORVO_FRAME_BOUNDED_FILE_H
