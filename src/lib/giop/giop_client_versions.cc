// The GIOP 1.1 and 1.2 parts of the client engine: choosing the version and
// the target address, and the 1.2 layouts of Request and LocateRequest and
// of what follows a reply's status.
#include <algorithm>
#include <cstdint>
#include <new>

#include "giop/code_set_negotiation.h"
#include "giop/giop_client_next.h"
#include "giop/giop_wide_form.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/log.h"
#include "korvoORB/tunables.h"

namespace {

using GIOP_Basetypes::MessageHeader;

constexpr std::uint64_t align8(std::uint64_t x) { return (x + 7) & ~std::uint64_t(7); }

// LocateRequest 1.2 up to the union member: header 12, request id 4,
// discriminator 2 and its padding 2.
constexpr std::uint64_t kLocate12Fixed = 20;
// Headers up to this size are written into one reserved block.
constexpr std::uint64_t kOneBlockHeader = 512;

// The response flags: SYNC_WITH_TARGET for a two-way, none for a oneway.
constexpr CORBA::Octet kResponseFlags = 3;

}  // namespace


using korvo::memberSizeOf;

// Takes the lowest of the caller's wish, the configured ceiling and the engine's own highest, so
// asking for 2 under a ceiling of 1 gives GIOP 1.1. Call it before codeSets(), which reads
// pd_minor to decide whether a context may be sent.
void GIOP_C::giopVersion(CORBA::Octet minor) {
  if (pd_state != NoRequest) throw korvoORB::fatalException("giopClient", __LINE__, "GIOP_C::giopVersion() in a request.");
  pd_minor = std::min({minor, korvoORB::giopMaxMinor.load(std::memory_order_relaxed), MessageHeader::maxMinor});
  korvo::useGiopWideForm(*this, pd_minor, CORBA::COMPLETED_NO);
  PR_publishShape();
}

// An incompatible outcome is remembered here and raised later, when InitialiseRequest calls
// PR_refuseIncompatibleCodeSets; IssueLocateRequest does not ask, so a locate still goes out. The
// sets are stored for every outcome because the exception text quotes them.
void GIOP_C::codeSets(const korvo::codeSetChoice& choice) {
  if (pd_state != NoRequest) throw korvoORB::fatalException("giopClient", __LINE__, "GIOP_C::codeSets() in a request.");
  pd_sendCodeSets = false;
  pd_codeSetsIncompatible = choice.outcome == korvo::codeSetChoice::incompatible;
  pd_codeSetsToSend = choice.sets;
  // The choice is made once per connection.
  if (pd_minor >= 1 && choice.outcome == korvo::codeSetChoice::chosen && !get_strand()->codeSets().negotiated) {
    pd_sendCodeSets = true;
    korvo::useGiopWideForm(*this, pd_minor, choice.sets.wcharSet, CORBA::COMPLETED_NO);
  }
  PR_publishShape();
}

// Runs before InitialiseRequest changes pd_state, so the throw leaves the engine in NoRequest and
// the destructor does not give up the connection. GIOP 1.0 passes whatever the outcome.
void GIOP_C::PR_refuseIncompatibleCodeSets() const {
  if (pd_minor == 0 || !pd_codeSetsIncompatible) return;
  throw CORBA::CODESET_INCOMPATIBLE(korvoORB::minorCodesetIncompatible, CORBA::COMPLETED_NO,
                                    "the server's code sets (char " + korvo::codeSetText(pd_codeSetsToSend.charSet) +
                                        ", wide char " + korvo::codeSetText(pd_codeSetsToSend.wcharSet) +
                                        ") have none in common with this ORB's");
}

// RequestHeaderSize is static and has no engine to ask, so it reads this copy. A change to the
// version, the address or the pending context must end here, or the stub announces a msgsize that
// does not match the header written.
void GIOP_C::PR_publishShape() {
  korvo::giopRequestShape shape;
  shape.minor = pd_minor;
  shape.form = pd_form;
  shape.addressSize = static_cast<CORBA::ULong>(pd_address.size());
  shape.contextsSize = PR_sendsCodeSets() ? korvo::codeSetContextSize : 0;
  korvo::giopSetNextRequest(shape);
}

// Writes the context entry into the reserved block through w, or to the stream when w is null. The
// count before it is the callers' work, and they must take the context's size beforehand, because
// the flag behind it is cleared here.
void GIOP_C::PR_writeContexts(korvo::giopHeaderWriter* w) {
  if (!PR_sendsCodeSets()) return;
  CORBA::Octet context[korvo::codeSetContextSize];
  korvo::codeSetContextOctets(pd_codeSetsToSend, context);
  if (w) {
    w->octets(context, sizeof context);
  } else {
    put_char_array(reinterpret_cast<const CORBA::Char*>(context), static_cast<int>(sizeof context));
  }
  // A later request on this engine must not repeat the context, and publishing again takes its
  // octets out of the next RequestHeaderSize.
  pd_sendCodeSets = false;
  PR_publishShape();
  // The strand call stands first in the condition so that it is made at any trace level.
  if (get_strand()->codeSets(pd_codeSetsToSend) && pd_codeSetsToSend.charSet != CONV_FRAME::ISO8859_1 &&
      korvoORB::traceLevel >= 1) {
    korvoORB::log << "Warning: " << korvo::serverText(get_strand()).c_str() << " takes char data in "
                  << korvo::codeSetText(pd_codeSetsToSend.charSet).c_str()
                  << "; this ORB sends and receives its char octets on that connection unconverted.\n";
    korvoORB::log.flush();
  }
}

// A null member falls back to the plain key, whatever form says. Otherwise the octets are copied,
// so the caller's buffer need not outlive the call.
void GIOP_C::targetAddress(GIOP::AddressingDisposition form, const CORBA::Octet* member, CORBA::ULong length) {
  if (pd_state != NoRequest)
    throw korvoORB::fatalException("giopClient", __LINE__, "GIOP_C::targetAddress() in a request.");
  if (form == GIOP::KeyAddr || !member) {
    pd_form = GIOP::KeyAddr;
    pd_address.clear();
  } else {
    try {
      pd_address.assign(member, member + length);
    } catch (const std::bad_alloc&) {
      throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
    }
    // Set after the copy, so a failed allocation does not announce a form whose octets were not
    // stored.
    pd_form = form;
  }
  PR_publishShape();
}

void GIOP_C::PR_initialiseRequest12(const void* objkey, const unsigned int objkeysize, const char* opname,
                                    const unsigned int opnamesize, const unsigned int msgsize,
                                    const unsigned char oneway) {
  korvo::giopRequestShape shape;
  shape.minor = pd_minor;
  shape.form = pd_form;
  shape.addressSize = static_cast<CORBA::ULong>(pd_address.size());
  shape.contextsSize = PR_sendsCodeSets() ? korvo::codeSetContextSize : 0;
  const std::uint64_t contextsEnd = korvo::giopRequestContextsEnd12(shape, objkeysize, opnamesize);
  const std::uint64_t header = align8(contextsEnd);
  // The first test guards the second: msgsize is at least header there, so the subtraction cannot
  // wrap. Both come before the change of state, so a refusal leaves the engine ready for another
  // request.
  if (msgsize < header || msgsize - MessageHeader::size > pd_max_message_size)
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  // A request without a body ends with its service contexts: the padding
  // to the body's boundary is left out.
  const bool body = msgsize != header;
  // With a 12-octet key, a 9-octet operation name and no contexts, contextsEnd is 60 and header
  // 64. A msgsize of 64 then sends 60 octets, while 72 pads the header to 64 and leaves 8 for the
  // body.
  const std::uint64_t written = body ? header : contextsEnd;
  // The stream must be told the shortened size, since ReceiveReply insists that no announced octet
  // is left unwritten.
  const CORBA::ULong size = body ? msgsize : static_cast<CORBA::ULong>(written);

  pd_state = Marshalling;
  pd_request_id = newRequestID();
  pd_response_expected = oneway ? 0 : 1;
  const CORBA::Octet flags = pd_response_expected ? kResponseFlags : 0;
  const bool keyAddr = pd_form == GIOP::KeyAddr;

  WrMessageSize(size);
  PR_fragmentIfLong(size);
  if (written <= kOneBlockHeader) {
    if (CORBA::Octet* p = reserveMessageStart(static_cast<unsigned int>(written), pd_response_expected)) {
      korvo::giopHeaderWriter w(p);
      w.octets(MessageHeader::Request, sizeof(MessageHeader::Request));
      w.patch(MessageHeader::minorOctet, pd_minor);
      w.ulong(size - MessageHeader::size);
      w.ulong(pd_request_id);
      w.octet(flags);
      w.octet(0);  // reserved
      w.octet(0);
      w.octet(0);
      w.ushort(static_cast<CORBA::UShort>(pd_form));
      // The discriminator ends at 22. The key's length is aligned to 24 by ulong(), but raw member
      // octets need the two padding octets written out.
      if (keyAddr) {
        w.ulong(objkeysize);
        w.octets(objkey, objkeysize);
      } else {
        w.ushort(0);  // the member starts at 24
        w.octets(pd_address.data(), pd_address.size());
      }
      w.ulong(opnamesize);
      w.octets(opname, opnamesize);
      w.ulong(shape.contextsSize ? 1 : 0);
      PR_writeContexts(&w);
      if (body) w.align8();
      if (w.written() != written) throw korvoORB::fatalException("giopClient", __LINE__, "GIOP 1.2 header size mismatch.");
      return;
    }
  }
  // Reached when the header exceeds the block limit or no block was reserved; the layout must stay
  // the same as in the block above.
  korvo::giopWriteHeader(*this, MessageHeader::Request, size - MessageHeader::size, pd_response_expected, pd_minor);
  pd_request_id >>= *this;
  const CORBA::Char fixed[4] = {static_cast<CORBA::Char>(flags), 0, 0, 0};
  put_char_array(fixed, 4);
  pd_form >>= *this;
  if (keyAddr) {
    CORBA::ULong(objkeysize) >>= *this;
    put_char_array(static_cast<const CORBA::Char*>(objkey), static_cast<int>(objkeysize));
  } else {
    CORBA::UShort(0) >>= *this;
    put_char_array(reinterpret_cast<const CORBA::Char*>(pd_address.data()), static_cast<int>(pd_address.size()));
  }
  CORBA::ULong(opnamesize) >>= *this;
  put_char_array(reinterpret_cast<const CORBA::Char*>(opname), static_cast<int>(opnamesize));
  CORBA::ULong(shape.contextsSize ? 1 : 0) >>= *this;
  PR_writeContexts(nullptr);
  // The list ends at a multiple of 4: the body's boundary is 0 or 4 away.
  if (body && (contextsEnd & 7u)) CORBA::ULong(0) >>= *this;
}

// Leaves pd_state at Marshalling for IssueLocateRequest, which flushes the message. The limit is
// tested again because the caller counted 20 octets plus the key, while a 12-octet key makes 20 +
// 4 + 12 = 36 here and another address form has a size of its own.
void GIOP_C::PR_writeLocateRequest12(const void* objkey, const unsigned int objkeysize) {
  korvo::giopRequestShape shape;
  shape.form = pd_form;
  shape.addressSize = static_cast<CORBA::ULong>(pd_address.size());
  const std::uint64_t msgsize = kLocate12Fixed + memberSizeOf(shape, objkeysize);
  if (msgsize - MessageHeader::size > pd_max_message_size) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  pd_state = Marshalling;
  pd_request_id = newRequestID();
  pd_response_expected = 1;
  WrMessageSize(static_cast<CORBA::ULong>(msgsize));
  korvo::giopWriteHeader(*this, MessageHeader::LocateRequest, static_cast<CORBA::ULong>(msgsize - MessageHeader::size),
                         1, pd_minor);
  pd_request_id >>= *this;
  pd_form >>= *this;
  if (pd_form == GIOP::KeyAddr) {
    CORBA::ULong(objkeysize) >>= *this;
    put_char_array(static_cast<const CORBA::Char*>(objkey), static_cast<int>(objkeysize));
  } else {
    CORBA::UShort(0) >>= *this;
    put_char_array(reinterpret_cast<const CORBA::Char*>(pd_address.data()), static_cast<int>(pd_address.size()));
  }
}

// Moves the stream from just after the status to the start of the reply's body. A LocateReply has
// no service contexts to pass. Running out of message on the way is refused as a malformed reply,
// which also gives up the connection.
void GIOP_C::PR_readReplyRest12(bool locate) {
  try {
    if (!locate) {
      CORBA::ULong count;
      count <<= *this;
      // The usual reply has no contexts and its body at 24, a multiple of 8.
      if (count == 0 && (RdMessageAlreadyRead() & 7u) == 4u) return;
      korvo::giopSkipServiceContexts(*this, count);
    }
    korvo::giopSkipBodyAlignment(*this);
  } catch (const CORBA::MARSHAL&) {
    PR_refuseReply();
  }
}
