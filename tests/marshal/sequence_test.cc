// IDL sequences: length and bounds rules, ownership, holders, and the CDR form
// of element-wise and fixed-size sequences in both byte orders, including the
// element-count bound that keeps a short message from forcing a huge allocation.
#include <gtest/gtest.h>

#include <string>

#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"
#include "support/marshal_bytes.h"

using korvotest::Bytes;
using korvotest::cat;
using korvotest::held;
using korvotest::load;
using korvotest::ulongIn;

namespace {

// Drives the sequence templates through growth, copying, holders and CDR streams, checking streams
// against octets built by hand. Expected output is built with kHost because the operators write in
// host order, while input is loaded in both orders to exercise swapping. Pair, the structured
// element, counts its constructions in a static member, so a refused read can be shown to have
// allocated no elements. expectSystem runs a callable and checks the system exception it throws.
const CORBA::Boolean kHost = korvo::myByteOrder;

// A structured element: a ULong then a string. Counts constructions so tests
// can see whether a sequence allocated elements.
struct Pair {
  // Counts upwards and is not lowered on destruction. It is shared by all the tests, so a test
  // that checks it has to reset it first.
  static int constructed;
  Pair() { ++constructed; }
  // Written out so that copies are counted too. A field added to Pair must be added here by hand,
  // whereas the defaulted assignment picks it up.
  Pair(const Pair& p) : id(p.id), name(p.name) { ++constructed; }
  Pair& operator=(const Pair&) = default;

  CORBA::ULong id = 0;
  CORBA::String_member name;

  // Takes a start offset and returns the end offset, not a length, so the calls chain in field
  // order. From 1, id is padded to 4 and ends at 8; an empty name then ends at 13.
  CORBA::ULong NP_alignedSize(CORBA::ULong off) const { return name.NP_alignedSize(korvo::NP_alignedSize<CORBA::ULong>(off)); }
  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator>>=(S& s) const {
    id >>= s;
    name >>= s;
  }
  // Must read the fields in the order operator>>= writes them, since the stream carries no field
  // tags.
  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator<<=(S& s) {
    id <<= s;
    name <<= s;
  }
};
int Pair::constructed = 0;

using PairSeq = _CORBA_Unbounded_Sequence<Pair>;
using StringSeq = _CORBA_Unbounded_Sequence<CORBA::String_member>;
using ULongSeq = _CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::ULong, 4, 4>;
using DoubleSeq = _CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::Double, 8, 8>;
using OctetSeq = _CORBA_Unbounded_Sequence__Octet;

// Catches the base class and compares repository ids, so the caller names the exception as text.
// An exception that is not a SystemException passes through to gtest and fails the test there.
template <class F>
void expectSystem(F f, const char* what, CORBA::CompletionStatus status) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << what;
  } catch (const CORBA::SystemException& e) {
    EXPECT_STREQ(e.NP_RepositoryId(), (std::string("IDL:omg.org/CORBA/") + what).c_str());
    EXPECT_EQ(e.minor(), 0u);
    EXPECT_EQ(e.completed(), status);
  }
}

TEST(Sequence, LengthGrowthAndBounds) {
  StringSeq s;
  EXPECT_EQ(s.maximum(), 0u);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_TRUE(s.release());
  s.length(10);
  EXPECT_EQ(s.maximum(), 10u);
  for (CORBA::ULong i = 0; i < 10; ++i) s[i] = std::to_string(i).c_str();
  // Shrinking keeps the buffer, so maximum stays 10. Indexing is bounded by length: s[5] is
  // refused although slot 5 is still allocated.
  s.length(5);
  EXPECT_EQ(s.maximum(), 10u);
  EXPECT_EQ(s.length(), 5u);
  expectSystem([&] { (void)s[5]; }, "BAD_PARAM", CORBA::COMPLETED_NO);
  // 20 exceeds the maximum of 10, so the buffer is replaced and the five live strings must be
  // carried over.
  s.length(20);
  EXPECT_EQ(s.maximum(), 20u);
  for (CORBA::ULong i = 0; i < 5; ++i) EXPECT_STREQ(s[i], std::to_string(i).c_str());
  // The const reference selects the const operator[], which needs its own bounds check; index 20
  // is one past the last element.
  const StringSeq& cs = s;
  expectSystem([&] { (void)cs[20]; }, "BAD_PARAM", CORBA::COMPLETED_NO);
}

TEST(Sequence, AssignmentAndCopies) {
  StringSeq a;
  a.length(3);
  a[0] = "x";
  a[1] = "y";
  a[2] = "z";
  StringSeq b(a);
  EXPECT_EQ(b.length(), 3u);
  EXPECT_STREQ(b[2], "z");
  a[2] = "changed";
  EXPECT_STREQ(b[2], "z");

  StringSeq big;
  big.length(50);
  big = a;  // fits: keeps its maximum
  EXPECT_EQ(big.maximum(), 50u);
  EXPECT_EQ(big.length(), 3u);
  EXPECT_STREQ(big[2], "changed");
  // Self-assignment must not free the strings before they are copied.
  korvotest::selfAssign(big);
  EXPECT_STREQ(big[0], "x");

  OctetSeq o1;
  o1.length(4);
  for (CORBA::ULong i = 0; i < 4; ++i) o1[i] = CORBA::Octet(i + 1);
  // o2 starts with no buffer, so unlike big above it has to allocate to take the four octets.
  OctetSeq o2;
  o2 = o1;
  EXPECT_EQ(o2.maximum(), 4u);
  EXPECT_EQ(o2[3], 4);

  // A sequence over a caller's buffer without the release flag leaves it alone.
  CORBA::Octet buf[3] = {7, 8, 9};
  {
    // The arguments are maximum, length, buffer and release flag. With the flag 0 the destructor
    // must leave buf alone, which matters because buf is on the stack.
    OctetSeq borrowed(3, 3, buf, 0);
    EXPECT_FALSE(borrowed.release());
    EXPECT_EQ(borrowed[1], 8);
    borrowed.length(4);  // reallocates into a buffer of its own
    EXPECT_TRUE(borrowed.release());
    EXPECT_EQ(borrowed[2], 9);
  }
  // Checked after the inner scope, once the destructor of borrowed has run.
  EXPECT_EQ(buf[0], 7);
}

TEST(SequenceHolders, VarAndOutArg) {
  using Var = _CORBA_Sequence_Var<StringSeq, CORBA::String_member>;
  using Out = _CORBA_Sequence_OUT_arg<StringSeq, CORBA::String_member>;
  Var v(new StringSeq);
  v->length(2);
  v[0] = "first";
  Var copy(v);
  v[0] = "other";
  EXPECT_STREQ(copy[0], "first");
  korvotest::selfAssign(copy);
  EXPECT_STREQ(copy[0], "first");

  // Out takes either a Var or a plain pointer. Assigning to it hands the new sequence to whichever
  // the caller passed.
  auto produce = [](Out out) {
    StringSeq* s = new StringSeq;
    s->length(1);
    (*s)[0] = "made";
    out = s;
  };
  produce(v);
  ASSERT_NE(v.NP_ptr(), nullptr);
  EXPECT_STREQ(v[0], "made");
  // The value is a non-null pointer to something that is not a sequence. Out must overwrite it
  // without reading or deleting it, unlike a Var, which owns what it held.
  StringSeq* raw = reinterpret_cast<StringSeq*>(&v);  // any non-null value
  produce(raw);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->length(), 1u);
  delete raw;
  // _retn gives up ownership and leaves v null, so given has to be deleted here.
  StringSeq* given = v._retn();
  EXPECT_EQ(v.NP_ptr(), nullptr);
  delete given;
}

TEST(SequenceCdr, OctetSequence) {
  OctetSeq o;
  o.length(3);
  o[0] = 0xDE;
  o[1] = 0xAD;
  o[2] = 0x01;
  MemBufferedStream s;
  o >>= s;
  EXPECT_EQ(held(s), cat({ulongIn(3, kHost), {0xDE, 0xAD, 0x01}}));
  EXPECT_EQ(o.NP_alignedSize(0), 7u);
  // From 5 the count is padded to 8 and ends at 12; three octets make 15.
  EXPECT_EQ(o.NP_alignedSize(5), 15u);

  // Single octets have no byte order, so the count is the one part that differs between the two
  // passes.
  for (const CORBA::Boolean order : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
    MemBufferedStream r;
    load(r, cat({ulongIn(3, order), {0xDE, 0xAD, 0x01}}), order);
    OctetSeq back;
    back <<= r;
    ASSERT_EQ(back.length(), 3u);
    EXPECT_EQ(back[0], 0xDE);
    EXPECT_EQ(back[1], 0xAD);
    EXPECT_EQ(back[2], 0x01);
  }
}

TEST(SequenceCdr, FixedSizeElementsSwapWhenReadInTheOtherOrder) {
  for (const CORBA::Boolean order : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
    SCOPED_TRACE(int(order));
    MemBufferedStream r;
    // The octets within each value differ, so a missing or partial swap changes the result.
    load(r, cat({ulongIn(2, order), ulongIn(0x01020304u, order), ulongIn(0xA0B0C0D0u, order)}), order);
    ULongSeq u;
    u <<= r;
    ASSERT_EQ(u.length(), 2u);
    EXPECT_EQ(u[0], 0x01020304u);
    EXPECT_EQ(u[1], 0xA0B0C0D0u);
  }
  // Doubles: the count at 0 leaves the position at 4, so a zero ULong comes
  // first and the elements start at 8.
  DoubleSeq d;
  d.length(2);
  d[0] = 1.5;
  d[1] = -3.0;
  MemBufferedStream s;
  d >>= s;
  // Count at 0 to 4, filler to 8, then two doubles of 8 octets: 24.
  ASSERT_EQ(s.alreadyWritten(), 24u);
  EXPECT_EQ(d.NP_alignedSize(0), 24u);
  const Bytes b = held(s);
  EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 8), Bytes(4, 0));
  Bytes foreign = b;
  // Turns the message into the other byte order: each double is reversed in place at 8 and 16, and
  // the count below. The zero filler reads the same either way.
  for (int e = 0; e < 2; ++e) std::reverse(foreign.begin() + 8 + 8 * e, foreign.begin() + 16 + 8 * e);
  std::reverse(foreign.begin(), foreign.begin() + 4);
  MemBufferedStream r;
  load(r, foreign, !kHost);
  DoubleSeq back;
  back <<= r;
  ASSERT_EQ(back.length(), 2u);
  EXPECT_EQ(back[0], 1.5);
  EXPECT_EQ(back[1], -3.0);

  // Starting at offset 4 the count ends aligned: no extra ULong.
  MemBufferedStream t;
  CORBA::ULong lead = 0;
  lead >>= t;
  d >>= t;
  EXPECT_EQ(t.alreadyWritten(), 24u);
  EXPECT_EQ(d.NP_alignedSize(4), 24u);
  DoubleSeq none;
  // With no elements there is nothing to align, so the size stops after the count at 4 instead of
  // 8.
  EXPECT_EQ(none.NP_alignedSize(0), 4u);
}

TEST(SequenceCdr, StringSequenceBytes) {
  StringSeq s;
  s.length(2);
  s[0] = "ab";
  s[1] = "";
  MemBufferedStream w;
  s >>= w;
  // The first string ends at 11, so one filler octet brings the next length to 12. The last string
  // gets no filler, giving 17 octets.
  const Bytes expect = cat({ulongIn(2, kHost), ulongIn(3, kHost), {'a', 'b', 0, 0}, ulongIn(1, kHost), {0}});
  EXPECT_EQ(held(w), expect);
  EXPECT_EQ(s.NP_alignedSize(0), w.alreadyWritten());

  for (const CORBA::Boolean order : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
    MemBufferedStream r;
    load(r, cat({ulongIn(2, order), ulongIn(3, order), {'a', 'b', 0, 0}, ulongIn(1, order), {0}}), order);
    StringSeq back;
    back <<= r;
    ASSERT_EQ(back.length(), 2u);
    EXPECT_STREQ(back[0], "ab");
    EXPECT_STREQ(back[1], "");
  }
}

TEST(SequenceCdr, StructuredElementsRoundTrip) {
  PairSeq p;
  p.length(3);
  for (CORBA::ULong i = 0; i < 3; ++i) {
    p[i].id = 100 + i;
    // Names of 0, 1 and 2 characters end at different offsets, so the padding before the next id
    // varies.
    p[i].name = std::string(i, 'n').c_str();
  }
  MemBufferedStream s;
  CORBA::Octet lead = 1;
  // One octet in front makes the sequence start at offset 1. The count then sits at 4 and the
  // elements end at 17, 30 and 43, which is the size expected below.
  lead >>= s;
  p >>= s;
  EXPECT_EQ(p.NP_alignedSize(1), s.alreadyWritten());
  // The same stream is read back, so the leading octet must be consumed first to put the count at
  // the same alignment.
  CORBA::Octet l2;
  l2 <<= s;
  PairSeq back;
  back <<= s;
  ASSERT_EQ(back.length(), 3u);
  EXPECT_EQ(back[2].id, 102u);
  EXPECT_STREQ(back[2].name, "nn");
}

// Counts and octets left: none of these may allocate the elements.
TEST(SequenceCdr, CountsBeyondTheRemainingOctetsAreRefusedBeforeAllocating) {
  // The wrapping rows have counts whose octet total overflows 32 bits: 0x40000001 times 4 gives 4,
  // which would seem to fit in 8. A string needs at least its 4-octet length, so 5 strings cannot
  // fit in 16.
  struct Case {
    const char* what;
    CORBA::ULong count;
    unsigned int octetsAfter;
    void (*read)(MemBufferedStream&);
  } cases[] = {
      {"octets 1000 in 20", 1000, 16, [](MemBufferedStream& s) { OctetSeq q; q <<= s; }},
      {"octets 2^31", 0x80000000u, 4, [](MemBufferedStream& s) { OctetSeq q; q <<= s; }},
      {"ulongs 5 in 19", 5, 19, [](MemBufferedStream& s) { ULongSeq q; q <<= s; }},
      {"ulongs wrapping", 0x40000001u, 8, [](MemBufferedStream& s) { ULongSeq q; q <<= s; }},
      {"doubles wrapping", 0x20000001u, 8, [](MemBufferedStream& s) { DoubleSeq q; q <<= s; }},
      {"strings 5 in 16", 5, 16, [](MemBufferedStream& s) { StringSeq q; q <<= s; }},
      {"strings 2^31", 0x80000000u, 12, [](MemBufferedStream& s) { StringSeq q; q <<= s; }},
      {"strings wrapping", 0x40000001u, 8, [](MemBufferedStream& s) { StringSeq q; q <<= s; }},
      {"structs 2^31", 0x80000000u, 12, [](MemBufferedStream& s) { PairSeq q; q <<= s; }},
      {"structs 0xFFFFFFFF", 0xFFFFFFFFu, 0, [](MemBufferedStream& s) { PairSeq q; q <<= s; }},
  };
  for (const Case& c : cases) {
    for (const CORBA::Boolean order : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
      SCOPED_TRACE(std::string(c.what) + " order " + std::to_string(order));
      MemBufferedStream s;
      load(s, cat({ulongIn(c.count, order), Bytes(c.octetsAfter, 0)}), order);
      // Reset right before the read, because earlier tests construct Pairs as well.
      Pair::constructed = 0;
      expectSystem([&] { c.read(s); }, "MARSHAL", CORBA::COMPLETED_NO);
      // The counter sees Pair alone, so this bears on the two struct rows; the other rows rest on
      // the exception.
      EXPECT_EQ(Pair::constructed, 0);
    }
  }
  // Exactly enough octets is accepted.
  MemBufferedStream ok;
  // Five ULongs need exactly 20 octets. This is the accepting side of the 19-octet row above.
  load(ok, cat({ulongIn(5, kHost), Bytes(20, 0)}), kHost);
  ULongSeq five;
  five <<= ok;
  EXPECT_EQ(five.length(), 5u);
}

}  // namespace
