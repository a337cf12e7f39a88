#include "korvoORB/giop_client.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "giop/call_out.h"
#include "giop/code_set_negotiation.h"
#include "giop/giop_client_next.h"
#include "giop/giop_fragments.h"
#include "giop/giop_wide_form.h"
#include "giop/principal.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"
#include "korvoORB/sys_except_repo_id.h"
#include "korvoORB/tunables.h"
#include "korvoORB/wide_cdr.h"

namespace {

const char* const kComponent = "giopClient";

using GIOP_Basetypes::MessageHeader;
using GIOP_Basetypes::SysExceptRepoID;

// Request header up to the response flag: header 12, service context count
// 4, request id 4, response flag 1.
constexpr CORBA::ULong kRequestFixedPart = 21;
// Request headers up to this size are written into one reserved block.
constexpr std::uint64_t kOneBlockHeader = 512;
// LocateRequest up to the key octets: header 12, request id 4, key length 4.
constexpr CORBA::ULong kLocateRequestFixedPart = 20;

[[noreturn]] void wrongState(int line, const char* msg) { throw korvoORB::fatalException(kComponent, line, msg); }

// The shape of the calling thread's next request; read and cleared in this
// file only, so that every access is a plain thread-local one.
thread_local korvo::giopRequestShape tlNextRequest;

// Whether a reply header block hdr is of tmpl's type in GIOP 1.minor.
inline bool replyHeaderMatches(const CORBA::Octet* hdr, const MessageHeader::HeaderType& tmpl, CORBA::Octet minor) {
  return std::memcmp(hdr, tmpl, 5) == 0 && hdr[MessageHeader::minorOctet] == minor &&
         hdr[MessageHeader::typeOctet] == tmpl[MessageHeader::typeOctet];
}

}  // namespace

GIOP_C::GIOP_C(Rope* r)
    : NetBufferedStream(r, 1, 1),
      pd_state(NoRequest),
      pd_request_id(0),
      pd_response_expected(1),
      pd_max_message_size(korvo::giopEngineMaxMessageSize(*this)),
      pd_minor(0),
      pd_form(GIOP::KeyAddr),
      pd_forwardKind(PlainForward),
      pd_outerSizing(korvo::wideSizingForm()) {
  tlNextRequest = korvo::giopRequestShape();
  korvo::useGiopWideForm(*this, 0, CORBA::COMPLETED_NO);
}

GIOP_C::~GIOP_C() {
  if (pd_state == Retired) {
    if (korvoORB::traceLevel >= 15) {
      korvoORB::log << "GIOP_C dtor re-entered.\n";
      korvoORB::log.flush();
    }
    return;
  }
  // An exchange left part way (an exception out of the caller, a refused
  // reply) leaves the byte stream at an unknown position.
  if (pd_state != NoRequest) setStrandIsDying();
  pd_state = Retired;
  tlNextRequest = korvo::giopRequestShape();
  korvo::setWideSizingForm(pd_outerSizing);
}

void korvo::giopSetNextRequest(const giopRequestShape& shape) { tlNextRequest = shape; }

CORBA::ULong GIOP_C::RequestHeaderSize(const unsigned int keysize, const unsigned int opnamesize) {
  const korvo::giopRequestShape& next = tlNextRequest;
  if (next.minor >= 2) {
    const std::uint64_t end = korvo::giopRequestContextsEnd12(next, keysize, opnamesize);
    return static_cast<CORBA::ULong>((end + 7) & ~std::uint64_t(7));
  }
  CORBA::ULong size = kRequestFixedPart + next.contextsSize;
  size = korvo::giopAlign4(size) + 4 + keysize;
  size = korvo::giopAlign4(size) + 4 + opnamesize;
  size = korvo::giopAlign4(size) + 4 + korvo::myPrincipalID.length();
  return size;
}

void GIOP_C::InitialiseRequest(const void* objkey, const unsigned int objkeysize, const char* opname,
                               const unsigned int opnamesize, const unsigned int msgsize,
                               const unsigned char oneway) {
  if (pd_state != NoRequest) wrongState(124, "GIOP_C::InitialiseRequest() entered with the wrong state.");
  PR_refuseIncompatibleCodeSets();
  if (pd_minor >= 2) {
    PR_initialiseRequest12(objkey, objkeysize, opname, opnamesize, msgsize, oneway);
    return;
  }
  // A size that cannot hold the header it announces would fail half written.
  const CORBA::ULong principalSize = korvo::myPrincipalID.length();
  // RequestHeaderSize's arithmetic in 64 bits, so huge sizes cannot wrap it.
  const auto step = [](std::uint64_t at, std::uint64_t len) { return ((at + 3) & ~std::uint64_t(3)) + 4 + len; };
  const CORBA::ULong contexts = PR_sendsCodeSets() ? korvo::codeSetContextSize : 0;
  const std::uint64_t header =
      step(step(step(kRequestFixedPart + contexts, objkeysize), opnamesize), principalSize);
  if (msgsize < header || msgsize - MessageHeader::size > pd_max_message_size)
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO,
                         msgsize < header ? "a request smaller than its header"
                                          : "a request larger than the maximum message size (-ORBgiopMaxMsgSize)");

  pd_state = Marshalling;
  pd_request_id = newRequestID();
  pd_response_expected = oneway ? 0 : 1;

  WrMessageSize(msgsize);
  PR_fragmentIfLong(msgsize);
  // The usual header fits in one block: written there in one go.
  if (header <= kOneBlockHeader) {
    if (CORBA::Octet* p = reserveMessageStart(static_cast<unsigned int>(header), pd_response_expected)) {
      korvo::giopHeaderWriter w(p);
      w.octets(MessageHeader::Request, sizeof(MessageHeader::Request));
      w.patch(MessageHeader::minorOctet, pd_minor);
      w.ulong(msgsize - MessageHeader::size);
      w.ulong(contexts ? 1 : 0);
      PR_writeContexts(&w);
      w.ulong(pd_request_id);
      w.octet(pd_response_expected);
      // GIOP 1.1's three reserved octets are the padding of 1.0.
      w.ulong(objkeysize);
      w.octets(objkey, objkeysize);
      w.ulong(opnamesize);
      w.octets(opname, opnamesize);
      w.ulong(principalSize);
      w.octets(korvo::myPrincipalID.NP_data(), principalSize);
      if (w.written() != header) wrongState(__LINE__, "GIOP_C::InitialiseRequest() header size mismatch.");
      return;
    }
  }
  korvo::giopWriteHeader(*this, MessageHeader::Request, msgsize - MessageHeader::size, pd_response_expected, pd_minor);
  CORBA::ULong(contexts ? 1 : 0) >>= *this;
  PR_writeContexts(nullptr);
  pd_request_id >>= *this;
  CORBA::Octet(pd_response_expected) >>= *this;
  CORBA::ULong(objkeysize) >>= *this;
  put_char_array(static_cast<const CORBA::Char*>(objkey), static_cast<int>(objkeysize));
  CORBA::ULong(opnamesize) >>= *this;
  put_char_array(reinterpret_cast<const CORBA::Char*>(opname), static_cast<int>(opnamesize));
  principalSize >>= *this;
  put_char_array(reinterpret_cast<const CORBA::Char*>(korvo::myPrincipalID.NP_data()), static_cast<int>(principalSize));
}

GIOP::ReplyStatusType GIOP_C::ReceiveReply() {
  if (pd_state != Marshalling) wrongState(174, "GIOP_C::ReceiveReply() entered with the wrong state.");
  if (WrMessageSpaceLeft() != 0) wrongState(178, "GIOP_C::ReceiveReply() reported wrong request message size.");

  pd_state = AwaitingReply;
  {
    // While the request goes out and its reply is awaited, the thread lets
    // go what it holds for others (a request it leads to may need it).
    korvo::callOut out;
    if (pd_fragmentOut.empty()) {
      flush(1);
    } else {
      PR_sendInFragments();
    }
    if (!pd_response_expected) {
      pd_state = ReadingReply;
      return GIOP::NO_EXCEPTION;
    }
    PR_awaitReply(MessageHeader::Reply, true);
  }
  CORBA::ULong status;
  try {
    status <<= *this;
  } catch (const CORBA::MARSHAL&) {
    PR_refuseReply();
  }
  if (pd_minor >= 2) PR_readReplyRest12(false);
  pd_forwardKind = PlainForward;
  switch (status) {
    case GIOP::NO_EXCEPTION:
    case GIOP::USER_EXCEPTION:
    case GIOP::LOCATION_FORWARD:
      return static_cast<GIOP::ReplyStatusType>(status);
    case GIOP::SYSTEM_EXCEPTION:
      UnMarshallSystemException();
    case GIOP::LOCATION_FORWARD_PERM:
    case GIOP::NEEDS_ADDRESSING_MODE:
      // Stubs know the plain forward only: they hand every kind to
      // korvo::followForward, which asks forwardKind().
      if (pd_minor < 2) PR_refuseReply();
      pd_forwardKind = status == GIOP::LOCATION_FORWARD_PERM ? PermanentForward : AddressingMode;
      return GIOP::LOCATION_FORWARD;
    default:
      PR_refuseReply();
  }
}

void GIOP_C::RequestCompleted(unsigned char skipRest) {
  if (pd_state != ReadingReply) wrongState(274, "GIOP_C::RequestCompleted() entered with the wrong state.");
  if (!skipRest && RdMessageUnRead() != 0) {
    if (korvoORB::traceLevel >= 15) {
      korvoORB::log << "GIOP_C::RequestCompleted: garbage left at the end of message.\n";
      korvoORB::log.flush();
    }
    if (korvoORB::strictIIOP) {
      // The whole reply has arrived, so the request did run: a caller must
      // not take this for a request that never reached the server.
      setStrandIsDying();
      throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_YES);
    }
  }
  skip(RdMessageUnRead());
  skip(0, 1);  // the message boundary
  RdFromStrand();
  pd_state = NoRequest;
}

GIOP::LocateStatusType GIOP_C::IssueLocateRequest(const void* objkey, const unsigned int objkeysize) {
  if (pd_state != NoRequest) wrongState(326, "GIOP_C::IssueLocateRequest() entered with the wrong state.");
  const std::uint64_t msgsize = std::uint64_t(kLocateRequestFixedPart) + objkeysize;
  if (msgsize - MessageHeader::size > pd_max_message_size) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);

  if (pd_minor >= 2) {
    PR_writeLocateRequest12(objkey, objkeysize);
  } else {
    pd_state = Marshalling;
    pd_request_id = newRequestID();
    pd_response_expected = 1;
    WrMessageSize(static_cast<CORBA::ULong>(msgsize));
    korvo::giopWriteHeader(*this, MessageHeader::LocateRequest,
                           static_cast<CORBA::ULong>(msgsize - MessageHeader::size), 1, pd_minor);
    pd_request_id >>= *this;
    CORBA::ULong(objkeysize) >>= *this;
    put_char_array(static_cast<const CORBA::Char*>(objkey), static_cast<int>(objkeysize));
  }

  pd_state = AwaitingReply;
  {
    korvo::callOut out;
    flush(1);
    PR_awaitReply(MessageHeader::LocateReply, false);
  }
  CORBA::ULong status;
  try {
    status <<= *this;
  } catch (const CORBA::MARSHAL&) {
    PR_refuseReply();
  }
  pd_forwardKind = PlainForward;
  if (status <= GIOP::OBJECT_HERE) return static_cast<GIOP::LocateStatusType>(status);
  if (pd_minor < 2) {
    if (status != GIOP::OBJECT_FORWARD) PR_refuseReply();
    return GIOP::OBJECT_FORWARD;
  }
  if (status > GIOP::LOC_NEEDS_ADDRESSING_MODE) PR_refuseReply();
  PR_readReplyRest12(true);
  if (status == GIOP::LOC_SYSTEM_EXCEPTION) UnMarshallSystemException();
  // Callers know OBJECT_FORWARD only and hand every kind to
  // korvo::followForward, which asks forwardKind().
  if (status == GIOP::OBJECT_FORWARD_PERM) pd_forwardKind = PermanentForward;
  if (status == GIOP::LOC_NEEDS_ADDRESSING_MODE) pd_forwardKind = AddressingMode;
  return GIOP::OBJECT_FORWARD;
}

void GIOP_C::PR_fragmentIfLong(CORBA::ULong msgsize) {
  const CORBA::ULong most = korvoORB::giopFragmentSize;
  if (pd_minor == 0 || most == 0 || msgsize - MessageHeader::size <= most) return;
  try {
    pd_fragmentOut.assign((std::size_t(msgsize) + 7) / 8, 0);
  } catch (const std::bad_alloc&) {
    throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  }
  auto* begin = reinterpret_cast<CORBA::Octet*>(pd_fragmentOut.data());
  WrToMemory(begin, begin + msgsize);
}

void GIOP_C::PR_sendInFragments() {
  const std::size_t total = WrToStrand();
  const CORBA::Octet* m = reinterpret_cast<const CORBA::Octet*>(pd_fragmentOut.data());
  const CORBA::ULong most = korvoORB::giopFragmentSize;
  const bool v12 = pd_minor >= 2;
  // GIOP 1.2 keeps every piece but the last a multiple of 8 octets long,
  // header (and fragment header) included.
  const std::size_t first = v12 ? ((MessageHeader::size + most) & ~7u) - MessageHeader::size : most;
  const std::size_t later = v12 ? (most - 4) & ~7u : most;
  WrMessageSize(0);
  CORBA::Octet hdr[8];
  std::memcpy(hdr, m, sizeof hdr);
  std::size_t at = MessageHeader::size;
  std::size_t n = first;
  for (;;) {
    const bool more = n < total - at;
    if (more) {
      hdr[MessageHeader::byteOrderOctet] |= MessageHeader::flagMoreFragments;
    } else {
      hdr[MessageHeader::byteOrderOctet] &= static_cast<CORBA::Octet>(~MessageHeader::flagMoreFragments);
      n = total - at;
    }
    put_char_array(reinterpret_cast<const CORBA::Char*>(hdr), 8, 1, pd_response_expected);
    CORBA::ULong(n + (at > MessageHeader::size && v12 ? 4 : 0)) >>= *this;
    if (at > MessageHeader::size && v12) pd_request_id >>= *this;
    put_char_array(reinterpret_cast<const CORBA::Char*>(m + at), static_cast<int>(n));
    at += n;
    if (!more) break;
    hdr[MessageHeader::typeOctet] = GIOP::Fragment;
    n = later;
  }
  flush(1);
  std::vector<std::uint64_t>().swap(pd_fragmentOut);
}

void GIOP_C::PR_refuseReply() {
  setStrandIsDying();
  throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE, "the server sent a malformed reply");
}

// A loop, not a restart by recursion: a peer answering with foreign request
// ids only keeps the engine reading, whatever their number.
void GIOP_C::PR_awaitReply(const MessageHeader::HeaderType& tmpl, bool hasContexts) {
  for (;;) {
    RdMessageSizeUnknown(korvo::myByteOrder);
    CORBA::Octet hdr[8];
    korvo::giopReadHeaderBlock(*this, hdr);
    pd_state = ReadingReply;
    // A reply in another version than the request's breaks the protocol.
    if (!replyHeaderMatches(hdr, tmpl, pd_minor)) {
      // A server closes a connection with CloseConnection only when it has
      // not taken up the requests outstanding on it: this one did not run
      // and may be sent again on another connection. It may come in any
      // version the engines speak.
      if (hdr[MessageHeader::minorOctet] <= MessageHeader::maxMinor &&
          korvo::giopHeaderMatches(hdr, MessageHeader::CloseConnection, 1, hdr[MessageHeader::minorOctet])) {
        setStrandIsDying();
        throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO, "the server closed the connection before answering");
      }
      PR_refuseReply();
    }
    const CORBA::Boolean order = korvo::giopByteOrder(hdr);
    const CORBA::ULong size = korvo::giopReadMessageSize(*this, order);
    if (size > pd_max_message_size) PR_refuseReply();
    RdMessageSize(size, order);
    // A reply in fragments is put together and then read from memory.
    if (pd_minor > 0 && (hdr[MessageHeader::byteOrderOctet] & MessageHeader::flagMoreFragments))
      PR_reassembleReply(hdr, size);

    CORBA::ULong id;
    try {
      // GIOP 1.2 puts the service contexts after the reply status.
      if (hasContexts && pd_minor < 2) korvo::giopSkipServiceContexts(*this);
      id <<= *this;
    } catch (const CORBA::MARSHAL&) {
      PR_refuseReply();  // the header does not fit in the size it announced
    }
    if (id == pd_request_id) return;
    skip(RdMessageUnRead());
    RdFromStrand();
  }
}

void GIOP_C::PR_reassembleReply(const CORBA::Octet* first, CORBA::ULong size) {
  giopFragments fragments(pd_max_message_size);
  giopFragments::message whole;
  CORBA::Octet hdr[8];
  std::memcpy(hdr, first, sizeof hdr);
  for (;;) {
    switch (fragments.take(*this, hdr, size, whole)) {
      case giopFragments::refused:
        PR_refuseReply();
      case giopFragments::complete: {
        skip(0, 1);
        pd_reassembled = std::move(whole.storage);
        CORBA::Octet* body = reinterpret_cast<CORBA::Octet*>(pd_reassembled.data()) + giopFragments::headerSize;
        RdFromMemory(body, body + whole.size);
        RdMessageSize(whole.size, whole.byteorder);
        return;
      }
      case giopFragments::incomplete:
        break;
    }
    // Only the fragments of this reply may follow.
    RdMessageSizeUnknown(korvo::myByteOrder);
    korvo::giopReadHeaderBlock(*this, hdr);
    if (!korvo::giopHeaderMatches(hdr, MessageHeader::Request, 0, pd_minor) ||
        hdr[MessageHeader::typeOctet] != GIOP::Fragment)
      PR_refuseReply();
    const CORBA::Boolean order = korvo::giopByteOrder(hdr);
    size = korvo::giopReadMessageSize(*this, order);
    if (size > pd_max_message_size) PR_refuseReply();
    RdMessageSize(size, order);
  }
}

void GIOP_C::UnMarshallSystemException() {
  if (pd_state != ReadingReply)
    wrongState(__LINE__, "GIOP_C::UnMarshallSystemException() entered with the wrong state.");

  // A body that does not fit in its message leaves the stream mid-message.
  auto malformed = [this]() {
    setStrandIsDying();
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
  };

  CORBA::ULong len = 0;
  try {
    len <<= *this;
  } catch (const CORBA::MARSHAL&) {
    malformed();
  }
  if (len > SysExceptRepoID::maxIDLen) {
    // Not read any further: the rest of the message stays unread and the
    // connection goes.
    setStrandIsDying();
    throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
  }

  CORBA::Char id[SysExceptRepoID::maxIDLen] = {};
  CORBA::ULong minor = 0, completion = 0;
  try {
    if (overrun(len)) _CORBA_marshal_error();
    get_char_array(id, static_cast<int>(len));
    minor <<= *this;
    completion <<= *this;
  } catch (const CORBA::MARSHAL&) {
    malformed();
  }

  RequestCompleted(0);

  if (completion > CORBA::COMPLETED_MAYBE)
    throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE, "the server answered a system exception with an invalid completion status");
  // A CDR string ends in its NUL within its length.
  if (len == 0 || id[len - 1] != '\0')
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE, "the server answered a system exception with a malformed id");

  // Only the octets received before the NUL take part: a record matches when
  // its whole base id is among them.
  const CORBA::ULong received = len - 1;
  for (int i = 0; i < SysExceptRepoID::count; ++i) {
    const SysExceptRepoID* r = SysExceptRepoID::record(i);
    if (received >= r->len && std::memcmp(id, r->id, r->len) == 0)
      SysExceptRepoID::raise(i, minor, static_cast<CORBA::CompletionStatus>(completion));
  }
  throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE,
                       std::string("the server raised a system exception unknown here: ") +
                           reinterpret_cast<const char*>(id));
}
