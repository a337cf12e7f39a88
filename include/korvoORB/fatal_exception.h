// korvoORB::fatalException: raised where the runtime finds one of its own
// invariants broken. It carries the raising source file's name, the line and a
// static message; the runtime never catches it and nothing is logged.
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
