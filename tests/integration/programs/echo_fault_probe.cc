// A client for the tests across hosts, which reports every call instead of
// stopping at the first failure.
//
//   echo_fault_probe loop IOR COUNT PACE_MS [-ORB...]
//     COUNT calls echoString("call I"), PACE_MS milliseconds apart; one line
//     per call: "ok I MS" or "fail I EXCEPTION MINOR COMPLETION MS", MS the
//     call's duration in milliseconds and COMPLETION 0 (yes), 1 (no) or
//     2 (maybe). Exit status 0.
//   echo_fault_probe storm IOR COUNT [-ORB...]
//     COUNT rounds on one connection, each of four oneway requests (to an
//     unknown key, of an unknown operation, of echoString("fail") that
//     raises, of echoString as a oneway) and one two-way echoString; prints
//     "storm answered N of COUNT" and exits 0 when every two-way call was
//     answered with its own text, 1 otherwise.
//
// Exit status 2 for a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "echo/echo.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/invocation.h"
#include "korvoORB/strict_string.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: echo_fault_probe loop IOR COUNT PACE_MS\n"
               "       echo_fault_probe storm IOR COUNT\n");
  return 2;
}

bool number(const char* s, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(s, &end, 10);
  return *s && !*end;
}

long long msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// One oneway request of op with a string argument to obj, at key when given
// (else the object's own).
void oneway(korvoObject* obj, const char* op, const char* arg, const CORBA::Octet* key = nullptr,
            CORBA::ULong keysize = 0) {
  korvo::invoke(obj, 0, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    const CORBA::Octet* k = key ? key : rk.key();
    const CORBA::ULong ks = key ? keysize : rk.keysize();
    const CORBA::ULong opsize = static_cast<CORBA::ULong>(std::strlen(op) + 1);
    const std::size_t len = korvo::cdr_string_length(arg);
    const CORBA::ULong size = korvo::stringArgSize(GIOP_C::RequestHeaderSize(ks, opsize), len);
    giop.InitialiseRequest(k, ks, op, opsize, size, 1);
    korvo::cdr_put_string(arg, len, giop);
    giop.ReceiveReply();
    giop.RequestCompleted();
    return korvo::attemptResult::done;
  });
}

int loop(Echo_ptr echo, unsigned long count, unsigned long paceMs) {
  for (unsigned long i = 0; i < count; ++i) {
    const std::string text = "call " + std::to_string(i);
    const auto start = std::chrono::steady_clock::now();
    try {
      CORBA::String_var answer = echo->echoString(text.c_str());
      if (text == answer.in()) {
        std::printf("ok %lu %lld\n", i, msSince(start));
      } else {
        std::printf("fail %lu WRONG_ANSWER 0 0 %lld\n", i, msSince(start));
      }
    } catch (const CORBA::SystemException& ex) {
      std::printf("fail %lu %s %lu %d %lld\n", i, ex.NP_RepositoryId(), static_cast<unsigned long>(ex.minor()),
                  static_cast<int>(ex.completed()), msSince(start));
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
  }
  return 0;
}

int storm(Echo_ptr echo, unsigned long count) {
  const CORBA::Octet unknownKey[12] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
  korvoObject* obj = echo->PR_getobj();
  unsigned long answered = 0;
  for (unsigned long i = 0; i < count; ++i) {
    const std::string text = "two " + std::to_string(i);
    try {
      oneway(obj, "echoString", "lost", unknownKey, sizeof(unknownKey));
      oneway(obj, "noSuchOperation", "lost");
      oneway(obj, "echoString", "fail");
      oneway(obj, "echoString", ("one " + std::to_string(i)).c_str());
      CORBA::String_var answer = echo->echoString(text.c_str());
      if (text == answer.in()) ++answered;
    } catch (const CORBA::SystemException& ex) {
      std::printf("round %lu: %s %lu\n", i, ex.NP_RepositoryId(), static_cast<unsigned long>(ex.minor()));
    }
  }
  std::printf("storm answered %lu of %lu\n", answered, count);
  return answered == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  unsigned long count = 0, pace = 0;
  if (!number(argv[3], count)) return usage();
  if (mode == "loop" && (argc != 5 || !number(argv[4], pace))) return usage();
  if (mode == "storm" && argc != 4) return usage();
  if (mode != "loop" && mode != "storm") return usage();
  try {
    CORBA::Object_var obj = orb->string_to_object(argv[2]);
    Echo_var echo = Echo::_narrow(obj);
    if (CORBA::is_nil(echo)) {
      std::printf("not an Echo reference\n");
      return 1;
    }
    return mode == "loop" ? loop(echo, count, pace) : storm(echo, count);
  } catch (const CORBA::SystemException& ex) {
    std::printf("failed: %s\n", ex.NP_RepositoryId());
    return 1;
  }
}
