#include "korvoORB/log.h"

#include <cstdio>

namespace korvoORB {

namespace {
// The stream has no state, so it is usable even before its constructor runs
// during another library's static initialisation.
logStream theLog;
}  // namespace

logStream& log = theLog;

logStream& logStream::operator<<(char c) {
  std::fputc(static_cast<unsigned char>(c), stderr);
  return *this;
}

logStream& logStream::operator<<(const char* s) {
  // A null text would crash the process from inside a trace message; it is
  // written as a visible marker instead.
  std::fputs(s ? s : "(null)", stderr);
  return *this;
}

logStream& logStream::operator<<(const void* p) {
  std::fprintf(stderr, "%p", p);
  return *this;
}

logStream& logStream::operator<<(int n) {
  std::fprintf(stderr, "%d", n);
  return *this;
}

logStream& logStream::operator<<(unsigned int n) {
  std::fprintf(stderr, "%u", n);
  return *this;
}

logStream& logStream::operator<<(unsigned short n) { return *this << static_cast<unsigned int>(n); }

logStream& logStream::operator<<(long n) {
  std::fprintf(stderr, "%ld", n);
  return *this;
}

logStream& logStream::operator<<(unsigned long n) {
  std::fprintf(stderr, "%lu", n);
  return *this;
}

logStream& logStream::operator<<(double d) {
  std::fprintf(stderr, "%g", d);
  return *this;
}

logStream& logStream::flush() {
  std::fflush(stderr);
  return *this;
}

}  // namespace korvoORB
