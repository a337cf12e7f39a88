// GIOP message formats shared by the client and the server request engines:
// the message and status enumerations, the constant 8-octet header templates
// (GIOP 1.0; a message of a later minor version patches octet 5), the message
// size limit, and the small readers and writers both engines use for the
// parts every message has (header block, size field, service context list).
// The engines speak GIOP 1.0, 1.1 and 1.2; every message is answered in the
// version it came in.
//
// Everything here is either constant or a process-wide tunable
// (max_giop_message_size, atomic: ORB_init may set it while engines are made);
// the helpers work on a stream
// whose locks the caller holds.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_GIOP_H
#define KORVOORB_GIOP_H

#include <atomic>
#include <cstddef>
#include <cstring>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/export.h"
#include "korvoORB/net_buffered_stream.h"

namespace GIOP {

enum MsgType {
  Request = 0,
  Reply = 1,
  CancelRequest = 2,
  LocateRequest = 3,
  LocateReply = 4,
  CloseConnection = 5,
  MessageError = 6,
  Fragment = 7  // GIOP 1.1 and later: the continuation of a message in fragments
};

// LOCATION_FORWARD_PERM and NEEDS_ADDRESSING_MODE travel in GIOP 1.2 only.
enum ReplyStatusType {
  NO_EXCEPTION = 0,
  USER_EXCEPTION = 1,
  SYSTEM_EXCEPTION = 2,
  LOCATION_FORWARD = 3,
  LOCATION_FORWARD_PERM = 4,
  NEEDS_ADDRESSING_MODE = 5
};

// The last three travel in GIOP 1.2 only.
enum LocateStatusType {
  UNKNOWN_OBJECT = 0,
  OBJECT_HERE = 1,
  OBJECT_FORWARD = 2,
  OBJECT_FORWARD_PERM = 3,
  LOC_SYSTEM_EXCEPTION = 4,
  LOC_NEEDS_ADDRESSING_MODE = 5
};

// How a GIOP 1.2 Request or LocateRequest names its target (the TargetAddress
// union's discriminator, a Short on the wire).
typedef CORBA::Short AddressingDisposition;
inline constexpr AddressingDisposition KeyAddr = 0;
inline constexpr AddressingDisposition ProfileAddr = 1;
inline constexpr AddressingDisposition ReferenceAddr = 2;

static_assert(sizeof(ReplyStatusType) == 4 && sizeof(LocateStatusType) == 4, "statuses travel as a ULong");

// Writers for the engines; a reader refuses a value outside the enumeration
// with CORBA::MARSHAL.
KORVO_CDR_ENUM_OPERATORS(MsgType, 8)
KORVO_CDR_ENUM_OPERATORS(ReplyStatusType, 6)
KORVO_CDR_ENUM_OPERATORS(LocateStatusType, 6)

}  // namespace GIOP

namespace GIOP_Basetypes {

// The largest message size field the engines accept or write (octets after
// the 12-octet header); default 2097152. korvoORB::MaxMessageSize() reads it.
extern KORVOORB_EXPORT std::atomic<CORBA::ULong> max_giop_message_size;

struct KORVOORB_EXPORT MessageHeader {
  // "GIOP", major 1, minor 0, the host byte order, the message type.
  using HeaderType = CORBA::Octet[8];

  static const HeaderType Request;
  static const HeaderType Reply;
  static const HeaderType CancelRequest;
  static const HeaderType LocateRequest;
  static const HeaderType LocateReply;
  static const HeaderType CloseConnection;
  static const HeaderType MessageError;

  // Octets of a whole header: the template block and the message size field.
  static constexpr CORBA::ULong size = 12;
  static constexpr int minorOctet = 5;
  static constexpr int byteOrderOctet = 6;
  static constexpr int typeOctet = 7;
  // Bits of octet 6 from GIOP 1.1 on: the byte order and "more fragments
  // follow".
  static constexpr CORBA::Octet flagLittleEndian = 0x01;
  static constexpr CORBA::Octet flagMoreFragments = 0x02;
  // The highest minor version the engines read and write.
  static constexpr CORBA::Octet maxMinor = 2;
};

static_assert(sizeof(MessageHeader::HeaderType) == 8, "header template block is 8 octets");

}  // namespace GIOP_Basetypes

namespace korvo {

// The smallest multiple of 4 not below x.
constexpr CORBA::ULong giopAlign4(CORBA::ULong x) { return (x + 3u) & ~3u; }

// Whether a received header block hdr carries "GIOP" 1.0 as tmpl does;
// compareType also requires tmpl's message type (octet 7). Octet 6 (the byte
// order) is never compared.
KORVOORB_EXPORT CORBA::Boolean giopHeaderMatches(const CORBA::Octet* hdr,
                                                 const GIOP_Basetypes::MessageHeader::HeaderType& tmpl,
                                                 CORBA::Boolean compareType);

// Whether hdr carries "GIOP" 1.minor, as giopHeaderMatches does for 1.0.
KORVOORB_EXPORT CORBA::Boolean giopHeaderMatches(const CORBA::Octet* hdr,
                                                 const GIOP_Basetypes::MessageHeader::HeaderType& tmpl,
                                                 CORBA::Boolean compareType, CORBA::Octet minor);

// The byte order a received header announces, as a stream flag. In GIOP 1.0
// any non-zero octet 6 means little-endian, so the size field and the body
// are always decoded alike; from 1.1 on octet 6 holds flags and its lowest
// bit is the byte order.
inline CORBA::Boolean giopByteOrder(const CORBA::Octet* hdr) {
  const CORBA::Octet flags = hdr[GIOP_Basetypes::MessageHeader::byteOrderOctet];
  if (hdr[GIOP_Basetypes::MessageHeader::minorOctet] == 0) return flags != 0;
  return (flags & GIOP_Basetypes::MessageHeader::flagLittleEndian) != 0;
}

// Reads the 8-octet header block at the start of a new message into hdr.
KORVOORB_EXPORT void giopReadHeaderBlock(NetBufferedStream& s, CORBA::Octet* hdr);

// Reads the message size field that follows the header block, decoded in the
// given byte order whatever the stream's current one.
KORVOORB_EXPORT CORBA::ULong giopReadMessageSize(NetBufferedStream& s, CORBA::Boolean byteorder);

// Writes a header: tmpl as the first block of a new message, then the size
// field bodySize. deliveryHint: the message expects an answer.
KORVOORB_EXPORT void giopWriteHeader(NetBufferedStream& s, const GIOP_Basetypes::MessageHeader::HeaderType& tmpl,
                                     CORBA::ULong bodySize, CORBA::Boolean deliveryHint);
// The same for a message of GIOP 1.minor: tmpl with its minor version
// replaced (octet 6, the host byte order, is a valid flags octet of every
// version).
KORVOORB_EXPORT void giopWriteHeader(NetBufferedStream& s, const GIOP_Basetypes::MessageHeader::HeaderType& tmpl,
                                     CORBA::ULong bodySize, CORBA::Boolean deliveryHint, CORBA::Octet minor);

// Writes the fixed fields at the start of a message into memory reserved in
// one piece at alignment 8 (NetBufferedStream::reserveMessageStart), as the
// CDR operators would write them on the stream: host byte order, padding as
// zero octets. It holds no state beyond its position.
class KORVOORB_EXPORT giopHeaderWriter {
 public:
  explicit giopHeaderWriter(CORBA::Octet* base) : pd_base(base), pd_at(0) {}
  void octets(const void* src, std::size_t n) {
    if (n) std::memcpy(pd_base + pd_at, src, n);
    pd_at += n;
  }
  void octet(CORBA::Octet v) { pd_base[pd_at++] = v; }
  // The padding before the value is zeroed by one 4-octet store that lies
  // within the octets the value's field spans, the value then written over
  // its part of it.
  void ulong(CORBA::ULong v) {
    if (pd_at & 3u) {
      const CORBA::ULong zero = 0;
      std::memcpy(pd_base + pd_at, &zero, sizeof zero);
      pd_at = (pd_at + 3u) & ~std::size_t(3);
    }
    std::memcpy(pd_base + pd_at, &v, sizeof v);
    pd_at += sizeof v;
  }
  void ushort(CORBA::UShort v) {
    if (pd_at & 1u) pd_base[pd_at++] = 0;
    octets(&v, sizeof v);
  }
  // From a multiple of 4: the padding to the next multiple of 8.
  void align8() {
    if (pd_at & 4u) ulong(0);
  }
  // Replaces an octet already written (the minor version of a template).
  void patch(std::size_t at, CORBA::Octet v) { pd_base[at] = v; }
  std::size_t written() const { return pd_at; }

 private:
  CORBA::Octet* pd_base;
  std::size_t pd_at;
};

// Skips the entries of a service context list whose count has been read.
// The stream's read size must be known: a count or a data length that does
// not fit in the rest of the message raises CORBA::MARSHAL (0,
// COMPLETED_NO) before anything is skipped.
KORVOORB_EXPORT void giopSkipServiceContexts(NetBufferedStream& s, CORBA::ULong count);
// Skips a whole service context list, count first.
inline void giopSkipServiceContexts(NetBufferedStream& s) {
  CORBA::ULong count;
  count <<= s;
  giopSkipServiceContexts(s, count);
}

// GIOP 1.2 Request and Reply bodies start at a multiple of 8 from the message
// start; a message without a body may end before that padding. Skips the
// padding when octets are left; padding that does not fit in what is left
// raises CORBA::MARSHAL (0, COMPLETED_NO) before anything is skipped.
KORVOORB_EXPORT void giopSkipBodyAlignment(NetBufferedStream& s);

// An engine's limit on the message size field: what the connection stream
// accepts minus the header, lowered to korvoORB::MaxMessageSize().
KORVOORB_EXPORT CORBA::ULong giopEngineMaxMessageSize(const NetBufferedStream& s);

}  // namespace korvo

#endif  // KORVOORB_GIOP_H
