// The generated marshalling of members in runs against the member-by-member
// form, written here from the basic values alone: the same octets from every
// start position and room left in the stream (so that both the in-place run
// and its fallback are taken), values read back in both byte orders, and bad
// or short input refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/mem_buffered_stream.h"
#include "runs.h"

namespace {

// Writes basic values as CDR one at a time, in the host byte order or the other.
class ReferenceWriter {
 public:
  ReferenceWriter(MemBufferedStream& s, bool swap) : pd_s(s), pd_swap(swap) {}
  template <class T>
  void put(T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof b);
    if (pd_swap) std::reverse(b, b + sizeof b);
    void* p = pd_s.align_and_put_bytes(static_cast<korvo::alignment_t>(sizeof(T)), sizeof(T));
    std::memcpy(p, b, sizeof b);
  }
  void str(const char* p) {
    if (!p) p = "";
    const std::size_t n = std::strlen(p) + 1;
    put<CORBA::ULong>(static_cast<CORBA::ULong>(n));
    pd_s.put_char_array(reinterpret_cast<const CORBA::Char*>(p), static_cast<int>(n));
  }

 private:
  MemBufferedStream& pd_s;
  bool pd_swap;
};

void reference(const Runs::Mixed& m, ReferenceWriter& w) {
  w.put<CORBA::Octet>(m.a);
  w.put<CORBA::LongLong>(m.b);
  w.put<CORBA::Short>(m.c);
  w.put<CORBA::ULong>(static_cast<CORBA::ULong>(m.level));
  w.str(m.text.in());
  w.put<CORBA::Char>(m.ch);
  w.put<CORBA::Octet>(m.inner.o);
  w.put<CORBA::Double>(m.inner.d);
  w.put<CORBA::UShort>(m.us);
  w.str(m.tag.in());
  w.put<CORBA::Float>(m.f);
  w.put<CORBA::Boolean>(m.flag);
  w.put<CORBA::ULong>(m.tail.length());
  for (CORBA::ULong i = 0; i < m.tail.length(); ++i) w.put<CORBA::Long>(m.tail[i]);
  w.put<CORBA::Long>(m.after);
}

// Values with every octet of the wide ones distinct; text of length n (null: left unset).
Runs::Mixed sample(int n) {
  Runs::Mixed m;
  m.a = 0xa1;
  m.b = 0x0102030405060708LL;
  m.c = -3;
  m.level = Runs::high;
  if (n >= 0) m.text = std::string(static_cast<std::size_t>(n), static_cast<char>('a' + n % 26)).c_str();
  m.ch = 'q';
  m.inner.o = 0xee;
  m.inner.d = -2.5e-300;
  m.us = 0xfedc;
  m.tag = "abcd";
  m.f = 1.5f;
  m.flag = 1;
  m.tail.length(static_cast<CORBA::ULong>(n > 0 ? n % 4 : 0));
  for (CORBA::ULong i = 0; i < m.tail.length(); ++i) m.tail[i] = -static_cast<CORBA::Long>(i) - 0x10203;
  m.after = 0x7f6e5d4c;
  return m;
}

Runs::MixedSeq samples() {
  const int lengths[] = {-1, 0, 1, 3, 7, 8, 15, 40};
  Runs::MixedSeq seq;
  seq.length(sizeof lengths / sizeof lengths[0]);
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = sample(lengths[i]);
  return seq;
}

void expectSame(const Runs::Mixed& a, const Runs::Mixed& b) {
  EXPECT_EQ(a.a, b.a);
  EXPECT_EQ(a.b, b.b);
  EXPECT_EQ(a.c, b.c);
  EXPECT_EQ(a.level, b.level);
  EXPECT_STREQ(a.text.in() ? a.text.in() : "", b.text.in());
  EXPECT_EQ(a.ch, b.ch);
  EXPECT_EQ(a.inner.o, b.inner.o);
  EXPECT_EQ(a.inner.d, b.inner.d);
  EXPECT_EQ(a.us, b.us);
  EXPECT_STREQ(a.tag.in(), b.tag.in());
  EXPECT_EQ(a.f, b.f);
  EXPECT_EQ(a.flag, b.flag);
  ASSERT_EQ(a.tail.length(), b.tail.length());
  for (CORBA::ULong i = 0; i < a.tail.length(); ++i) EXPECT_EQ(a.tail[i], b.tail[i]);
  EXPECT_EQ(a.after, b.after);
}

std::string octets(const MemBufferedStream& s) {
  return std::string(static_cast<const char*>(s.startofstream()), s.alreadyWritten());
}

// The reference octets of seq after prefix octets, in the given byte order.
void writeReference(MemBufferedStream& s, const Runs::MixedSeq& seq, unsigned prefix, bool swap) {
  s.byteOrder(swap ? !korvo::hostByteOrder : korvo::hostByteOrder);
  for (unsigned k = 0; k < prefix; ++k) CORBA::Octet(0x55) >>= s;
  ReferenceWriter w(s, swap);
  w.put<CORBA::ULong>(seq.length());
  for (CORBA::ULong i = 0; i < seq.length(); ++i) reference(seq[i], w);
}

TEST(GeneratedRuns, WriteTheMemberByMemberOctetsFromEveryStartAndRoom) {
  const Runs::MixedSeq seq = samples();
  for (unsigned prefix = 0; prefix < 8; ++prefix) {
    MemBufferedStream want;
    writeReference(want, seq, prefix, false);
    // Every capacity up to the whole message: the stream runs out of room
    // at a different member each time, inside a run or between two.
    for (unsigned room = 0; room <= want.alreadyWritten() + 8; room += 4) {
      SCOPED_TRACE("prefix " + std::to_string(prefix) + ", room " + std::to_string(room));
      MemBufferedStream got(room);
      for (unsigned k = 0; k < prefix; ++k) CORBA::Octet(0x55) >>= got;
      seq >>= got;
      ASSERT_EQ(octets(want), octets(got));
    }
  }
}

TEST(GeneratedRuns, ReadBackInEitherByteOrderFromEveryStart) {
  const Runs::MixedSeq seq = samples();
  for (bool swap : {false, true}) {
    for (unsigned prefix = 0; prefix < 8; ++prefix) {
      SCOPED_TRACE(std::string(swap ? "swapped" : "host order") + ", prefix " + std::to_string(prefix));
      MemBufferedStream s;
      writeReference(s, seq, prefix, swap);
      s.skip(prefix);
      Runs::MixedSeq got;
      got <<= s;
      EXPECT_EQ(0u, s.unRead());
      ASSERT_EQ(seq.length(), got.length());
      for (CORBA::ULong i = 0; i < seq.length(); ++i) expectSame(seq[i], got[i]);
    }
  }
}

TEST(GeneratedRuns, RefuseABadEnumAnOverlongBoundedStringAndEveryShortMessage) {
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "host order");
    Runs::MixedSeq one;
    one.length(1);
    one[0] = sample(5);
    MemBufferedStream whole;
    writeReference(whole, one, 0, swap);
    const std::string bytes = octets(whole);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      MemBufferedStream cut;
      cut.byteOrder(whole.byteOrder());
      cut.put_char_array(reinterpret_cast<const CORBA::Char*>(bytes.data()), static_cast<int>(n));
      Runs::MixedSeq got;
      EXPECT_THROW(got <<= cut, CORBA::MARSHAL) << n << " octets";
    }
    // The level follows the count (4), the octet (1), padding (3), the
    // 8-octet member, the short (2) and padding (2); its ordinal becomes 3.
    std::string bad = bytes;
    const std::size_t levelAt = 20;
    const bool bigEndian = whole.byteOrder() == 0;
    ASSERT_EQ(2, bad[levelAt + (bigEndian ? 3 : 0)]);
    bad[levelAt + (bigEndian ? 3 : 0)] = 3;
    MemBufferedStream badLevel;
    badLevel.byteOrder(whole.byteOrder());
    badLevel.put_char_array(reinterpret_cast<const CORBA::Char*>(bad.data()), static_cast<int>(bad.size()));
    Runs::MixedSeq got;
    EXPECT_THROW(got <<= badLevel, CORBA::MARSHAL);

    one[0].tag = "abcde";
    MemBufferedStream longTag;
    writeReference(longTag, one, 0, swap);
    EXPECT_THROW(got <<= longTag, CORBA::MARSHAL);
  }
}

}  // namespace
