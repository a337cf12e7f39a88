// A client process for the soak tests: makes COUNT echoString calls on the
// Echo object of the stringified reference, each with its own text, and
// checks every answer.
//
//   echo_call_loop IOR COUNT [-ORB...]
//
// Prints "calls COUNT" and exits 0 when every call was answered with its
// own text; prints "failed at I: WHY" and exits 1 at the first that was
// not; exit status 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "echo/echo.h"
#include "korvoORB/CORBA.h"

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  if (argc != 3) {
    std::fprintf(stderr, "usage: echo_call_loop IOR COUNT\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long count = std::strtoul(argv[2], &end, 10);
  if (!*argv[2] || *end) {
    std::fprintf(stderr, "usage: echo_call_loop IOR COUNT\n");
    return 2;
  }
  unsigned long i = 0;
  try {
    CORBA::Object_var obj = orb->string_to_object(argv[1]);
    Echo_var echo = Echo::_narrow(obj);
    if (CORBA::is_nil(echo)) {
      std::printf("failed at 0: not an Echo\n");
      return 1;
    }
    for (; i < count; ++i) {
      const std::string text = "soak " + std::to_string(i);
      CORBA::String_var answer = echo->echoString(text.c_str());
      if (text != answer.in()) {
        std::printf("failed at %lu: answered '%s'\n", i, answer.in());
        return 1;
      }
    }
  } catch (const CORBA::SystemException& ex) {
    std::printf("failed at %lu: %s\n", i, ex.NP_RepositoryId());
    return 1;
  }
  std::printf("calls %lu\n", count);
  return 0;
}
