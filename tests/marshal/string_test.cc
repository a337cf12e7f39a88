// IDL strings: allocation, holder ownership and indexing, self-assignment, and
// the CDR form in both byte orders including the null and empty rules.
#include <gtest/gtest.h>

#include <string>

#include "korvoORB/log.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/string.h"
#include "support/marshal_bytes.h"

using korvotest::Bytes;
using korvotest::cat;
using korvotest::held;
using korvotest::load;
using korvotest::ulongIn;

namespace {

// Checks the string allocation functions, the two holders String_var and String_member, and the
// operators that write and read strings in CDR streams. Written octets are compared in host order,
// kHost, while reading is tried in both orders. The warnings depend on the global trace level, so
// tests that provoke one set it through TraceLevel, and those that check the text capture stderr.
const CORBA::Boolean kHost = korvo::myByteOrder;

// Sets the global trace level for a scope and puts the old one back on exit. Nested objects unwind
// in reverse order: a level 1 inside a level 2 restores 2 first, then the original.
class TraceLevel {
 public:
  explicit TraceLevel(CORBA::ULong l) : pd_saved(korvoORB::traceLevel) { korvoORB::traceLevel = l; }
  ~TraceLevel() { korvoORB::traceLevel = pd_saved; }

 private:
  CORBA::ULong pd_saved;
};

const char kSubstituted[] = "         Substituted with a proper nil string \"\\0\".\n";

TEST(StringAlloc, DupAllocFree) {
  EXPECT_EQ(CORBA::string_dup(nullptr), nullptr);
  char* p = CORBA::string_dup("hello");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "hello");
  CORBA::string_free(p);
  CORBA::string_free(nullptr);
  // The argument excludes the terminator: string_alloc(3) gives four characters, so q[3] may be
  // written.
  char* q = CORBA::string_alloc(3);
  ASSERT_NE(q, nullptr);
  q[3] = '\0';
  CORBA::string_free(q);
}

TEST(StringVar, OwnershipAndIndexing) {
  CORBA::String_var v(CORBA::string_dup("ab"));
  EXPECT_EQ(v[0], 'a');
  // The index equal to the length is valid and reads the terminator. For "ab" that is 2, so 3 is
  // the first index refused.
  EXPECT_EQ(v[2u], '\0');
  for (long bad : {3L, -1L}) {
    try {
      (void)v[bad];
      ADD_FAILURE() << "index " << bad << " accepted";
    } catch (const CORBA::BAD_PARAM& e) {
      EXPECT_EQ(e.minor(), 0u);
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
    }
  }
  CORBA::String_var null;
  // A null holder has no terminator to read, so even index 0 is refused.
  EXPECT_THROW((void)null[0], CORBA::BAD_PARAM);

  CORBA::String_member m;
  EXPECT_EQ(static_cast<const char*>(m), nullptr);
  m = "member";
  CORBA::String_var fromMember(m);
  EXPECT_STREQ(fromMember, "member");
  // The pointers must differ because each holder frees its own string.
  EXPECT_NE(static_cast<const char*>(fromMember), static_cast<const char*>(m));
  CORBA::String_member empty;
  CORBA::String_var fromNull(empty);
  EXPECT_EQ(static_cast<const char*>(fromNull), nullptr);
  v = m;
  EXPECT_STREQ(v, "member");
  m = v;
  // A char* is adopted without a copy, while a const char* such as a literal is copied. The type
  // of the argument decides who frees it.
  m = CORBA::string_dup("adopted");
  EXPECT_STREQ(m, "adopted");
  char* given = v._retn();
  EXPECT_EQ(static_cast<const char*>(v), nullptr);
  CORBA::string_free(given);
}

TEST(StringVar, SelfAssignmentCopiesBeforeFreeing) {
  CORBA::String_var v("hello");
  korvotest::selfAssign(v);
  EXPECT_STREQ(v, "hello");
  // The source lies inside the string being replaced, so the copy must be made before the old
  // string is freed.
  v = static_cast<const char*>(v) + 1;  // a pointer into its own string
  EXPECT_STREQ(v, "ello");
  // The char* form adopts its argument. Given the pointer already held, it must not free it, or v
  // would be left dangling.
  v = static_cast<char*>(v);  // adopting what it already holds
  EXPECT_STREQ(v, "ello");

  CORBA::String_member m;
  m = "world";
  korvotest::selfAssign(m);
  EXPECT_STREQ(m, "world");
  m = static_cast<const char*>(m) + 2;
  EXPECT_STREQ(m, "rld");
  m = m.inout();
  EXPECT_STREQ(m, "rld");
}

// Each row writes a string after offset filler octets. For "xy" at 1, three zeros pad to 4, the
// length 3 counts the NUL, and the data ends at 11.
TEST(StringCdr, WrittenBytesAndAlignedSize) {
  struct Case {
    const char* value;
    unsigned int offset;
    Bytes expect;
  } cases[] = {
      {"abc", 0, cat({ulongIn(4, kHost), {'a', 'b', 'c', 0}})},
      {"", 0, cat({ulongIn(1, kHost), {0}})},
      {nullptr, 0, cat({ulongIn(1, kHost), {0}})},
      {"xy", 1, cat({{0xEE, 0, 0, 0}, ulongIn(3, kHost), {'x', 'y', 0}})},
      {"z", 7, cat({{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0}, ulongIn(2, kHost), {'z', 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(null)") + " at " + std::to_string(c.offset));
    // Level 0 keeps the null row from printing its warning.
    TraceLevel quiet(0);
    MemBufferedStream s;
    const Bytes prefix(c.offset, 0xEE);
    if (c.offset) s.put_char_array(reinterpret_cast<const CORBA::Char*>(prefix.data()), int(c.offset));
    CORBA::String_member m;
    if (c.value) m = c.value;
    m >>= s;
    EXPECT_EQ(held(s), c.expect);
    EXPECT_EQ(m.NP_alignedSize(c.offset), s.alreadyWritten());
  }
}

TEST(StringCdr, NullStringWarnsAtTraceLevelTwo) {
  TraceLevel two(2);
  MemBufferedStream s;
  CORBA::String_member m;
  testing::internal::CaptureStderr();
  m >>= s;
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::string("Warning: try to marshal a null pointer as a string.\n") + kSubstituted);
  EXPECT_EQ(held(s), cat({ulongIn(1, kHost), {0}}));

  // Lowers the level within the same test; the second write below still happens, but silently.
  TraceLevel one(1);
  testing::internal::CaptureStderr();
  m >>= s;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(StringCdr, ReadInBothByteOrders) {
  for (const CORBA::Boolean order : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
    SCOPED_TRACE(int(order));
    MemBufferedStream s;
    // The second string ends at 13 and the next length is at 16. The three 0xEE octets between
    // them show that the reader skips padding without requiring zeros.
    load(s, cat({ulongIn(4, order), {'a', 'b', 'c', 0}, ulongIn(1, order), {0, 0xEE, 0xEE, 0xEE}, ulongIn(2, order), {'q', 0}}), order);
    CORBA::String_member a, b, c;
    a <<= s;
    b <<= s;
    c <<= s;
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "");
    EXPECT_STREQ(c, "q");
    EXPECT_EQ(s.unRead(), 0u);
  }
}

TEST(StringCdr, ReadResultIsAlwaysTerminated) {
  MemBufferedStream s;
  // The length 3 covers no NUL, so the reader has to make room for a fourth character and add the
  // terminator itself.
  load(s, cat({ulongIn(3, kHost), {'a', 'b', 'c'}}), kHost);
  CORBA::String_member m;
  m <<= s;
  EXPECT_STREQ(m, "abc");
}

TEST(StringCdr, ZeroLengthIsTheEmptyStringAndWarns) {
  TraceLevel two(2);
  MemBufferedStream s;
  // A length of 0 has no octets after it, not even a NUL, so the next ULong is read directly from
  // offset 4.
  load(s, cat({ulongIn(0, kHost), ulongIn(7, kHost)}), kHost);
  CORBA::String_member m;
  m = "old";
  testing::internal::CaptureStderr();
  m <<= s;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("Warning: unmarshal received a zero size string.\n") + kSubstituted);
  EXPECT_STREQ(m, "");
  CORBA::ULong next;
  next <<= s;
  EXPECT_EQ(next, 7u);
}

TEST(StringCdr, LengthBeyondTheDataIsMarshalMaybeAndKeepsTheValue) {
  struct Case {
    CORBA::ULong len;
    unsigned int present;
  } cases[] = {{100, 50}, {2, 1}, {0xFFFFFFFFu, 8}, {0x80000000u, 3}};
  // The row of 2 with 1 present is short by a single octet. Adding one to 0xFFFFFFFF would wrap to
  // 0, and 0x80000000 would turn negative as a signed int.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    MemBufferedStream s;
    load(s, cat({ulongIn(c.len, 0), Bytes(c.present, 'x')}), 0);
    CORBA::String_member m;
    // The holder has a value beforehand, so the final check shows that the length is tested before
    // the old string is given up.
    m = "kept";
    try {
      m <<= s;
      ADD_FAILURE() << "accepted";
    } catch (const CORBA::MARSHAL& e) {
      EXPECT_EQ(e.minor(), 0u);
      // The status is MAYBE here, whereas an overlong string inside a CosNaming name is refused
      // with COMPLETED_NO.
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_MAYBE);
    }
    EXPECT_STREQ(m, "kept");
  }
}

}  // namespace
