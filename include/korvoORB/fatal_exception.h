// korvoORB::fatalException: raised where the runtime finds one of its own
// invariants broken. It carries the raising source file's name, the line and a
// static message. It passes through the runtime to the caller: handlers that
// catch every other exception let it go on unchanged, and the runtime logs
// nothing for it. The one exception is a thread the runtime owns, where
// nothing may leave the thread's body: the TCP transport's accepting thread
// and connection workers catch it, log it at trace level 1 ("#### You have
// caught an korvoORB2 bug, ..." with file, line and message) and end the
// connection, or stop accepting on that endpoint.
#ifndef KORVOORB_FATAL_EXCEPTION_H
#define KORVOORB_FATAL_EXCEPTION_H

#include "korvoORB/export.h"

namespace korvoORB {

class KORVOORB_EXPORT fatalException {
 public:
  fatalException(const char* file, int line, const char* errmsg)
      : pd_file(file), pd_line(line), pd_errmsg(errmsg) {}

  const char* file() const { return pd_file; }
  int line() const { return pd_line; }
  const char* errmsg() const { return pd_errmsg; }

 private:
  const char* pd_file;
  int pd_line;
  const char* pd_errmsg;
};

}  // namespace korvoORB

#endif  // KORVOORB_FATAL_EXCEPTION_H
