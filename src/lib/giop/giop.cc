/*
 * Supplies the pieces of GIOP message framing that work on a buffered stream: constant header
 * templates, matching and writing of headers, reading of the size, and skipping of contexts and
 * padding. A reader takes the first 8 octets with giopReadHeaderBlock, matches them against a
 * template, and then passes the byte order they carry to giopReadMessageSize for the last 4.
 * Malformed lengths end in a MARSHAL exception.
 */
#include "korvoORB/giop.h"

#include <cstring>

#include "korvoORB/exceptions.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/tunables.h"

// The engines' message size limit, with its accessors declared among the
// tunables.
namespace GIOP_Basetypes {
std::atomic<CORBA::ULong> max_giop_message_size{2097152};
}  // namespace GIOP_Basetypes

namespace korvoORB {

CORBA::ULong MaxMessageSize() { return GIOP_Basetypes::max_giop_message_size.load(std::memory_order_relaxed); }

void MaxMessageSize(unsigned int size) { GIOP_Basetypes::max_giop_message_size.store(size, std::memory_order_relaxed); }

}  // namespace korvoORB

namespace {

// The host byte order known at compile time, so the templates are constant
// data; it agrees with korvo::myByteOrder, which is chosen the same way.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr CORBA::Octet kHostOrder = 0;
#else
constexpr CORBA::Octet kHostOrder = 1;
#endif

}  // namespace

namespace GIOP_Basetypes {

// A template is the header's first 8 octets, without the size. It carries version 1.0 and the
// host's byte order, since the size that follows it is written in that order.
#define KORVO_GIOP_TEMPLATE(NAME) \
  const MessageHeader::HeaderType MessageHeader::NAME = {'G', 'I', 'O', 'P', 1, 0, kHostOrder, GIOP::NAME};
KORVO_GIOP_TEMPLATE(Request)
KORVO_GIOP_TEMPLATE(Reply)
KORVO_GIOP_TEMPLATE(CancelRequest)
KORVO_GIOP_TEMPLATE(LocateRequest)
KORVO_GIOP_TEMPLATE(LocateReply)
KORVO_GIOP_TEMPLATE(CloseConnection)
KORVO_GIOP_TEMPLATE(MessageError)
#undef KORVO_GIOP_TEMPLATE

}  // namespace GIOP_Basetypes

namespace korvo {

CORBA::Boolean giopHeaderMatches(const CORBA::Octet* hdr, const GIOP_Basetypes::MessageHeader::HeaderType& tmpl,
                                 CORBA::Boolean compareType) {
  // Magic and version only: octet 6, the byte order, is left out because the peer may send in
  // either order.
  if (std::memcmp(hdr, tmpl, 6) != 0) return 0;
  const int t = GIOP_Basetypes::MessageHeader::typeOctet;
  return !compareType || hdr[t] == tmpl[t];
}

CORBA::Boolean giopHeaderMatches(const CORBA::Octet* hdr, const GIOP_Basetypes::MessageHeader::HeaderType& tmpl,
                                 CORBA::Boolean compareType, CORBA::Octet minor) {
  using GIOP_Basetypes::MessageHeader;
  // The minor version comes from the argument, as the templates all hold 0 there.
  if (std::memcmp(hdr, tmpl, MessageHeader::minorOctet) != 0 || hdr[MessageHeader::minorOctet] != minor) return 0;
  const int t = MessageHeader::typeOctet;
  return !compareType || hdr[t] == tmpl[t];
}

void giopReadHeaderBlock(NetBufferedStream& s, CORBA::Octet* hdr) {
  std::memcpy(hdr, s.align_and_get_bytes(korvo::ALIGN_1, 8, 1), 8);
}

CORBA::ULong giopReadMessageSize(NetBufferedStream& s, CORBA::Boolean byteorder) {
  const auto* p = static_cast<const CORBA::Octet*>(s.align_and_get_bytes(korvo::ALIGN_4, 4));
  // A nonzero byteorder means little-endian: octets 00 00 01 00 give 65536 then, and 256
  // otherwise.
  if (byteorder)
    return CORBA::ULong(p[0]) | CORBA::ULong(p[1]) << 8 | CORBA::ULong(p[2]) << 16 | CORBA::ULong(p[3]) << 24;
  return CORBA::ULong(p[3]) | CORBA::ULong(p[2]) << 8 | CORBA::ULong(p[1]) << 16 | CORBA::ULong(p[0]) << 24;
}

void giopWriteHeader(NetBufferedStream& s, const GIOP_Basetypes::MessageHeader::HeaderType& tmpl,
                     CORBA::ULong bodySize, CORBA::Boolean deliveryHint) {
  s.put_char_array(reinterpret_cast<const CORBA::Char*>(tmpl), 8, 1, deliveryHint);
  bodySize >>= s;
}

void giopWriteHeader(NetBufferedStream& s, const GIOP_Basetypes::MessageHeader::HeaderType& tmpl,
                     CORBA::ULong bodySize, CORBA::Boolean deliveryHint, CORBA::Octet minor) {
  // The templates are shared constants, so the minor version is set in a local copy.
  GIOP_Basetypes::MessageHeader::HeaderType block;
  std::memcpy(block, tmpl, sizeof block);
  block[GIOP_Basetypes::MessageHeader::minorOctet] = minor;
  s.put_char_array(reinterpret_cast<const CORBA::Char*>(block), 8, 1, deliveryHint);
  bodySize >>= s;
}

void giopSkipBodyAlignment(NetBufferedStream& s) {
  const CORBA::ULong left = s.RdMessageUnRead();
  // A message without a body has no padding either, so nothing may be skipped.
  if (left == 0) return;
  const CORBA::ULong at = GIOP_Basetypes::MessageHeader::size + s.RdMessageAlreadyRead();
  // Padding counts from the start of the header: with 9 octets read after the 12 of the header, at
  // is 21 and pad 3, which leads to 24. The outer mask turns 8 into 0 when at is already aligned.
  const CORBA::ULong pad = (8u - (at & 7u)) & 7u;
  if (pad > left) _CORBA_marshal_error();
  if (pad) s.skip(pad);
}

void giopSkipServiceContexts(NetBufferedStream& s, CORBA::ULong count) {
  // Each entry takes at least its id and its data length.
  korvo::check_count_fits(s, count, 8);
  for (CORBA::ULong i = 0; i < count; ++i) {
    CORBA::ULong id, len;
    id <<= s;
    len <<= s;
    // len comes from the peer, so it is checked against the message before the skip.
    if (s.overrun(len)) _CORBA_marshal_error();
    s.skip(len);
  }
}

CORBA::ULong giopEngineMaxMessageSize(const NetBufferedStream& s) {
  const std::size_t streamMax = s.MaxMessageSize();
  const std::size_t hdr = GIOP_Basetypes::MessageHeader::size;
  // The stream's maximum includes the header and the result does not: 8192 gives 8180. A maximum
  // no larger than the header gives 0, where the unsigned subtraction could wrap. The smaller of
  // this and the global limit wins, so the cast loses nothing.
  std::size_t limit = streamMax > hdr ? streamMax - hdr : 0;
  if (limit > korvoORB::MaxMessageSize()) limit = korvoORB::MaxMessageSize();
  return static_cast<CORBA::ULong>(limit);
}

}  // namespace korvo
