/*
 * Carries Echo calls over GIOP for both client and server. On the client, the proxy marshals the
 * string, sends the request and unmarshals the reply; on the server, dispatch matches the
 * operation name, reads the argument, calls the servant's echoString and writes the result back.
 * Both directions compute the message size before writing anything, because the header is
 * initialised with it. The factory builds proxies and also holds the one nil Echo that the
 * narrowing and duplicating functions return.
 */
#include "echo/echo_stubs.h"

#include <cstring>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/invocation.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"

namespace {

// Registered during static initialisation, before main.
Echo_proxyObjectFactory Echo_proxyObjectFactory_instance;

// An array rather than a pointer, so that sizeof gives the length with the terminating null: 10
// letters + 1 = 11.
const char kEchoString[] = "echoString";

}  // namespace

Echo::Echo() {
  PR_setobj(this);
  // A proxy has already passed this id to its korvoObject constructor; only other objects need it
  // set here.
  if (!is_proxy()) PR_IRRepositoryId(Echo_IntfRepoID);
}

Echo::~Echo() = default;

Echo_ptr Echo::_duplicate(Echo_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  CORBA::Object::_duplicate(obj);
  return obj;
}

Echo_ptr Echo::_narrow(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  // The void* must hold an address that was converted from an Echo*, as
  // _widenFromTheMostDerivedIntf returns for this id; only then is the cast back valid.
  void* p = obj->PR_getobj()->_realNarrow(Echo_IntfRepoID);
  return p ? static_cast<Echo_ptr>(p) : _nil();
}

Echo_ptr Echo::_nil() { return Echo_proxyObjectFactory::_nil(); }

// Matches Echo's own id exactly; a null id gives false.
CORBA::Boolean Echo::_0KV_is_a(const char* id) { return id && std::strcmp(id, Echo_IntfRepoID) == 0; }

// Passes the same id and id size as the marshalObjRef functions; the two have to stay in step for
// the computed size to fit what is written.
std::size_t Echo::NP_alignedSize(Echo_ptr obj, std::size_t initialoffset) {
  return CORBA::AlignedObjRef(obj, Echo_IntfRepoID, sizeof(Echo_IntfRepoID), initialoffset);
}

void Echo::marshalObjRef(Echo_ptr obj, NetBufferedStream& s) {
  CORBA::MarshalObjRef(obj, Echo_IntfRepoID, sizeof(Echo_IntfRepoID), s);
}

void Echo::marshalObjRef(Echo_ptr obj, MemBufferedStream& s) {
  CORBA::MarshalObjRef(obj, Echo_IntfRepoID, sizeof(Echo_IntfRepoID), s);
}

namespace {

template <class S>
Echo_ptr unmarshalEcho(S& s) {
  CORBA::Object_ptr obj = CORBA::UnMarshalObjRef(Echo_IntfRepoID, s);
  // _narrow returns a reference of its own, so releasing obj gives back only the one from
  // UnMarshalObjRef. If the object is not an Echo, the result is nil and obj is still released.
  Echo_ptr result = Echo::_narrow(obj);
  CORBA::release(obj);
  return result;
}

}  // namespace

Echo_ptr Echo::unmarshalObjRef(NetBufferedStream& s) { return unmarshalEcho(s); }

Echo_ptr Echo::unmarshalObjRef(MemBufferedStream& s) { return unmarshalEcho(s); }

// Each address is cast to its exact class before it becomes a void*, since base subobjects can lie
// at different addresses. A null repoId asks for the CORBA::Object part; an unknown id yields
// null.
void* Echo::_widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id) {
  if (is_cxx_type_id) return nullptr;
  if (!repoId) return static_cast<CORBA::Object*>(this);
  if (std::strcmp(repoId, Echo_IntfRepoID) == 0) return static_cast<Echo*>(this);
  return nullptr;
}

_proxy_Echo::_proxy_Echo(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                         CORBA::Boolean release)
    : korvoObject(Echo_IntfRepoID, r, key, keysize, profiles, release) {
  korvo::objectIsReady(this);
}

_proxy_Echo::~_proxy_Echo() = default;

char* _proxy_Echo::echoString(const char* mesg) {
  CORBA::String_var result;
  // The lambda is one attempt at the call and reports whether it finished or was forwarded. The
  // size is computed inside it because the header depends on the key in rk, and result lives
  // outside so that it outlasts the attempt.
  korvo::invoke(this, 1, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    const std::size_t mesgLen = korvo::cdr_string_length(mesg);
    const CORBA::ULong size =
        korvo::stringArgSize(GIOP_C::RequestHeaderSize(rk.keysize(), sizeof(kEchoString)), mesgLen);
    giop.InitialiseRequest(rk.key(), rk.keysize(), kEchoString, sizeof(kEchoString), size, 0);
    korvo::cdr_put_string(mesg, mesgLen, giop);
    switch (giop.ReceiveReply()) {
      case GIOP::NO_EXCEPTION: {
        // The reply is in: a malformed result cannot mean the request never
        // ran.
        CORBA::String_var r(korvo::cdr_get_terminated_string(giop, CORBA::COMPLETED_MAYBE));
        // The string is read before the request is completed. Until _retn hands it over, r owns it
        // and frees it if this call throws.
        giop.RequestCompleted();
        result = r._retn();
        return korvo::attemptResult::done;
      }
      case GIOP::USER_EXCEPTION:
        // echoString declares none.
        giop.RequestCompleted(1);
        throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
      case GIOP::LOCATION_FORWARD:
        korvo::followForward(this, giop);
        return korvo::attemptResult::forwarded;
      default:
        // This branch returns no attemptResult, so it relies on the helper leaving by an
        // exception.
        korvo::unexpectedSystemExceptionStatus(giop, "echoSK", 74);
    }
  });
  return result._retn();
}

_sk_Echo::_sk_Echo() = default;

_sk_Echo::_sk_Echo(const korvoObjectKey& k) {
  korvoRopeAndKey rk(nullptr, k.octets(), korvoObjectKey::size);
  setRopeAndKey(rk, 0);
}

_sk_Echo::~_sk_Echo() = default;

// The caller gets a reference of its own and must release it.
Echo_ptr _sk_Echo::_this() { return Echo::_duplicate(this); }

korvoObjectKey _sk_Echo::_key() {
  unsigned char* key = nullptr;
  unsigned long keysize = 0;
  getKey(key, keysize);
  return korvoObjectKey::fromOctets(key);
}

// Returns 0 without touching the message when op is not echoString, and 1 once the call has been
// handled.
CORBA::Boolean _sk_Echo::dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  if (!op || std::strcmp(op, kEchoString) != 0) return 0;
  // Read by the string rule: never past the message, never unterminated.
  CORBA::String_var mesg(korvo::cdr_get_terminated_string(s, CORBA::COMPLETED_NO));
  s.RequestReceived();
  // The servant returns a string that the skeleton owns; the String_var frees it on every way out,
  // including the oneway return and an exception while replying.
  CORBA::String_var result(echoString(mesg.in()));
  // Sent oneway: the call is made and its result dropped.
  if (!response_expected) {
    s.ReplyCompleted();
    return 1;
  }
  const std::size_t resultLen = korvo::cdr_string_length(result.in());
  const CORBA::ULong size = korvo::stringArgSize(GIOP_S::ReplyHeaderSize(), resultLen);
  s.InitialiseReply(GIOP::NO_EXCEPTION, size);
  korvo::cdr_put_string(result.in(), resultLen, s);
  s.ReplyCompleted();
  return 1;
}

// The Echo constructor has already run PR_setobj(this); this body replaces that pointer with null.
_nil_Echo::_nil_Echo() : korvoObject(korvoObject::nilObjectManager()) { PR_setobj(nullptr); }

_nil_Echo::~_nil_Echo() = default;

// Nothing has been sent when this is raised, hence COMPLETED_NO.
char* _nil_Echo::echoString(const char*) { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }

// Set by the first call to _nil(). The null initialiser is a constant, so it takes effect before
// any dynamic initialisation and cannot overwrite a nil object made during start-up.
Echo_ptr Echo_proxyObjectFactory::__nil_Echo = nullptr;

Echo_proxyObjectFactory::~Echo_proxyObjectFactory() = default;

const char* Echo_proxyObjectFactory::irRepoId() const { return Echo_IntfRepoID; }

CORBA::Object* Echo_proxyObjectFactory::newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                                       IOP::TaggedProfileList* profiles, CORBA::Boolean release) {
  return korvo::newProxy<_proxy_Echo>(r, key, keysize, profiles, release);
}

CORBA::Boolean Echo_proxyObjectFactory::is_a(const char* id) const { return Echo::_0KV_is_a(id); }

Echo_ptr Echo_proxyObjectFactory::_nil() {
  // Made once, whichever thread asks first.
  static Echo_ptr made = [] {
    __nil_Echo = new _nil_Echo;
    return __nil_Echo;
  }();
  return made;
}

CORBA::Boolean Echo_Helper::is_nil(Echo_ptr p) { return CORBA::is_nil(p); }

void Echo_Helper::release(Echo_ptr p) {
  // Nil is skipped here, as in Echo::_duplicate, so the shared nil object takes no part in
  // reference counting.
  if (!CORBA::is_nil(p)) p->NP_release();
}
