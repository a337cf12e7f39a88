// Basic-type CDR encoding: alignment, zero padding, byte-order swapping, enum
// range checks and size precomputation, driven through the memory stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "korvoORB/cdr.h"
#include "korvoORB/mem_buffered_stream.h"
#include "support/marshal_bytes.h"
#include "support/wide_values.h"

using korvotest::Bytes;
using korvotest::held;
using korvotest::load;

namespace kt {
enum DefKind : CORBA::ULong { dk_none = 0, dk_last = 17 };
// The second argument is a count, one above dk_last: the enum test below has 17 accepted and 18
// refused.
KORVO_CDR_ENUM_OPERATORS(DefKind, 18)
}  // namespace kt

namespace {

// The flag is 1 on a little-endian host and 0 on a big-endian one, as the AlignTo test checks, so
// negation gives the opposite order.
const CORBA::Boolean kHost = korvo::myByteOrder;
const CORBA::Boolean kForeign = !korvo::myByteOrder;

// One row per basic type with the type itself hidden behind function pointers, so a single loop
// can drive them all. hostBytes is the value's memory image in host order, and alignedSize maps a
// starting offset to the offset just past the value.
struct BasicCase {
  const char* name;
  unsigned int size;
  unsigned int boundary;
  void (*write)(MemBufferedStream&, const std::uint8_t* hostBytes);
  void (*read)(MemBufferedStream&, std::uint8_t* hostBytes);
  CORBA::ULong (*alignedSize)(CORBA::ULong);
};

// The lambdas capture nothing, which is what lets them convert to plain function pointers. The
// boundary is passed by hand because CDR fixes it, while alignof(T) is up to the platform and is 4
// for a double on some.
template <class T>
BasicCase makeCase(const char* name, unsigned int boundary) {
  return BasicCase{
      name, sizeof(T), boundary,
      [](MemBufferedStream& s, const std::uint8_t* b) {
        T v;
        std::memcpy(&v, b, sizeof(T));
        v >>= s;
      },
      [](MemBufferedStream& s, std::uint8_t* b) {
        T v;
        v <<= s;
        std::memcpy(b, &v, sizeof(T));
      },
      [](CORBA::ULong off) { return korvo::NP_alignedSize<T>(off); }};
}

const BasicCase kCases[] = {
    makeCase<CORBA::Boolean>("Boolean/Octet", 1), makeCase<CORBA::Char>("Char", 1),
    makeCase<CORBA::Short>("Short", 2),           makeCase<CORBA::UShort>("UShort", 2),
    makeCase<CORBA::Long>("Long", 4),             makeCase<CORBA::ULong>("ULong", 4),
    makeCase<CORBA::Float>("Float", 4),           makeCase<CORBA::Double>("Double", 8),
    makeCase<CORBA::LongLong>("LongLong", 8),     makeCase<CORBA::ULongLong>("ULongLong", 8),
    makeCase<korvo::binary128>("binary128", 8),
};

// Eight octets come out as 0x11, 0x22 up to 0x88. They all differ, so a swapped, shifted or
// dropped octet shows in the comparison.
Bytes pattern(unsigned int n) {
  Bytes b;
  for (unsigned int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(0x11 * (i + 1)));
  return b;
}

TEST(CdrBasic, EveryTypeAtEveryOffsetIsAlignedZeroPaddedAndSizedExactly) {
  for (const BasicCase& c : kCases) {
    for (unsigned int off = 0; off < 8; ++off) {
      SCOPED_TRACE(std::string(c.name) + " at offset " + std::to_string(off));
      MemBufferedStream s;
      // Leave stale non-zero octets where padding will go.
      const Bytes junk(24, 0xEE);
      load(s, junk, kHost);
      // Moves the markers back but keeps the octets. The longest case, a Double after a prefix of
      // 1 to 7, ends at 16, well inside the 24 stale ones.
      s.rewind_inout_mkr();

      const Bytes prefix(off, 0x5A);
      // The data pointer of an empty vector may be null, so offset 0 writes no prefix.
      if (off) s.put_char_array(reinterpret_cast<const CORBA::Char*>(prefix.data()), int(off));
      const Bytes value = pattern(c.size);
      c.write(s, value.data());

      // A Long at offset 5 starts at 8: the stream must hold five prefix octets, three zeros and
      // four value octets, and alignedSize(5) must return 12.
      const unsigned int start = unsigned(korvo::align_to(long(off), korvo::alignment_t(c.boundary)));
      Bytes expect = prefix;
      expect.resize(start, 0x00);
      expect.insert(expect.end(), value.begin(), value.end());
      EXPECT_EQ(held(s), expect);
      EXPECT_EQ(s.alreadyWritten(), c.alignedSize(off));
    }
  }
}

TEST(CdrBasic, ReadingSwapsOnlyWhenTheDataByteOrderDiffers) {
  for (const CORBA::Boolean order : {kHost, kForeign}) {
    for (const BasicCase& c : kCases) {
      for (unsigned int off = 0; off < 8; ++off) {
        SCOPED_TRACE(std::string(c.name) + " at offset " + std::to_string(off) + " byte order " +
                     std::to_string(order));
        const Bytes want = pattern(c.size);
        Bytes data = want;
        // Foreign data is the pattern reversed, so only a reader that swaps gets the pattern back;
        // in host order a swap would break it.
        if (order != kHost) std::reverse(data.begin(), data.end());
        const unsigned int start = unsigned(korvo::align_to(long(off), korvo::alignment_t(c.boundary)));
        Bytes wire(start, 0x77);  // readers never look at padding
        wire.insert(wire.end(), data.begin(), data.end());

        MemBufferedStream s;
        load(s, wire, order);
        // Leaves the read marker at an offset that may be unaligned, so the reader has to step
        // over the padding itself. With a Short at offset 3 the value starts at 4 and alreadyRead
        // ends at 6.
        s.skip(off);
        Bytes got(c.size);
        c.read(s, got.data());
        EXPECT_EQ(got, want);
        EXPECT_EQ(s.alreadyRead(), start + c.size);
        EXPECT_EQ(s.unRead(), 0u);
      }
    }
  }
}

TEST(CdrBasic, SpecificValues) {
  // A Double at offset 4 is preceded by four padding octets and takes 8..15.
  MemBufferedStream s;
  CORBA::ULong first = 0xA1A2A3A4;
  first >>= s;
  CORBA::Double d = 2.5;
  d >>= s;
  EXPECT_EQ(s.alreadyWritten(), 16u);
  CORBA::Double back;
  std::memcpy(&back, static_cast<char*>(s.startofstream()) + 8, 8);
  EXPECT_EQ(back, 2.5);

  // Short 0x0102 read back with the other byte order is 0x0201.
  MemBufferedStream t;
  CORBA::Short sh = 0x0102;
  sh >>= t;
  // Changes only how later reads interpret the octets, not the octets themselves, which is why the
  // second read, back in host order, gives 0x0102 again.
  t.byteOrder(kForeign);
  CORBA::Short r1;
  r1 <<= t;
  EXPECT_EQ(r1, 0x0201);
  t.rewind_in_mkr();
  t.byteOrder(kHost);
  CORBA::Short r2;
  r2 <<= t;
  EXPECT_EQ(r2, 0x0102);

  // Double data 01..08 read in the foreign order holds the octets 08..01.
  MemBufferedStream u;
  load(u, {1, 2, 3, 4, 5, 6, 7, 8}, kForeign);
  CORBA::Double dv;
  dv <<= u;
  std::uint8_t octets[8];
  std::memcpy(octets, &dv, 8);
  EXPECT_EQ(Bytes(octets, octets + 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));

  // Booleans are never validated.
  MemBufferedStream v;
  load(v, {7}, kForeign);
  CORBA::Boolean b = 0;
  b <<= v;
  EXPECT_EQ(b, 7);
}

// Equal, and of the same sign for zeros.
bool sameLongDouble(CORBA::LongDouble a, CORBA::LongDouble b) { return a == b && std::signbit(a) == std::signbit(b); }

// Each boundary value written at both 8-octet phases (after 0 and 4 octets)
// and read back from its octets in each byte order: the octets written are
// the table's in host order, aligned, and every reading gives back the value.
TEST(CdrWide, BoundaryValuesAtBothPhasesInEachOrder) {
  for (const korvotest::wideValue& v : korvotest::wideBoundaryValues()) {
    SCOPED_TRACE(v.what());
    for (const unsigned phase : {0u, 4u}) {
      SCOPED_TRACE("after " + std::to_string(phase) + " octets");
      MemBufferedStream s;
      for (unsigned i = 0; i < phase; ++i) CORBA::Octet(0xEE) >>= s;
      korvotest::putWide(v, s);
      Bytes expect(phase, 0xEE);
      if (phase % v.alignment()) expect.resize(8, 0);  // padding to the 8-aligned start
      const Bytes host = v.wire(kHost);
      expect.insert(expect.end(), host.begin(), host.end());
      EXPECT_EQ(held(s), expect);
      for (const CORBA::Boolean order : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
        Bytes wire(phase, 0x77);
        if (phase % v.alignment()) wire.resize(8, 0x77);
        const Bytes data = v.wire(order);
        wire.insert(wire.end(), data.begin(), data.end());
        MemBufferedStream in;
        load(in, wire, order);
        in.skip(phase);
        EXPECT_TRUE(korvotest::getWideIsSame(v, in)) << "byte order " << int(order);
      }
    }
  }
}

// The platform's own long double extremes survive the round trip; a NaN
// stays a NaN.
TEST(CdrWide, LongDoublePlatformExtremes) {
  using L = std::numeric_limits<CORBA::LongDouble>;
  for (const CORBA::LongDouble v : {L::max(), -L::max(), L::min(), L::denorm_min(), -L::denorm_min(), 0.1L}) {
    MemBufferedStream s;
    v >>= s;
    CORBA::LongDouble back;
    back <<= s;
    EXPECT_TRUE(sameLongDouble(back, v)) << static_cast<double>(v);
  }
  MemBufferedStream n;
  L::quiet_NaN() >>= n;
  CORBA::LongDouble nan;
  nan <<= n;
  EXPECT_TRUE(std::isnan(nan));
}

// A binary128 with more precision or range than the platform's long double
// is rounded to nearest, ties to even; past the largest to infinity, below
// half the smallest step to zero. The table holds for the 64-bit significand
// of the x87 extended format.
TEST(CdrWide, LongDoubleRoundsWhatThePlatformCannotHold) {
  using L = std::numeric_limits<CORBA::LongDouble>;
  if (L::digits != 64) GTEST_SKIP() << "the table is for a 64-bit significand";
  const CORBA::LongDouble one = 1.0L, step = std::ldexp(1.0L, -63);
  const struct {
    const char* octets;
    CORBA::LongDouble want;
  } cases[] = {
      {"3fff0000000000000001000000000000", one},                 // 1 + 2^-64: a tie, to the even 1
      {"3fff0000000000000003000000000000", one + 2 * step},      // 1 + 3 * 2^-64: a tie, to even
      {"3fff0000000000000001000000000001", one + step},          // just above the tie
      {"3fff0000000000000000ffffffffffff", one},                 // just below the tie
      {"7ffeffffffffffffffffffffffffffff", L::infinity()},       // the largest binary128
      {"fffeffffffffffffffffffffffffffff", -L::infinity()},
      {"00000000000000000000000000000001", 0.0L},                // the smallest binary128
      {"80000000000000000000000000000001", -0.0L},
      {"00000000000000000002000000000000", L::denorm_min()},     // the smallest x87 value
      {"00000000000000000001000000000000", 0.0L},                // half of it: a tie, to the even 0
      {"00000000000000000001000000000001", L::denorm_min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.octets);
    MemBufferedStream in;
    load(in, korvotest::fromHex(c.octets), 0);
    CORBA::LongDouble v;
    v <<= in;
    EXPECT_TRUE(sameLongDouble(v, c.want)) << static_cast<double>(v);
  }
}

TEST(CdrAlign, AlignTo) {
  struct Case {
    long p;
    korvo::alignment_t a;
    long want;
  } cases[] = {{13, korvo::ALIGN_4, 16}, {16, korvo::ALIGN_4, 16}, {13, korvo::ALIGN_1, 13},
               {0, korvo::ALIGN_8, 0},   {1, korvo::ALIGN_8, 8},    {9, korvo::ALIGN_2, 10}};
  // Rounds up to a multiple of the boundary and leaves exact multiples alone: 13 goes to 16, while
  // 16 stays.
  for (const Case& c : cases) EXPECT_EQ(korvo::align_to(c.p, c.a), c.want) << c.p << "/" << c.a;
  EXPECT_EQ(korvo::max_alignment, 8ul);
  // Finds the host order without the library: the lowest-addressed octet of a 16-bit 1 is 1 only
  // on a little-endian machine.
  const std::uint16_t probe = 1;
  std::uint8_t low;
  std::memcpy(&low, &probe, 1);
  EXPECT_EQ(korvo::myByteOrder, low == 1 ? 1 : 0);
}

TEST(CdrEnum, WrittenAsULongAndRangeCheckedOnRead) {
  MemBufferedStream w;
  CORBA::Octet o = 9;
  o >>= w;
  kt::DefKind k = static_cast<kt::DefKind>(5);
  k >>= w;
  EXPECT_EQ(held(w), korvotest::cat({{9, 0, 0, 0}, korvotest::ulongIn(5, kHost)}));
  // From offset 1 the enum is padded to 4 and ends at 8, the same as a ULong.
  EXPECT_EQ(korvo::NP_alignedSize<kt::DefKind>(1), 8u);

  // The range check has to come after the swap. A foreign 17 looks like 0x11000000 before swapping
  // and must be accepted, while that same number in host order must be refused.
  struct Case {
    CORBA::ULong wire;
    CORBA::Boolean order;
    bool ok;
  } cases[] = {{17, kHost, true},  {17, kForeign, true},       {18, kHost, false},
               {18, kForeign, false}, {0xFFFFFFFFu, kHost, false}, {0, kForeign, true},
               {0x11000000u, kHost, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wire) + " order " + std::to_string(c.order));
    MemBufferedStream s;
    load(s, korvotest::ulongIn(c.wire, c.order), c.order);
    kt::DefKind got = kt::dk_none;
    if (c.ok) {
      got <<= s;
      EXPECT_EQ(static_cast<CORBA::ULong>(got), c.wire);
    } else {
      try {
        got <<= s;
        ADD_FAILURE() << "accepted an out-of-range enum";
      } catch (const CORBA::MARSHAL& e) {
        EXPECT_EQ(e.minor(), 0u);
        EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
      }
    }
  }
}

TEST(CdrSize, AlignedSizeOfAMixedScriptMatchesTheOctetsWritten) {
  // Each script step: 0 Octet, 1 Short, 2 Long, 3 Double, 4 Char, 5 Float.
  const std::vector<std::vector<int>> scripts = {
      {0, 3, 0, 1, 2, 3}, {4, 4, 4, 5, 0, 3}, {1, 0, 1, 0, 2, 0, 3}, {3, 3, 0, 0, 0, 0, 0, 0, 0, 3}};
  for (const auto& script : scripts) {
    // Padding depends on the position modulo 8, so eight starting offsets cover each alignment a
    // script can begin at.
    for (CORBA::ULong off = 0; off < 8; ++off) {
      MemBufferedStream s;
      const Bytes prefix(off, 1);
      if (off) s.put_char_array(reinterpret_cast<const CORBA::Char*>(prefix.data()), int(off));
      CORBA::ULong size = off;
      // Each call takes the end offset of the previous value, so the sum follows the real padding.
      // The first script from offset 0 runs 1, 16, 17, 20, 24, 32.
      for (int step : script) {
        switch (step) {
          case 0: CORBA::Octet(1) >>= s; size = korvo::NP_alignedSize<CORBA::Octet>(size); break;
          case 1: CORBA::Short(1) >>= s; size = korvo::NP_alignedSize<CORBA::Short>(size); break;
          case 2: CORBA::Long(1) >>= s; size = korvo::NP_alignedSize<CORBA::Long>(size); break;
          case 3: CORBA::Double(1) >>= s; size = korvo::NP_alignedSize<CORBA::Double>(size); break;
          case 4: CORBA::Char(1) >>= s; size = korvo::NP_alignedSize<CORBA::Char>(size); break;
          case 5: CORBA::Float(1) >>= s; size = korvo::NP_alignedSize<CORBA::Float>(size); break;
        }
      }
      EXPECT_EQ(s.alreadyWritten(), size) << "offset " << off;
    }
  }
}

}  // namespace
