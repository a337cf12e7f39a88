/*
 * Carries the two operations get and list between processes, and supplies the nil object and
 * narrowing for their interface. On the client side the factory makes a proxy, whose methods
 * marshal a request inside korvo::invoke and decode the reply. On the server side dispatch matches
 * the operation name, decodes the arguments, calls the virtual method and marshals its result.
 * Both sides compute the message size before they write, so the sizing and marshalling steps must
 * stay in agreement.
 */
#include "frame/initial_references_stubs.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/invocation.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/strict_string.h"

namespace {

// Registered when the library is loaded.
CORBA_InitialReferences_proxyObjectFactory CORBA_InitialReferences_proxyObjectFactory_instance;

// Arrays rather than pointers, because sizeof supplies the operation length including the
// terminating zero: 4 for "get" and 5 for "list".
const char kGet[] = "get";
const char kList[] = "list";
const char kComponent[] = "bootstrap";

}  // namespace

CORBA_InitialReferences::CORBA_InitialReferences() {
  PR_setobj(this);
  // korvoObject is a virtual base and so already constructed here. A proxy has passed its
  // repository id to that constructor; other objects get theirs now.
  if (!is_proxy()) PR_IRRepositoryId(CORBA_InitialReferences_IntfRepoID);
}

CORBA_InitialReferences::~CORBA_InitialReferences() = default;

CORBA_InitialReferences_ptr CORBA_InitialReferences::_duplicate(CORBA_InitialReferences_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  // The base call adds the reference; the original pointer is returned to keep its static type.
  CORBA::Object::_duplicate(obj);
  return obj;
}

CORBA_InitialReferences_ptr CORBA_InitialReferences::_narrow(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  // The result is a void pointer, so the cast below is right only if it was made from this same
  // class, as _widenFromTheMostDerivedIntf does.
  void* p = obj->PR_getobj()->_realNarrow(CORBA_InitialReferences_IntfRepoID);
  return p ? static_cast<CORBA_InitialReferences_ptr>(p) : _nil();
}

CORBA_InitialReferences_ptr CORBA_InitialReferences::_nil() {
  return CORBA_InitialReferences_proxyObjectFactory::_nil();
}

CORBA::Boolean CORBA_InitialReferences::_0KV_is_a(const char* id) {
  // Matches this interface's own id only; a null id gives false.
  return id && std::strcmp(id, CORBA_InitialReferences_IntfRepoID) == 0;
}

std::size_t CORBA_InitialReferences::NP_alignedSize(CORBA_InitialReferences_ptr obj, std::size_t initialoffset) {
  // Takes the same id and length as marshalObjRef below; if they differed, the computed size would
  // not fit what is written.
  return CORBA::AlignedObjRef(obj, CORBA_InitialReferences_IntfRepoID, sizeof(CORBA_InitialReferences_IntfRepoID),
                              initialoffset);
}

void CORBA_InitialReferences::marshalObjRef(CORBA_InitialReferences_ptr obj, NetBufferedStream& s) {
  CORBA::MarshalObjRef(obj, CORBA_InitialReferences_IntfRepoID, sizeof(CORBA_InitialReferences_IntfRepoID), s);
}

void CORBA_InitialReferences::marshalObjRef(CORBA_InitialReferences_ptr obj, MemBufferedStream& s) {
  CORBA::MarshalObjRef(obj, CORBA_InitialReferences_IntfRepoID, sizeof(CORBA_InitialReferences_IntfRepoID), s);
}

namespace {

// One body for both stream types. The narrowed reference is counted separately, so the
// unmarshalled one is released whether or not the narrow succeeded.
template <class S>
CORBA_InitialReferences_ptr unmarshalInitRefs(S& s) {
  CORBA::Object_ptr obj = CORBA::UnMarshalObjRef(CORBA_InitialReferences_IntfRepoID, s);
  CORBA_InitialReferences_ptr result = CORBA_InitialReferences::_narrow(obj);
  CORBA::release(obj);
  return result;
}

}  // namespace

CORBA_InitialReferences_ptr CORBA_InitialReferences::unmarshalObjRef(NetBufferedStream& s) {
  return unmarshalInitRefs(s);
}

CORBA_InitialReferences_ptr CORBA_InitialReferences::unmarshalObjRef(MemBufferedStream& s) {
  return unmarshalInitRefs(s);
}

// Callers cast the void pointer straight back, so each branch must first convert to the exact face
// requested: base subobjects may lie at different addresses. A null id selects CORBA::Object,
// which initialiseBootstrapAgent relies on.
void* CORBA_InitialReferences::_widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id) {
  if (is_cxx_type_id) return nullptr;
  if (!repoId) return static_cast<CORBA::Object*>(this);
  if (std::strcmp(repoId, CORBA_InitialReferences_IntfRepoID) == 0) return static_cast<CORBA_InitialReferences*>(this);
  return nullptr;
}

_proxy_CORBA_InitialReferences::_proxy_CORBA_InitialReferences(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                                               IOP::TaggedProfileList* profiles,
                                                               CORBA::Boolean release)
    : korvoObject(CORBA_InitialReferences_IntfRepoID, r, key, keysize, profiles, release) {
  // Done in the constructor body, when all the bases are complete.
  korvo::objectIsReady(this);
}

_proxy_CORBA_InitialReferences::~_proxy_CORBA_InitialReferences() = default;

CORBA::Object_ptr _proxy_CORBA_InitialReferences::get(const char* name) {
  CORBA::Object_var result;
  // The lambda is one attempt and reports whether it finished or was forwarded. It reads the key
  // and computes the size itself, since a key of another length changes the header size.
  korvo::invoke(this, 1, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    const std::size_t nameLen = korvo::cdr_string_length(name);
    const CORBA::ULong size = korvo::stringArgSize(GIOP_C::RequestHeaderSize(rk.keysize(), sizeof(kGet)), nameLen);
    giop.InitialiseRequest(rk.key(), rk.keysize(), kGet, sizeof(kGet), size, 0);
    korvo::cdr_put_string(name, nameLen, giop);
    switch (giop.ReceiveReply()) {
      case GIOP::NO_EXCEPTION: {
        CORBA::Object_var r(CORBA::Object::unmarshalObjRef(giop));
        giop.RequestCompleted();
        // Handed out only after RequestCompleted returns; if that throws, r releases the
        // reference.
        result = r._retn();
        return korvo::attemptResult::done;
      }
      case GIOP::USER_EXCEPTION:
        // No user exception is decoded for this operation, so the call is finished and reported as
        // UNKNOWN; the servant may have run, hence COMPLETED_MAYBE.
        giop.RequestCompleted(1);
        throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
      case GIOP::LOCATION_FORWARD:
        korvo::followForward(this, giop);
        return korvo::attemptResult::forwarded;
      default:
        // Must not return, since the lambda has no value to give after the switch.
        korvo::unexpectedSystemExceptionStatus(giop, kComponent, __LINE__);
    }
  });
  return result._retn();
}

CORBA_InitialReferences::ObjIdList* _proxy_CORBA_InitialReferences::list() {
  ObjIdList_var result;
  korvo::invoke(this, 1, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    const CORBA::ULong size = GIOP_C::RequestHeaderSize(rk.keysize(), sizeof(kList));
    giop.InitialiseRequest(rk.key(), rk.keysize(), kList, sizeof(kList), size, 0);
    switch (giop.ReceiveReply()) {
      case GIOP::NO_EXCEPTION: {
        ObjIdList_var names(new ObjIdList);
        CORBA::ULong n;
        // The count comes from the peer and is checked before the list is sized: with 100 octets
        // unread, 25 names can pass and 26 raise MARSHAL. The product is 64 bits wide because
        // 1073741824 * 4 would wrap to 0 in 32 bits.
        n <<= giop;
        // Each name takes at least its 4-octet length.
        if (std::uint64_t(n) * 4 > giop.RdMessageUnRead()) throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
        names->length(n);
        for (CORBA::ULong i = 0; i < n; ++i)
          names[i] = korvo::cdr_get_terminated_string(giop, CORBA::COMPLETED_MAYBE);
        giop.RequestCompleted();
        // result is set only from a completely decoded list; an exception earlier frees the
        // partial one with names.
        result = names._retn();
        return korvo::attemptResult::done;
      }
      case GIOP::USER_EXCEPTION:
        giop.RequestCompleted(1);
        throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
      case GIOP::LOCATION_FORWARD:
        korvo::followForward(this, giop);
        return korvo::attemptResult::forwarded;
      default:
        korvo::unexpectedSystemExceptionStatus(giop, kComponent, __LINE__);
    }
  });
  return result._retn();
}

_nil_CORBA_InitialReferences::_nil_CORBA_InitialReferences() : korvoObject(korvoObject::nilObjectManager()) {
  // Undoes the PR_setobj(this) of the CORBA_InitialReferences constructor, which ran before this
  // body.
  PR_setobj(nullptr);
}

_nil_CORBA_InitialReferences::~_nil_CORBA_InitialReferences() = default;

// Has no value to return, so the call must leave by an exception. The store's get tests its agent
// for nil before calling it.
CORBA::Object_ptr _nil_CORBA_InitialReferences::get(const char*) { _CORBA_invoked_on_nil_objref(); }

CORBA_InitialReferences::ObjIdList* _nil_CORBA_InitialReferences::list() { _CORBA_invoked_on_nil_objref(); }

_sk_CORBA_InitialReferences::~_sk_CORBA_InitialReferences() = default;

// Returns 1 when the operation was handled here and 0 for an unknown name, in which case nothing
// has been read from the stream.
CORBA::Boolean _sk_CORBA_InitialReferences::dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  // Sent oneway, an operation runs and its result is dropped.
  if (std::strcmp(op, kGet) == 0) {
    // Decoded before the servant is called, so a malformed name can be reported as COMPLETED_NO.
    CORBA::String_var name(korvo::cdr_get_terminated_string(s, CORBA::COMPLETED_NO));
    s.RequestReceived();
    // Runs before InitialiseReply, so an exception from the servant leaves before a normal reply
    // has been started.
    CORBA::Object_var result(get(name));
    if (!response_expected) {
      s.ReplyCompleted();
      return 1;
    }
    // Starts from the reply header's size because CDR padding depends on the offset within the
    // message.
    const std::size_t size = CORBA::Object::NP_alignedSize(result, GIOP_S::ReplyHeaderSize());
    s.InitialiseReply(GIOP::NO_EXCEPTION, static_cast<unsigned int>(size));
    CORBA::Object::marshalObjRef(result, s);
    s.ReplyCompleted();
    return 1;
  }
  if (std::strcmp(op, kList) == 0) {
    s.RequestReceived();
    ObjIdList_var result(list());
    if (!response_expected) {
      s.ReplyCompleted();
      return 1;
    }
    // Binds the sequence itself, which the var keeps alive until the reply is written.
    const ObjIdList& names = result;
    const CORBA::ULong size = names.NP_alignedSize(GIOP_S::ReplyHeaderSize());
    s.InitialiseReply(GIOP::NO_EXCEPTION, size);
    names >>= s;
    s.ReplyCompleted();
    return 1;
  }
  return 0;
}

// A constant initialiser takes effect before any constructor runs at load time, so it cannot
// overwrite a value that an early _nil call has stored.
CORBA_InitialReferences_ptr CORBA_InitialReferences_proxyObjectFactory::__nil_CORBA_InitialReferences = nullptr;

CORBA_InitialReferences_proxyObjectFactory::~CORBA_InitialReferences_proxyObjectFactory() = default;

const char* CORBA_InitialReferences_proxyObjectFactory::irRepoId() const { return CORBA_InitialReferences_IntfRepoID; }

CORBA::Object* CORBA_InitialReferences_proxyObjectFactory::newProxyObject(Rope* r, CORBA::Octet* key,
                                                                         CORBA::ULong keysize,
                                                                         IOP::TaggedProfileList* profiles,
                                                                         CORBA::Boolean release) {
  return korvo::newProxy<_proxy_CORBA_InitialReferences>(r, key, keysize, profiles, release);
}

CORBA::Boolean CORBA_InitialReferences_proxyObjectFactory::is_a(const char* id) const {
  return CORBA_InitialReferences::_0KV_is_a(id);
}

CORBA_InitialReferences_ptr CORBA_InitialReferences_proxyObjectFactory::_nil() {
  // The local static makes the nil object once, even when threads race or another file's static
  // constructor calls first. It is never deleted, so nil pointers stay valid during exit.
  static CORBA_InitialReferences_ptr made = [] {
    __nil_CORBA_InitialReferences = new _nil_CORBA_InitialReferences;
    return __nil_CORBA_InitialReferences;
  }();
  return made;
}
