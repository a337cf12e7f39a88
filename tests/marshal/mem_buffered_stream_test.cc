// The memory stream: growth sizes, the three modes and their refusals, overrun
// behaviour, deep and shallow copies, and growth requests that cannot be met.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korvoORB/fatal_exception.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/mem_buffered_stream.h"
#include "support/marshal_bytes.h"

using korvotest::Bytes;
using korvotest::held;
using korvotest::load;

namespace {

// Runs f and passes only if it throws a fatalException naming this stream's file and exactly msg.
// The line number is checked only for being positive, so moving code in the stream does not break
// these tests. An exception of another type is not caught here and fails the test through gtest.
template <class F>
void expectFatal(F f, const char* msg) {
  try {
    f();
    ADD_FAILURE() << "no fatal exception, expected " << msg;
  } catch (const korvoORB::fatalException& e) {
    EXPECT_STREQ(e.file(), "mbufferedStream");
    EXPECT_STREQ(e.errmsg(), msg);
    EXPECT_GT(e.line(), 0);
  }
}

// The completion status is the point of this check: a growth request that cannot be met must
// report COMPLETED_NO, while a read past the end must report COMPLETED_MAYBE.
template <class F>
void expectMarshal(F f, CORBA::CompletionStatus status) {
  try {
    f();
    ADD_FAILURE() << "no MARSHAL";
  } catch (const CORBA::MARSHAL& e) {
    EXPECT_EQ(e.minor(), 0u);
    EXPECT_EQ(e.completed(), status);
  }
}

// Test data in which neighbouring octets differ and the pattern repeats only after 256, since 7 is
// odd. The first octet is 1, which the deep copy test needs when it overwrites the source's first
// octet with 0.
Bytes counting(unsigned int n) {
  Bytes b(n);
  for (unsigned int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

// In this table the wanted size is the old capacity plus n plus 8, so 32 and 40 want 80. Below
// 1024 the result is the next power of two strictly above it: 63 gives 64, but 64 gives 128. From
// 1024 on it is rounded up to a multiple of 1024 and is at least twice the old capacity, so 5228
// becomes 10240 and 14128 becomes 14336.
TEST(MemStreamGrowth, CapacityFollowsTheGrowthRule) {
  struct Case {
    unsigned int initial;  // constructor request
    unsigned int before;   // capacity it gives
    unsigned int n;        // grow request
    unsigned int after;
  } cases[] = {
      {0, 32, 40, 128},     // wanted 80
      {0, 32, 24, 128},     // wanted 64
      {0, 32, 23, 64},      // wanted 63
      {0, 32, 472, 1024},   // wanted 512
      {0, 32, 984, 1024},   // wanted 1024
      {0, 32, 985, 2048},   // wanted 1025
      {600, 1024, 100, 2048},
      {600, 1024, 3000, 4096},  // wanted 4032
      {5000, 5120, 100, 10240},  // wanted 5228: twice the capacity
      {5000, 5120, 9000, 14336},  // wanted 14128, more than twice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.initial) + " + " + std::to_string(c.n));
    MemBufferedStream s(c.initial);
    EXPECT_EQ(s.size(), c.before);
    s.grow(c.n);
    EXPECT_EQ(s.size(), c.after);
  }
}

TEST(MemStreamGrowth, AStreamWrittenOctetByOctetMovesItsDataFewTimes) {
  MemBufferedStream s;
  const void* start = s.startofstream();
  int moves = 0;
  for (unsigned int i = 0; i < 1000000; ++i) {
    CORBA::Octet(i & 0xff) >>= s;
    // A changed start address is how a move shows from outside, so this counts reallocations
    // without access to the stream's internals.
    if (s.startofstream() != start) {
      start = s.startofstream();
      ++moves;
    }
  }
  // Doubling from 32 octets to 1 MiB: 16 blocks (1 KiB steps took about 1,000).
  EXPECT_LE(moves, 20);
  EXPECT_EQ(s.alreadyWritten(), 1000000u);
  const auto* p = static_cast<const CORBA::Octet*>(s.startofstream());
  // Samples about 244 positions instead of a million. The step of 4099 shifts the expected low
  // octet by 3 each time, so data copied to the wrong offset during a move would show.
  for (unsigned int i = 0; i < 1000000; i += 4099) ASSERT_EQ(p[i], i & 0xff) << i;
}

TEST(MemStreamGrowth, FreshStreamAndAutomaticGrowth) {
  MemBufferedStream s;
  EXPECT_EQ(s.alreadyWritten(), 0u);
  EXPECT_EQ(s.unRead(), 0u);
  EXPECT_LE(s.size(), MemBufferedStream::pd_inline_buf_size);
  // A position on an 8-octet boundary reports 8, not 0.
  EXPECT_EQ(s.wrCurrentAlignment(), 8);

  const Bytes forty = counting(40);
  s.put_char_array(reinterpret_cast<const CORBA::Char*>(forty.data()), 40);
  EXPECT_EQ(s.size(), 128u);
  EXPECT_EQ(held(s), forty);
}

TEST(MemStreamGrowth, ValuesKeepTheirAlignmentAcrossGrowth) {
  MemBufferedStream s;
  CORBA::Double d = -1.25;
  d >>= s;
  CORBA::Char c = 'q';
  c >>= s;
  CORBA::Octet o = 3;
  o >>= s;
  // The Double, Char and Octet fill offsets 0 to 9, so the write position is 10. The growth below
  // must keep the alignment that follows from this offset, or the Long would get the wrong
  // padding: it has to go to 12 and end at 16.
  const int align = s.wrCurrentAlignment();
  s.grow(4000);
  EXPECT_EQ(s.wrCurrentAlignment(), align);
  CORBA::Long l = 99;
  l >>= s;  // at offset 12
  EXPECT_EQ(s.alreadyWritten(), 16u);

  CORBA::Double d2;
  CORBA::Char c2;
  CORBA::Octet o2;
  CORBA::Long l2;
  d2 <<= s;
  c2 <<= s;
  o2 <<= s;
  l2 <<= s;
  EXPECT_EQ(d2, -1.25);
  EXPECT_EQ(c2, 'q');
  EXPECT_EQ(o2, 3);
  EXPECT_EQ(l2, 99);
}

TEST(MemStreamGrowth, UnmeetableRequestsRaiseMarshalAndLeaveTheStreamAlone) {
  MemBufferedStream s;
  CORBA::ULong v = 0x01020304;
  v >>= s;
  CORBA::ULong first;
  // Reading one value back makes both counts 4, so the checks below would notice a failed request
  // that reset or moved either position.
  first <<= s;
  const unsigned int size = s.size();
  void* const start = s.startofstream();

  // With 32 octets of capacity, the first two values wrap the 32-bit sum of capacity, request and
  // 8. The third gives 0xFFFFFC08, which still fits but wraps to 0 when rounded up to a multiple
  // of 1024, so both steps need their own check.
  for (unsigned int n : {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFC00u - 32u}) {
    SCOPED_TRACE(n);
    expectMarshal([&] { s.grow(n); }, CORBA::COMPLETED_NO);
    expectMarshal([&] { s.align_and_put_bytes(korvo::ALIGN_8, n); }, CORBA::COMPLETED_NO);
    EXPECT_EQ(s.size(), size);
    EXPECT_EQ(s.startofstream(), start);
    EXPECT_EQ(s.alreadyWritten(), 4u);
    EXPECT_EQ(s.alreadyRead(), 4u);
  }
  // The stream is still usable afterwards.
  v >>= s;
  CORBA::ULong second;
  second <<= s;
  EXPECT_EQ(second, 0x01020304u);
}

TEST(MemStreamGrowth, SetSize) {
  MemBufferedStream s;
  s.rewind_inout_mkr();
  // All 100 octets count as written at once, although nothing has been stored; the caller fills
  // them through the returned pointer.
  void* p = s.setSize(100);
  EXPECT_EQ(p, s.startofstream());
  EXPECT_EQ(s.alreadyWritten(), 100u);
  EXPECT_GE(s.size(), 100u);
  EXPECT_EQ(s.unRead(), 100u);
}

TEST(MemStreamPadding, PaddingIsZeroInAGrownHeapBlock) {
  MemBufferedStream s;
  s.grow(1000);  // a fresh heap block with undefined contents
  // Each pass writes one octet, 7 octets of padding and an 8-octet Double, so 50 passes make 800
  // octets and a new group starts every 16.
  for (int i = 0; i < 50; ++i) {
    CORBA::Octet o = 0xFF;
    o >>= s;
    CORBA::Double d = 1.0;
    d >>= s;
  }
  const Bytes b = held(s);
  ASSERT_EQ(b.size(), 800u);
  for (std::size_t i = 0; i < b.size(); i += 16) {
    EXPECT_EQ(b[i], 0xFF);
    for (std::size_t j = 1; j < 8; ++j) EXPECT_EQ(b[i + j], 0) << "padding at " << i + j;
  }
}

TEST(MemStreamRead, OverrunRaisesMarshalMaybe) {
  MemBufferedStream s;
  load(s, {1, 2}, korvo::myByteOrder);
  EXPECT_FALSE(s.overrun(2));
  EXPECT_TRUE(s.overrun(3));
  CORBA::ULong v;
  // A ULong needs 4 octets and only 2 are there. The failed read uses up the rest, leaving nothing
  // unread, so a caller must rewind before it can read those octets again.
  expectMarshal([&] { v <<= s; }, CORBA::COMPLETED_MAYBE);
  EXPECT_EQ(s.unRead(), 0u);
  EXPECT_EQ(s.alreadyRead(), 2u);
  // Padding past the end also overruns, even for a zero-length read.
  s.rewind_in_mkr();
  CORBA::Octet o;
  o <<= s;
  // After one octet the position is 1, and aligning to 8 would move it to 8, beyond the 2 octets
  // held.
  expectMarshal([&] { s.align_and_get_bytes(korvo::ALIGN_8, 0); }, CORBA::COMPLETED_MAYBE);
  expectMarshal([&] { s.skip(0xFFFFFFFFu); }, CORBA::COMPLETED_MAYBE);
  // Reading again after a rewind works.
  s.rewind_in_mkr();
  CORBA::Octet a, b;
  a <<= s;
  b <<= s;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

TEST(MemStreamCopy, DeepCopyCarriesDataReadOffsetAndByteOrder) {
  MemBufferedStream src;
  const Bytes data = counting(300);
  load(src, data, 0);
  src.skip(10);
  MemBufferedStream deep(src);
  // The octets already skipped are copied too: all 300 are there, with the read position at 10.
  EXPECT_EQ(held(deep), data);
  EXPECT_EQ(deep.alreadyRead(), 10u);
  EXPECT_EQ(deep.byteOrder(), 0);
  EXPECT_NE(deep.startofstream(), src.startofstream());
  // Independent of the source.
  static_cast<std::uint8_t*>(src.startofstream())[0] = 0;
  EXPECT_EQ(held(deep)[0], data[0]);
  // The copy owns its memory, so it may grow and be written to, which a shallow copy is refused.
  deep.grow(5000);
  CORBA::Octet o = 1;
  o >>= deep;
}

TEST(MemStreamCopy, AssignmentReusesALargeEnoughBuffer) {
  MemBufferedStream src;
  load(src, counting(64), 0);
  src.skip(3);
  MemBufferedStream dst(512);
  load(dst, counting(200), 1);
  // The 64 octets of the source fit in the 512 requested here, so assignment must keep this block
  // while replacing the contents, read offset and byte order.
  void* const before = dst.startofstream();
  dst = src;
  EXPECT_EQ(dst.startofstream(), before);
  EXPECT_EQ(held(dst), counting(64));
  EXPECT_EQ(dst.alreadyRead(), 3u);
  EXPECT_EQ(dst.byteOrder(), 0);

  MemBufferedStream small;
  small = dst;  // must grow
  EXPECT_EQ(held(small), counting(64));
  korvotest::selfAssign(dst);
  EXPECT_EQ(held(dst), counting(64));
}

TEST(MemStreamCopy, ShallowCopyReadsTheSourceFromTheStart) {
  for (unsigned int n : {20u, 200u}) {  // inline and heap source
    SCOPED_TRACE(n);
    MemBufferedStream src;
    load(src, counting(n), 0);
    src.skip(5);
    MemBufferedStream shallow(src, 1);
    EXPECT_EQ(shallow.startofstream(), src.startofstream());
    EXPECT_EQ(shallow.alreadyRead(), 0u);
    EXPECT_EQ(shallow.unRead(), n);
    EXPECT_EQ(shallow.byteOrder(), 0);
    CORBA::Octet o;
    o <<= shallow;
    EXPECT_EQ(o, counting(n)[0]);

    // Writing within the borrowed buffer is allowed, past its end is refused.
    const unsigned int room = src.size() - n;
    if (room) shallow.align_and_put_bytes(korvo::ALIGN_1, room);
    expectFatal([&] { shallow.align_and_put_bytes(korvo::ALIGN_1, 1); }, "MemBufferedStream::grow()");
    expectFatal([&] { shallow.grow(1); }, "MemBufferedStream::grow()");
    // Replacing the contents is refused outright, even though the source's data would fit in the
    // buffer it came from.
    expectFatal([&] { shallow = src; }, "MemBufferedStream::operator=()");
    expectFatal([&] { shallow.copy(src); }, "MemBufferedStream::copy()");
    expectFatal([&] { shallow.reset(); }, "MemBufferedStream::reset()");
  }
}

TEST(MemStreamCopy, TakeMovesTheBlockAndEmptiesTheSource) {
  for (unsigned int n : {20u, 5000u}) {  // inline and heap source
    SCOPED_TRACE(n);
    MemBufferedStream src;
    // The source gets the foreign byte order and the target the host's, so the checks can tell
    // that the order travelled with the data and that the source went back to the host's.
    load(src, counting(n), !korvo::myByteOrder);
    src.skip(3);
    const void* block = src.startofstream();
    MemBufferedStream dst;
    load(dst, counting(7), korvo::myByteOrder);
    dst.take(src);
    EXPECT_EQ(held(dst), counting(n));
    EXPECT_EQ(dst.alreadyRead(), 3u);
    EXPECT_EQ(dst.byteOrder(), !korvo::myByteOrder);
    // Only a heap block can change hands. Inline data lives inside the source object and has to be
    // copied, so its address says nothing.
    if (n > MemBufferedStream::pd_inline_buf_size) {
      EXPECT_EQ(dst.startofstream(), block) << "no copy";
    }
    EXPECT_EQ(src.alreadyWritten(), 0u);
    EXPECT_LE(src.size(), MemBufferedStream::pd_inline_buf_size);
    EXPECT_EQ(src.byteOrder(), korvo::myByteOrder);
    // Both go on as ordinary streams.
    CORBA::ULong(9) >>= src;
    EXPECT_EQ(src.alreadyWritten(), 4u);
    // Taking from itself must leave the stream as it was, not empty it.
    dst.take(dst);
    EXPECT_EQ(dst.alreadyRead(), 3u);
  }
  MemBufferedStream owner;
  load(owner, counting(10), 0);
  MemBufferedStream borrower(owner, 1);
  MemBufferedStream other;
  // A borrower can neither take nor be taken from, because the buffer belongs to another stream.
  expectFatal([&] { borrower.take(other); }, "MemBufferedStream::take()");
  expectFatal([&] { other.take(borrower); }, "MemBufferedStream::take()");
}

TEST(MemStreamCopy, OwningStreamTurnsIntoABorrower) {
  MemBufferedStream src;
  load(src, counting(100), 1);
  MemBufferedStream s;
  // Gives the stream a heap block of its own first, so the shallow copy has to replace owned
  // memory and not just an untouched inline buffer.
  s.grow(3000);
  load(s, counting(10), 0);
  s.shallowCopy(src);
  EXPECT_EQ(s.startofstream(), src.startofstream());
  EXPECT_EQ(held(s), counting(100));
}

TEST(MemStreamExternal, ReadsCallerMemoryWithoutEndChecks) {
  alignas(8) unsigned char mem[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  MemBufferedStream ext(mem);
  // The stream was given an address without a length, so it cannot detect an overrun and reports
  // nothing unread. The caller must know how much may be read.
  EXPECT_FALSE(ext.overrun(1000));
  EXPECT_EQ(ext.unRead(), 0u);
  CORBA::ULong a, b, c;
  a <<= ext;
  b <<= ext;
  c <<= ext;
  // The octets are read in host order without swapping: 1, 0, 0, 0 is 1 on a little-endian host
  // and 0x01000000 on a big-endian one.
  EXPECT_EQ(a, korvo::myByteOrder ? 1u : 0x01000000u);
  EXPECT_EQ(ext.data(), mem + 12);

  expectFatal([&] { CORBA::Octet(1) >>= ext; }, "MemBufferedStream::grow()");
  expectFatal([&] { ext.shallowCopy(MemBufferedStream()); }, "MemBufferedStream::shallowCOpy");
  expectFatal([&] { ext = MemBufferedStream(); }, "MemBufferedStream::operator=()");
  expectFatal([&] { ext.reset(); }, "MemBufferedStream::reset()");
  expectFatal([&] { ext.copy(MemBufferedStream()); }, "MemBufferedStream::copy()");
  MemBufferedStream owner;
  // External memory cannot be lent on either, even to a stream that owns its buffer.
  expectFatal([&] { owner.shallowCopy(ext); }, "MemBufferedStream::shallowCOpy");
}

TEST(MemStreamReset, ReturnsToTheInlineBufferInHostOrder) {
  MemBufferedStream s;
  s.grow(5000);
  load(s, counting(50), !korvo::myByteOrder);
  s.reset();
  EXPECT_LE(s.size(), MemBufferedStream::pd_inline_buf_size);
  EXPECT_EQ(s.alreadyWritten(), 0u);
  EXPECT_EQ(s.byteOrder(), korvo::myByteOrder);
}

// The transmission code sets a stream was given travel with its data, as
// the byte order does, and a reset restores the defaults.
TEST(MemStreamCodeSets, CopiesCarryThemAndResetRestoresTheDefaults) {
  const korvo::transmissionCodeSets defaults;
  korvo::transmissionCodeSets chosen;
  chosen.charSet = CONV_FRAME::UTF8;
  // Differs from the default UTF16 checked below, so a copy that fell back to the defaults would
  // be noticed.
  chosen.wcharSet = CONV_FRAME::UCS2_LEVEL1;
  chosen.negotiated = 1;
  MemBufferedStream s;
  EXPECT_EQ(s.codeSets(), defaults);
  EXPECT_EQ(s.codeSets().wcharSet, CONV_FRAME::UTF16);
  s.codeSets(chosen);
  load(s, counting(50), korvo::myByteOrder);
  MemBufferedStream deep(s);
  MemBufferedStream shallow(s, 1);
  MemBufferedStream assigned;
  assigned = s;
  MemBufferedStream taken;
  // take() empties its source, so it works on a separate copy and s keeps its code sets for the
  // reset at the end.
  MemBufferedStream source(s);
  taken.take(source);
  for (const MemBufferedStream* m : {&deep, &shallow, &assigned, &taken}) EXPECT_EQ(m->codeSets(), chosen);
  EXPECT_EQ(source.codeSets(), defaults);
  s.reset();
  EXPECT_EQ(s.codeSets(), defaults);
}

}  // namespace
