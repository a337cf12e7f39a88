#include "korvoORB/giop_server.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

#include "giop/code_set_negotiation.h"
#include "giop/giop_fragments.h"
#include "giop/giop_server_targets.h"
#include "giop/giop_target_address.h"
#include "giop/giop_wide_form.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"
#include "korvoORB/strand.h"
#include "korvoORB/tunables.h"

namespace {

const char* const kComponent = "giopServer";

using GIOP_Basetypes::MessageHeader;
using GIOP_Basetypes::SysExceptRepoID;

// LocateReply: header 12, request id 4, status 4.
constexpr CORBA::ULong kLocateReplySize = 20;
// Where a LocateReply body starts: in GIOP 1.2 at the next multiple of 8.
CORBA::ULong locateBodyAt(CORBA::Octet minor) { return minor >= 2 ? 24 : kLocateReplySize; }

// A key of exactly these four octets is reported as the init key, which a LocateRequest answers
// from the bootstrap agent and not by lookup.
const CORBA::Octet kInitKey[4] = {'I', 'N', 'I', 'T'};

// The version a message whose header block is hdr is answered in: its own
// when the engines speak it, 1.2 for a later one, else 1.0.
CORBA::Octet answerMinor(const CORBA::Octet* hdr) {
  if (std::memcmp(hdr, MessageHeader::Request, MessageHeader::minorOctet - 1) != 0) return 0;
  const CORBA::Octet major = hdr[MessageHeader::minorOctet - 1];
  const CORBA::Octet minor = hdr[MessageHeader::minorOctet];
  if (major == 1 && minor <= MessageHeader::maxMinor) return minor;
  return major >= 1 ? MessageHeader::maxMinor : 0;
}

// The repository id of a system exception as it travels: its base id, the
// version suffix and a NUL.
CORBA::ULong systemExceptionIdLength(const SysExceptRepoID& rec) { return rec.len + SysExceptRepoID::versionLen + 1; }

// The offset after a system exception body (id, minor, completion) written
// at offset.
CORBA::ULong systemExceptionBodyEnd(const SysExceptRepoID& rec, CORBA::ULong offset) {
  CORBA::ULong size = korvo::giopAlign4(offset) + 4 + systemExceptionIdLength(rec);
  return korvo::giopAlign4(size) + 8;
}

void putSystemExceptionBody(GIOP_S& s, const SysExceptRepoID& rec, const CORBA::SystemException& ex) {
  systemExceptionIdLength(rec) >>= s;
  s.put_char_array(reinterpret_cast<const CORBA::Char*>(rec.id), static_cast<int>(rec.len));
  s.put_char_array(reinterpret_cast<const CORBA::Char*>(SysExceptRepoID::version),
                   static_cast<int>(SysExceptRepoID::versionLen + 1));
  ex.minor() >>= s;
  CORBA::ULong(ex.completed()) >>= s;
}

[[noreturn]] void wrongState(int line, const char* msg) { throw korvoORB::fatalException(kComponent, line, msg); }

// Drops a forward reference when the scope is left, however.
struct forwardHolder {
  explicit forwardHolder(giopServerTargets& t) : targets(t) {}
  ~forwardHolder() {
    if (ref) targets.releaseForward(ref);
  }
  // A copy would release the same reference twice.
  forwardHolder(const forwardHolder&) = delete;
  forwardHolder& operator=(const forwardHolder&) = delete;
  giopServerTargets& targets;
  CORBA::Object* ref = nullptr;
};

}  // namespace

namespace korvo {

// Finds the record by trying a cast to each listed type in turn. Null means a system exception
// outside the list, which HandleRequest reports as UNKNOWN.
const SysExceptRepoID* systemExceptionRecord(const CORBA::SystemException& ex) {
#define KORVO_RECORD_OF(NAME) \
  if (dynamic_cast<const CORBA::NAME*>(&ex)) return &SysExceptRepoID::NAME;
  KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_RECORD_OF)
#undef KORVO_RECORD_OF
  return nullptr;
}

void giopWriteSystemExceptionReply(GIOP_S& s, const SysExceptRepoID& rec, const CORBA::SystemException& ex) {
  s.InitialiseReply(GIOP::SYSTEM_EXCEPTION, systemExceptionBodyEnd(rec, GIOP_S::ReplyHeaderSize()));
  putSystemExceptionBody(s, rec, ex);
  s.ReplyCompleted();
}

}  // namespace korvo

GIOP_S::GIOP_S(Strand* s, giopServerTargets& targets)
    : NetBufferedStream(s, 1, 0),
      pd_targets(targets),
      pd_state(NoRequest),
      pd_minor(0),
      pd_targetUnknown(false),
      pd_request_id(0),
      pd_response_expected(1),
      pd_max_message_size(korvo::giopEngineMaxMessageSize(*this)),
      pd_fragments(nullptr),
      pd_operation(reinterpret_cast<char*>(pd_op_buffer)),
      pd_principal(pd_pr_buffer),
      pd_principal_len(0),
      pd_objkey(),
      pd_key(pd_key_buffer),
      pd_key_len(0) {
  pd_op_buffer[0] = 0;
}

GIOP_S::~GIOP_S() {
  if (pd_state == Retired) return;
  PR_freeFields();
  // A message left part way read or written leaves the byte stream at an
  // unknown position: the connection must not serve another message.
  if (pd_state != NoRequest) setStrandIsDying();
  pd_state = Retired;
}

// Swapping with an empty vector gives the memory back, which clear() would not. The field pointers
// may point into those vectors, so they return to the inline buffers in the same call.
void GIOP_S::PR_freeFields() {
  if (pd_op_heap.capacity()) std::vector<CORBA::Octet>().swap(pd_op_heap);
  if (pd_pr_heap.capacity()) std::vector<CORBA::Octet>().swap(pd_pr_heap);
  if (pd_key_heap.capacity()) std::vector<CORBA::Octet>().swap(pd_key_heap);
  pd_key = pd_key_buffer;
  pd_key_len = 0;
  pd_op_buffer[0] = 0;
  pd_operation = reinterpret_cast<char*>(pd_op_buffer);
  pd_principal = pd_pr_buffer;
  pd_principal_len = 0;
}

// Does not return, so callers go on as if their check had passed. The MessageError is sent before
// the connection is marked as dying, and the exception then leaves the dispatcher.
void GIOP_S::PR_refuse(CORBA::CompletionStatus status) {
  SendMsgErrorMessage();
  setStrandIsDying();
  throw CORBA::COMM_FAILURE(0, status);
}

void GIOP_S::PR_readSize(unsigned char byteorder) {
  const CORBA::Boolean order = byteorder != 0;
  const CORBA::ULong size = korvo::giopReadMessageSize(*this, order);
  // Refused on the size field alone: nothing of the body is read, skipped or
  // allocated for it.
  if (size > pd_max_message_size) PR_refuse(CORBA::COMPLETED_NO);
  // From here the stream knows where the message ends and which byte order to decode, which the
  // overrun checks and later reads depend on.
  RdMessageSize(size, order);
}

void GIOP_S::dispatcher(Strand* s, giopServerTargets& targets) {
  GIOP_S e(s, targets);
  giopFragments fragments(e.pd_max_message_size);
  e.pd_fragments = &fragments;
  // Messages in fragments are put together across as many messages as they
  // take: the engine reads on until none is pending.
  do {
    e.PR_dispatchOne(fragments);
  } while (!fragments.empty());
}

void GIOP_S::PR_dispatchOne(giopFragments& fragments) {
  pd_state = ReadingRequest;
  RdMessageSizeUnknown(korvo::myByteOrder);
  CORBA::Octet hdr[8];
  korvo::giopReadHeaderBlock(*this, hdr);
  // Whatever is refused is refused in the version it came in, as far as the
  // engine speaks it.
  pd_minor = answerMinor(hdr);
  const CORBA::Octet type = hdr[MessageHeader::typeOctet];
  const bool handled = type == GIOP::Request || type == GIOP::CancelRequest || type == GIOP::LocateRequest ||
                       type == GIOP::CloseConnection || type == GIOP::MessageError ||
                       (type == GIOP::Fragment && pd_minor > 0);
  if (!handled) PR_refuse(CORBA::COMPLETED_NO);
  if (!korvo::giopHeaderMatches(hdr, MessageHeader::Request, 0, hdr[MessageHeader::minorOctet]) ||
      hdr[MessageHeader::minorOctet] > MessageHeader::maxMinor)
    PR_refuse(CORBA::COMPLETED_MAYBE);
  // GIOP 1.1 continues a message in fragments with the very next messages.
  if (fragments.awaitsContinuation() && type != GIOP::Fragment) PR_refuse(CORBA::COMPLETED_NO);
  const unsigned char order = korvo::giopByteOrder(hdr);
  if (pd_minor > 0 && giopFragments::isFragmentPart(hdr)) {
    PR_readSize(order);
    giopFragments::message whole;
    switch (fragments.take(*this, hdr, RdMessageSize(), whole)) {
      case giopFragments::refused:
        PR_refuse(CORBA::COMPLETED_NO);
      case giopFragments::incomplete:
        skip(0, 1);  // the message boundary
        pd_state = NoRequest;
        return;
      case giopFragments::complete:
        break;
    }
    PR_dispatchWhole(whole.type, whole.minor, whole.byteorder, whole.body(), whole.size);
    return;
  }
  switch (type) {
    case GIOP::Request:
      HandleRequest(order);
      break;
    case GIOP::CancelRequest:
      HandleCancelRequest(order);
      break;
    case GIOP::LocateRequest:
      HandleLocateRequest(order);
      break;
    case GIOP::CloseConnection:
      HandleCloseConnection();
      break;
    default:
      HandleMessageError();
  }
}

void GIOP_S::PR_dispatchWhole(CORBA::Octet type, CORBA::Octet minor, CORBA::Boolean byteorder, CORBA::Octet* body,
                              CORBA::ULong size) {
  // The message is read from memory as if it had come in one piece; the
  // strand is read again however the handling ends.
  struct strandAgain {
    GIOP_S& e;
    ~strandAgain() { e.RdFromStrand(); }
  } again{*this};
  RdFromMemory(body, body + size);
  RdMessageSize(size, byteorder);
  pd_minor = minor;
  if (type == GIOP::Request) {
    PR_serveRequest();
  } else {
    PR_serveLocateRequest();
  }
}

bool GIOP_S::PR_readKey(CORBA::ULong keylen) {
  pd_objkey = korvoObjectKey{};
  if (overrun(keylen)) _CORBA_marshal_error();
  if (keylen <= inlineBufferSize) {
    get_char_array(reinterpret_cast<CORBA::Char*>(pd_key_buffer), static_cast<int>(keylen));
    pd_key = pd_key_buffer;
  } else {
    PR_readFieldToHeap(keylen, pd_key_heap);
    pd_key = pd_key_heap.data();
  }
  pd_key_len = keylen;
  return PR_classifyKey();
}

bool GIOP_S::PR_setKey(const std::vector<CORBA::Octet>& key) {
  pd_objkey = korvoObjectKey{};
  if (key.size() <= inlineBufferSize) {
    if (!key.empty()) std::memcpy(pd_key_buffer, key.data(), key.size());
    pd_key = pd_key_buffer;
  } else {
    try {
      pd_key_heap = key;
    } catch (const std::bad_alloc&) {
      throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
    }
    pd_key = pd_key_heap.data();
  }
  pd_key_len = static_cast<CORBA::ULong>(key.size());
  return PR_classifyKey();
}

bool GIOP_S::PR_classifyKey() {
  if (pd_key_len == korvoObjectKey::size) {
    pd_objkey = korvoObjectKey::fromOctets(pd_key);
    return false;
  }
  return pd_key_len == sizeof(kInitKey) && std::memcmp(pd_key, kInitKey, sizeof(kInitKey)) == 0;
}

bool GIOP_S::PR_readTarget() {
  pd_targetUnknown = false;
  CORBA::ULong keylen;
  if (pd_minor < 2) {
    keylen <<= *this;
    return PR_readKey(keylen);
  }
  GIOP::AddressingDisposition form;
  form <<= *this;
  if (form == GIOP::KeyAddr) {
    keylen <<= *this;
    return PR_readKey(keylen);
  }
  if (form != GIOP::ProfileAddr && form != GIOP::ReferenceAddr) _CORBA_marshal_error();
  std::vector<CORBA::Octet> key;
  pd_targetUnknown = !korvo::giopReadProfileAddress(*this, form, key);
  if (pd_targetUnknown) key.clear();
  return PR_setKey(key) && !pd_targetUnknown;
}

void GIOP_S::PR_readServiceContexts() {
  CORBA::ULong count;
  count <<= *this;
  // Each entry takes at least its id and its data length.
  korvo::check_count_fits(*this, count, 8);
  bool seen = false;
  for (CORBA::ULong i = 0; i < count; ++i) {
    CORBA::ULong id, len;
    id <<= *this;
    len <<= *this;
    if (overrun(len)) _CORBA_marshal_error();
    // The first CodeSets context of a connection's requests decides; later
    // ones, and every other context, are skipped.
    if (id != CONV_FRAME::CodeSets || seen || get_strand()->codeSets().negotiated) {
      skip(len);
      continue;
    }
    seen = true;
    CORBA::Octet data[korvo::codeSetContextDataSize];
    if (len < sizeof data) _CORBA_marshal_error();
    get_char_array(reinterpret_cast<CORBA::Char*>(data), static_cast<int>(sizeof data));
    skip(len - static_cast<CORBA::ULong>(sizeof data));
    korvo::transmissionCodeSets sets;
    korvo::decodeCodeSetContext(data, sizeof data, sets);
    PR_takeCodeSets(sets);
  }
}

void GIOP_S::PR_takeCodeSets(const korvo::transmissionCodeSets& sets) {
  if (!korvo::usableTransmissionCodeSets(sets)) {
    // The request is answered with CODESET_INCOMPATIBLE; the connection
    // stays unnegotiated, so a later request may choose again.
    pd_codeSetsRefused = true;
    if (korvoORB::traceLevel >= 5) {
      korvoORB::log << "Info: a client chose char code set " << korvo::codeSetText(sets.charSet).c_str()
                    << " and wide char code set " << korvo::codeSetText(sets.wcharSet).c_str()
                    << ", which this ORB cannot use; the request gets CORBA::CODESET_INCOMPATIBLE.\n";
      korvoORB::log.flush();
    }
    return;
  }
  // Recorded once per connection, so the warning comes once per connection.
  if (get_strand()->codeSets(sets) && sets.charSet != CONV_FRAME::ISO8859_1 && korvoORB::traceLevel >= 1) {
    korvoORB::log << "Warning: a client chose char code set " << korvo::codeSetText(sets.charSet).c_str()
                  << " for its connection; its char data passes unconverted.\n";
    korvoORB::log.flush();
  }
}

bool GIOP_S::PR_readRequestHeader() {
  pd_codeSetsRefused = false;
  if (pd_minor >= 2) {
    pd_request_id <<= *this;
    CORBA::Octet flags;
    flags <<= *this;
    // SYNC_WITH_SERVER (1) and SYNC_WITH_TARGET (3) both want a reply.
    pd_response_expected = (flags & 1) ? 1 : 0;
    CORBA::Char reserved[3];
    get_char_array(reserved, 3);
  } else {
    // In GIOP 1.1 three reserved octets follow the flag, where 1.0 pads
    // before the key length: both are read alike. GIOP 1.0 has no code set
    // negotiation: its contexts are skipped.
    if (pd_minor == 0) {
      korvo::giopSkipServiceContexts(*this);
    } else {
      PR_readServiceContexts();
    }
    pd_request_id <<= *this;
    CORBA::Octet response;
    response <<= *this;
    pd_response_expected = response ? 1 : 0;
  }
  const bool initKey = PR_readTarget();

  CORBA::Octet* op = nullptr;
  const CORBA::ULong oplen = PR_readField(pd_op_buffer, pd_op_heap, op);
  // The name is compared as text: it must end in its NUL.
  if (oplen == 0 || op[oplen - 1] != 0) _CORBA_marshal_error();
  pd_operation = reinterpret_cast<char*>(op);

  if (pd_minor >= 2) {
    PR_readServiceContexts();
    korvo::giopSkipBodyAlignment(*this);
  } else {
    pd_principal_len = PR_readField(pd_pr_buffer, pd_pr_heap, pd_principal);
  }
  return initKey;
}

// Reads a length and then that many octets, into buf when they fit and into heap otherwise. The
// pointer left in "at" refers to one of the two and holds until PR_freeFields runs.
CORBA::ULong GIOP_S::PR_readField(CORBA::Octet* buf, std::vector<CORBA::Octet>& heap, CORBA::Octet*& at) {
  CORBA::ULong len;
  len <<= *this;
  // A length can claim no more than what is left of a message whose size
  // passed the limit.
  if (overrun(len)) _CORBA_marshal_error();
  if (len <= inlineBufferSize) {
    get_char_array(reinterpret_cast<CORBA::Char*>(buf), static_cast<int>(len));
    at = buf;
    return len;
  }
  PR_readFieldToHeap(len, heap);
  at = heap.data();
  return len;
}

// Grows the buffer as octets are read, so a large announced length does not reserve its memory up
// front. A length of 20000 is read as 8192, 8192 and 3616.
void GIOP_S::PR_readFieldToHeap(CORBA::ULong len, std::vector<CORBA::Octet>& heap) {
  constexpr CORBA::ULong chunk = 8192;
  try {
    heap.clear();
    for (CORBA::ULong got = 0; got < len;) {
      const CORBA::ULong n = len - got < chunk ? len - got : chunk;
      heap.resize(got + n);
      get_char_array(reinterpret_cast<CORBA::Char*>(heap.data() + got), static_cast<int>(n));
      got += n;
    }
  } catch (const std::bad_alloc&) {
    // Translated so that HandleRequest can tell it from a malformed message and answer it as a
    // system exception.
    throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  }
}

void GIOP_S::HandleRequest(unsigned char byteorder) {
  PR_readSize(byteorder);
  PR_serveRequest();
}

void GIOP_S::PR_serveRequest() {
  bool initKey = false;
  try {
    initKey = PR_readRequestHeader();
  } catch (const CORBA::MARSHAL&) {
    PR_freeFields();
    RequestReceived(1);
    SendMsgErrorMessage();
    pd_state = NoRequest;
    return;
  } catch (const CORBA::NO_MEMORY& ex) {
    PR_freeFields();
    PR_answerSystemException(SysExceptRepoID::NO_MEMORY, ex);
    return;
  }
  // Arguments are read, and the reply sized and written, in the request's
  // version and in the code sets of the connection, which its header may
  // just have chosen; the operation has run by the time the reply is
  // refused.
  korvo::useGiopWideForm(*this, pd_minor, CORBA::COMPLETED_YES);

  // Whether the target was found: an OBJECT_NOT_EXIST of a found target is
  // the upcall's own answer, not an unknown key.
  bool found = true;
  try {
    if (pd_codeSetsRefused)
      throw CORBA::CODESET_INCOMPATIBLE(korvoORB::minorCodesetIncompatible, CORBA::COMPLETED_NO);
    switch (pd_targets.upcall(*this, initKey)) {
      case giopServerTargets::served:
        break;
      case giopServerTargets::noTarget:
        found = false;
        throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
      case giopServerTargets::unknownOperation:
        if (pd_state == ReadingRequest) RequestReceived(1);
        throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
    }
  } catch (const CORBA::SystemException& ex) {
    const SysExceptRepoID* rec = korvo::systemExceptionRecord(ex);
    if (!found && rec == &SysExceptRepoID::OBJECT_NOT_EXIST) {
      PR_unknownTarget(ex);
      return;
    }
    if (rec) {
      PR_answerSystemException(*rec, ex);
    } else {
      PR_answerSystemException(SysExceptRepoID::UNKNOWN, CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE));
    }
  } catch (const korvoORB::fatalException&) {
    throw;
  } catch (const std::exception& e) {
    PR_logForeignException(typeid(e).name(), e.what());
    PR_answerSystemException(SysExceptRepoID::UNKNOWN, CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE));
  } catch (const CORBA::Exception& e) {
    PR_logForeignException(e._rep_id(), nullptr);
    PR_answerSystemException(SysExceptRepoID::UNKNOWN, CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE));
  } catch (...) {
    PR_logForeignException(nullptr, nullptr);
    PR_answerSystemException(SysExceptRepoID::UNKNOWN, CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE));
  }
}

void GIOP_S::PR_logForeignException(const char* type, const char* what) const {
  if (korvoORB::traceLevel < 1) return;
  std::string name = type ? type : "an exception of unknown type";
  int status = -1;
  std::unique_ptr<char, void (*)(void*)> plain(type ? abi::__cxa_demangle(type, nullptr, nullptr, &status) : nullptr,
                                               std::free);
  if (status == 0 && plain) name = plain.get();
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (CORBA::ULong i = 0; i < pd_key_len && i < 64; ++i) {
    key.push_back(kHex[pd_key[i] >> 4]);
    key.push_back(kHex[pd_key[i] & 0xf]);
  }
  korvoORB::log << "Warning: operation \"" << (pd_operation ? pd_operation : "") << "\" on the object with key " << key.c_str()
                << " raised " << name.c_str();
  if (what) korvoORB::log << ": " << what;
  korvoORB::log << "; the caller gets CORBA::UNKNOWN.\n";
  korvoORB::log.flush();
}

// Called from inside a handler: a plain rethrow passes the caught exception on.
void GIOP_S::PR_answerSystemException(const SysExceptRepoID& rec, const CORBA::SystemException& ex) {
  // Once a reply has been started or finished, a second one would corrupt the stream, so the
  // exception goes to the dispatcher's caller instead.
  if (strandIsDying() || (pd_state != ReadingRequest && pd_state != Executing)) throw;
  if (pd_state == ReadingRequest) RequestReceived(1);
  if (!pd_response_expected) {
    // A well-formed oneway request gets no answer, whatever became of it:
    // a MessageError would tell the client its connection is broken.
    if (korvoORB::traceLevel >= 15) {
      korvoORB::log << "GIOP_S: oneway request \"" << (pd_operation ? pd_operation : "") << "\" ended in " << rec.id
                    << ", nothing is sent back.\n";
      korvoORB::log.flush();
    }
    ReplyCompleted();
    return;
  }
  korvo::giopWriteSystemExceptionReply(*this, rec, ex);
}

void GIOP_S::PR_unknownTarget(const CORBA::SystemException& ex) {
  if (!pd_targetUnknown && pd_response_expected && (pd_state == ReadingRequest || pd_state == Executing) &&
      !strandIsDying()) {
    forwardHolder ref(pd_targets);
    ref.ref = pd_targets.forward(pd_objkey, pd_key, pd_key_len);
    if (ref.ref) {
      if (pd_state == ReadingRequest) RequestReceived(1);
      const std::size_t size = pd_targets.forwardSize(ref.ref, ReplyHeaderSize());
      if (size <= 0xffffffffu) {
        const bool permanent = pd_minor >= 2 && pd_targets.forwardPermanently();
        InitialiseReply(permanent ? GIOP::LOCATION_FORWARD_PERM : GIOP::LOCATION_FORWARD,
                        static_cast<unsigned int>(size));
        pd_targets.marshalForward(ref.ref, *this);
        ReplyCompleted();
        return;
      }
    }
  }
  PR_answerSystemException(SysExceptRepoID::OBJECT_NOT_EXIST, ex);
}

// Ends the reading phase and takes the write lock for the answer. With skipRest set, unread octets
// are dropped silently; otherwise they are logged at high trace levels and, under strictIIOP, cost
// the connection.
void GIOP_S::RequestReceived(unsigned char skipRest) {
  if (pd_state != ReadingRequest) wrongState(134, "GIOP_S::RequestReceived() entered with the wrong state.");
  if (!skipRest && RdMessageUnRead() != 0) {
    if (korvoORB::traceLevel >= 15) {
      korvoORB::log << "GIOP_S::RequestReceived: garbage left at the end of message.\n";
      korvoORB::log.flush();
    }
    if (korvoORB::strictIIOP) {
      setStrandIsDying();
      throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
    }
  }
  skip(RdMessageUnRead());
  skip(0, 1);  // the message boundary
  WrLock();
  // Tested after the lock is held, since the connection may have been marked as dying during the
  // wait.
  if (strandIsDying()) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
  pd_state = Executing;
}

void GIOP_S::InitialiseReply(const GIOP::ReplyStatusType status, const unsigned int msgsize) {
  // Checked for every request: a reply may only follow a request read in
  // full that expects one.
  if (pd_state != Executing || !pd_response_expected)
    wrongState(220, "GIOP_S::InitialiseReply() entered with the wrong state.");
  if (msgsize < ReplyHeaderSize() || msgsize - MessageHeader::size > pd_max_message_size)
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_YES);
  pd_state = WritingReply;
  WrMessageSize(msgsize);
  // GIOP 1.2 puts the service contexts after the status.
  const bool contextsLast = pd_minor >= 2;
  if (CORBA::Octet* p = reserveMessageStart(ReplyHeaderSize(), 1)) {
    korvo::giopHeaderWriter w(p);
    w.octets(MessageHeader::Reply, sizeof(MessageHeader::Reply));
    w.patch(MessageHeader::minorOctet, pd_minor);
    w.ulong(msgsize - MessageHeader::size);
    if (!contextsLast) w.ulong(0);  // no service contexts
    w.ulong(pd_request_id);
    w.ulong(status);
    if (contextsLast) w.ulong(0);
    return;
  }
  korvo::giopWriteHeader(*this, MessageHeader::Reply, msgsize - MessageHeader::size, 1, pd_minor);
  if (!contextsLast) CORBA::ULong(0) >>= *this;  // no service contexts
  pd_request_id >>= *this;
  CORBA::ULong(status) >>= *this;
  if (contextsLast) CORBA::ULong(0) >>= *this;
}

void GIOP_S::ReplyCompleted() {
  if (!pd_response_expected) {
    // A oneway request never enters WritingReply, so it finishes straight from Executing.
    if (pd_state != Executing) wrongState(265, "GIOP_S::ReplyCompleted() entered with the wrong state.");
    pd_state = NoRequest;
    return;
  }
  if (pd_state != WritingReply) wrongState(272, "GIOP_S::ReplyCompleted() entered with the wrong state.");
  // Checked before anything is sent: a reply shorter than it announced
  // would leave the client waiting for the missing octets.
  if (WrMessageSpaceLeft() != 0) wrongState(278, "GIOP_S::ReplyCompleted() reported wrong reply message size.");
  flush(1);
  PR_freeFields();
  pd_state = NoRequest;
  WrUnlock();
}

void GIOP_S::HandleLocateRequest(unsigned char byteorder) {
  PR_readSize(byteorder);
  PR_serveLocateRequest();
}

void GIOP_S::PR_serveLocateRequest() {
  bool initKey = false;
  try {
    pd_request_id <<= *this;
    initKey = PR_readTarget();
    RequestReceived(0);
  } catch (const CORBA::MARSHAL&) {
    if (pd_state == ReadingRequest) RequestReceived(1);
    SendMsgErrorMessage();
    pd_state = NoRequest;
    return;
  }

  GIOP::LocateStatusType status = GIOP::UNKNOWN_OBJECT;
  forwardHolder forward(pd_targets);
  if (pd_targetUnknown) {
    // Nothing of this process: no loader is asked.
  } else if (initKey) {
    if (korvoObject* agent = pd_targets.bootstrapAgent()) {
      pd_targets.release(agent);
      status = GIOP::OBJECT_HERE;
    }
  } else if (pd_key_len != korvoObjectKey::size && pd_targets.servesKey(pd_key, pd_key_len)) {
    status = GIOP::OBJECT_HERE;
  } else {
    try {
      pd_targets.release(pd_targets.locate(pd_objkey));
      status = GIOP::OBJECT_HERE;
    } catch (const CORBA::OBJECT_NOT_EXIST&) {
      forward.ref = pd_targets.forward(pd_objkey, pd_key, pd_key_len);
    } catch (const CORBA::SystemException& ex) {
      // GIOP 1.2 can say what went wrong; earlier versions only that the
      // object is not known.
      const SysExceptRepoID* rec = korvo::systemExceptionRecord(ex);
      if (pd_minor >= 2 && rec) {
        PR_writeLocateReply(GIOP::LOC_SYSTEM_EXCEPTION, rec, &ex);
        return;
      }
    } catch (const CORBA::Exception&) {
    }
  }

  if (forward.ref) {
    const std::size_t size = pd_targets.forwardSize(forward.ref, locateBodyAt(pd_minor));
    if (size - MessageHeader::size <= pd_max_message_size) {
      const bool permanent = pd_minor >= 2 && pd_targets.forwardPermanently();
      pd_state = WritingReply;
      WrMessageSize(static_cast<CORBA::ULong>(size));
      korvo::giopWriteHeader(*this, MessageHeader::LocateReply, static_cast<CORBA::ULong>(size - MessageHeader::size),
                             1, pd_minor);
      pd_request_id >>= *this;
      CORBA::ULong(permanent ? GIOP::OBJECT_FORWARD_PERM : GIOP::OBJECT_FORWARD) >>= *this;
      if (locateBodyAt(pd_minor) != kLocateReplySize) CORBA::ULong(0) >>= *this;  // the body's padding
      pd_targets.marshalForward(forward.ref, *this);
      flush(1);
      pd_state = NoRequest;
      WrUnlock();
      return;
    }
  }
  PR_writeLocateReply(status, nullptr, nullptr);
}

void GIOP_S::PR_writeLocateReply(GIOP::LocateStatusType status, const SysExceptRepoID* rec,
                                 const CORBA::SystemException* ex) {
  const CORBA::ULong size = rec ? systemExceptionBodyEnd(*rec, locateBodyAt(pd_minor)) : kLocateReplySize;
  pd_state = WritingReply;
  WrMessageSize(size);
  korvo::giopWriteHeader(*this, MessageHeader::LocateReply, size - MessageHeader::size, 1, pd_minor);
  pd_request_id >>= *this;
  CORBA::ULong(status) >>= *this;
  if (rec) {
    if (locateBodyAt(pd_minor) != kLocateReplySize) CORBA::ULong(0) >>= *this;  // the body's padding
    putSystemExceptionBody(*this, *rec, *ex);
  }
  flush(1);
  pd_state = NoRequest;
  WrUnlock();
}

void GIOP_S::HandleCancelRequest(unsigned char byteorder) {
  PR_readSize(byteorder);
  // Requests are served one at a time per connection: the one named has
  // been answered already, is this very message, or is still arriving in
  // fragments, when the rest of it is not waited for.
  if (pd_minor >= 2 && pd_fragments && RdMessageUnRead() >= 4) {
    CORBA::ULong id;
    id <<= *this;
    pd_fragments->cancel(id);
  }
  RequestReceived(1);
  pd_state = NoRequest;
  WrUnlock();
}

void GIOP_S::HandleCloseConnection() {
  // The exception ends the dispatcher call; nothing is sent back to a peer that is closing.
  setStrandIsDying();
  throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
}

void GIOP_S::HandleMessageError() {
  setStrandIsDying();
  throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
}

void GIOP_S::SendMsgErrorMessage() {
  WrLock();
  WrMessageSize(MessageHeader::size);
  korvo::giopWriteHeader(*this, MessageHeader::MessageError, 0, 0, pd_minor);
  flush(1);
  WrUnlock();
}
