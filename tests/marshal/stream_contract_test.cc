// The marshalling operators depend only on the stream contract of cdr.h: a
// minimal stream with the connection stream's signatures (extra defaulted
// message-boundary flags, offset-based alignment) must produce the same octets
// as the memory stream and read them back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "korvoORB/cdr.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"
#include "support/marshal_bytes.h"

// Declared at global scope like the real streams: the basic operators live
// there and are found through the stream argument.
class VectorStream {
 public:
  // Rounds the end of the buffer up to the alignment and grows it, zero-filling both gap and new
  // octets. With 1 octet held, 8 octets aligned to 8 start at 8 and the size becomes 16. The
  // pointer must be filled before the next put, since a resize may move the buffer.
  void* align_and_put_bytes(korvo::alignment_t a, unsigned int n, CORBA::Boolean = 0, CORBA::Boolean = 0) {
    const std::size_t p = static_cast<std::size_t>(korvo::align_to(long(pd_buf.size()), a));
    pd_buf.resize(p + n, 0);
    return pd_buf.data() + p;
  }
  void* align_and_get_bytes(korvo::alignment_t a, unsigned int n, CORBA::Boolean = 0) {
    const std::size_t p = static_cast<std::size_t>(korvo::align_to(long(pd_rd), a));
    // Alignment can carry p past the end, so that is tested first; otherwise the unsigned
    // subtraction would wrap and accept the read.
    if (p > pd_buf.size() || n > pd_buf.size() - p) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
    pd_rd = p + n;
    return pd_buf.data() + p;
  }
  void put_char_array(const CORBA::Char* src, int n, CORBA::Boolean = 0, CORBA::Boolean = 0) {
    std::memcpy(align_and_put_bytes(korvo::ALIGN_1, unsigned(n)), src, std::size_t(n));
  }
  void get_char_array(CORBA::Char* dst, int n, CORBA::Boolean = 0) {
    std::memcpy(dst, align_and_get_bytes(korvo::ALIGN_1, unsigned(n)), std::size_t(n));
  }
  // Goes through align_and_get_bytes for its bounds check and drops the pointer.
  void skip(CORBA::ULong n, CORBA::Boolean = 0) { align_and_get_bytes(korvo::ALIGN_1, n); }
  // pd_rd is advanced only after the bounds check and the buffer does not shrink, so this
  // subtraction cannot wrap.
  CORBA::Boolean overrun(CORBA::ULong n) const { return pd_buf.size() - pd_rd < n; }
  CORBA::Boolean RdMessageByteOrder() const { return korvo::myByteOrder; }
  int RdMessageCurrentAlignment() const { return alignment(pd_rd); }
  int WrMessageCurrentAlignment() const { return alignment(pd_buf.size()); }

  const std::vector<std::uint8_t>& octets() const { return pd_buf; }

 private:
  // Gives 1 to 8, with 8 standing for a multiple of 8: offset 12 gives 4, offset 16 gives 8.
  static int alignment(std::size_t off) { return off % 8 ? int(off % 8) : 8; }
  std::vector<std::uint8_t> pd_buf;
  std::size_t pd_rd = 0;
};

namespace {
enum Colour : CORBA::ULong { red, green, blue };
KORVO_CDR_ENUM_OPERATORS(Colour, 3)
}  // namespace

namespace korvo {
// Marks the class as a CDR stream for the operators constrained on that trait. It has to precede
// the first use of those operators with VectorStream.
template <>
struct is_cdr_stream<VectorStream> : std::true_type {};
}  // namespace korvo

namespace {

// The octet before the double forces seven octets of padding, so the streams must agree on
// alignment as well as on values.
struct Values {
  CORBA::Octet o = 0xA5;
  CORBA::Double d = 6.25;
  Colour c = blue;
  CORBA::String_member str;
  _CORBA_Unbounded_Sequence__Octet octs;
  _CORBA_Unbounded_Sequence<CORBA::String_member> strs;
  _CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::Double, 8, 8> dbls;
  CORBA::Short sh = -2;

  template <class S>
  void write(S& s) const {
    o >>= s;
    d >>= s;
    c >>= s;
    str >>= s;
    octs >>= s;
    strs >>= s;
    dbls >>= s;
    sh >>= s;
  }
  // Mirrors the order of write; a field added to one must be added at the same place in the other.
  template <class S>
  void read(S& s) {
    o <<= s;
    d <<= s;
    c <<= s;
    str <<= s;
    octs <<= s;
    strs <<= s;
    dbls <<= s;
    sh <<= s;
  }
};

TEST(StreamContract, AnyConformingStreamGetsTheSameEncoding) {
  Values v;
  v.str = "text";
  v.octs.length(3);
  v.octs[2] = 9;
  v.strs.length(2);
  v.strs[0] = "one";
  v.strs[1] = "two";
  v.dbls.length(1);
  v.dbls[0] = -0.5;

  VectorStream vs;
  v.write(vs);
  MemBufferedStream ms;
  v.write(ms);
  EXPECT_EQ(vs.octets(), korvotest::held(ms));

  Values back;
  back.read(vs);
  EXPECT_EQ(back.o, 0xA5);
  EXPECT_EQ(back.d, 6.25);
  EXPECT_EQ(back.c, blue);
  EXPECT_STREQ(back.str, "text");
  EXPECT_EQ(back.octs[2], 9);
  EXPECT_STREQ(back.strs[1], "two");
  EXPECT_EQ(back.dbls[0], -0.5);
  EXPECT_EQ(back.sh, -2);
  // Asking for one more octet overruns, which shows that the reads consumed all that was written.
  EXPECT_TRUE(vs.overrun(1));
}

}  // namespace
