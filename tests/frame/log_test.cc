// korvoORB::log: what each output operator writes, chaining, flush, and the
// fatal-error value class.
#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "support/capture_stderr.h"

namespace {

// Checks the text that the log stream puts on standard error, the chaining of its operators and
// its flush, and then the fields of the fatal exception. The table test passes each insertion as a
// function to this helper, which captures standard error around the insertion and a flush and
// returns what arrived. The expected text is compared whole, so stray characters fail as well.
std::string written(const std::function<void(korvoORB::logStream&)>& insert) {
  korvo_test::CaptureStderr capture;
  insert(korvoORB::log);
  korvoORB::log.flush();
  return capture.text();
}

// The form of %p is up to the C library, glibc for instance printing (nil) for null, so the
// expected text comes from the same conversion.
std::string pointerText(const void* p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// The insertion is a function and not a value because the static type of the operand selects the
// operator under test.
struct Case {
  const char* what;
  std::function<void(korvoORB::logStream&)> insert;
  std::string expected;
};

TEST(LogStream, EachOperatorWritesItsConversion) {
  // Static, so the lambdas can take its address without capturing it.
  static int object;
  // The limits catch an operator that narrows its operand or uses the wrong sign: 4000000000 would
  // turn negative as a 32-bit int. Octet 65 has to print as 65 and not as the letter A, and a null
  // text must not be dereferenced.
  const Case cases[] = {
      {"char", [](korvoORB::logStream& l) { l << 'x'; }, "x"},
      {"char NUL-free text", [](korvoORB::logStream& l) { l << "Info: start"; }, "Info: start"},
      {"empty text", [](korvoORB::logStream& l) { l << ""; }, ""},
      {"pointer", [](korvoORB::logStream& l) { l << static_cast<const void*>(&object); }, pointerText(&object)},
      {"null pointer", [](korvoORB::logStream& l) { l << static_cast<const void*>(nullptr); },
       pointerText(nullptr)},
      {"int", [](korvoORB::logStream& l) { l << -42; }, "-42"},
      {"int min", [](korvoORB::logStream& l) { l << INT_MIN; }, std::to_string(INT_MIN)},
      {"unsigned int", [](korvoORB::logStream& l) { l << 4000000000u; }, "4000000000"},
      {"unsigned short", [](korvoORB::logStream& l) { l << static_cast<unsigned short>(65535); }, "65535"},
      {"long minus 3", [](korvoORB::logStream& l) { l << -3L; }, "-3"},
      {"long max", [](korvoORB::logStream& l) { l << LONG_MAX; }, std::to_string(LONG_MAX)},
      {"unsigned long 5", [](korvoORB::logStream& l) { l << 5UL; }, "5"},
      {"unsigned long max", [](korvoORB::logStream& l) { l << ULONG_MAX; }, std::to_string(ULONG_MAX)},
      {"double", [](korvoORB::logStream& l) { l << 0.5; }, "0.5"},
      {"double large", [](korvoORB::logStream& l) { l << 1e20; }, "1e+20"},
      {"CORBA::ULong", [](korvoORB::logStream& l) { l << CORBA::ULong(7); }, "7"},
      {"CORBA::Short", [](korvoORB::logStream& l) { l << CORBA::Short(-2); }, "-2"},
      {"CORBA::UShort", [](korvoORB::logStream& l) { l << CORBA::UShort(900); }, "900"},
      {"CORBA::Octet as a number", [](korvoORB::logStream& l) { l << CORBA::Octet(65); }, "65"},
      {"chain", [](korvoORB::logStream& l) { l << "a" << 1 << "\n"; }, "a1\n"},
      {"null text", [](korvoORB::logStream& l) { l << static_cast<const char*>(nullptr); }, "(null)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(written(tc.insert), tc.expected);
  }
}

TEST(LogStream, InsertionsAndFlushReturnTheSameStream) {
  korvo_test::CaptureStderr capture;
  korvoORB::logStream& l = korvoORB::log;
  // Compares addresses, since a returned copy would break the rule that a chain keeps writing to
  // one stream.
  EXPECT_EQ(&(l << 'c'), &l);
  EXPECT_EQ(&(l << "t"), &l);
  EXPECT_EQ(&(l << static_cast<const void*>(&l)), &l);
  EXPECT_EQ(&(l << 1), &l);
  EXPECT_EQ(&(l << 1u), &l);
  EXPECT_EQ(&(l << static_cast<unsigned short>(1)), &l);
  EXPECT_EQ(&(l << 1L), &l);
  EXPECT_EQ(&(l << 1UL), &l);
  EXPECT_EQ(&(l << 1.0), &l);
  EXPECT_EQ(&l.flush(), &l);
  capture.text();
}

TEST(LogStream, FlushPushesOutEverythingWrittenSoFar) {
  // Standard error may be made fully buffered by a program; flush() must still
  // deliver the message to the descriptor.
  korvo_test::CaptureStderr capture;
  // Static because stdio keeps using the buffer after setvbuf returns.
  static char buffer[BUFSIZ];
  std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
  korvoORB::log << "buffered " << 3 << "\n";
  korvoORB::log.flush();
  // Taken before the buffering is switched back, so that only the explicit flush can have
  // delivered the text.
  std::string text = capture.text();
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  EXPECT_EQ(text, "buffered 3\n");
}

TEST(FatalException, CarriesFileLineAndTheVeryMessagePointer) {
  static const char* const kMessage = "GIOP::SYSTEM_EXCEPTION should not be returned by GIOP_C::ReceiveReply()";
  try {
    throw korvoORB::fatalException("giopClient", 123, kMessage);
  } catch (const korvoORB::fatalException& ex) {
    EXPECT_STREQ(ex.file(), "giopClient");
    EXPECT_EQ(ex.line(), 123);
    // Compares pointers, not characters: the exception keeps the pointer it was given, so a
    // message has to outlive it, as a literal does.
    EXPECT_EQ(ex.errmsg(), kMessage);
  }
}

}  // namespace
