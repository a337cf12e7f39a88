/*
 * Sends one TypeCode to an object and brings it back over GIOP. On the client side the proxy
 * sizes, writes and decodes the call inside korvo::invoke; on the server side dispatch decodes the
 * argument, calls the servant's echoType and writes the result. Each side announces the message
 * size before it marshals the body, so sizing and marshalling must work on the same value. Type
 * identity rests on one repository id string, used for narrowing, widening and the proxy factory.
 */
#include "type_echo_stubs.h"

#include <cstring>
#include <memory>

#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/invocation.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope_and_key.h"

namespace {

TypeEcho_proxyObjectFactory TypeEcho_proxyObjectFactory_instance;

// An array, not a pointer, so sizeof gives 9: eight letters plus the terminating NUL that a CDR
// string includes.
const char kEchoType[] = "echoType";

}  // namespace

TypeEcho::TypeEcho() {
  PR_setobj(this);
  if (!is_proxy()) PR_IRRepositoryId(TypeEcho_IntfRepoID);
}

TypeEcho::~TypeEcho() = default;

TypeEcho_ptr TypeEcho::_duplicate(TypeEcho_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  CORBA::Object::_duplicate(obj);
  return obj;
}

TypeEcho_ptr TypeEcho::_narrow(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  void* p = obj->PR_getobj()->_realNarrow(TypeEcho_IntfRepoID);
  return p ? static_cast<TypeEcho_ptr>(p) : _nil();
}

TypeEcho_ptr TypeEcho::_nil() {
  static TypeEcho_ptr made = new _nil_TypeEcho;
  return made;
}

CORBA::Boolean TypeEcho::_0KV_is_a(const char* id) { return id && std::strcmp(id, TypeEcho_IntfRepoID) == 0; }

void* TypeEcho::_widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id) {
  if (is_cxx_type_id) return nullptr;
  if (!repoId) return static_cast<CORBA::Object*>(this);
  // The cast fixes which address goes into the void pointer. _narrow casts it straight back to
  // TypeEcho, which works only if it left here as one, since virtual bases can sit at other
  // addresses.
  if (std::strcmp(repoId, TypeEcho_IntfRepoID) == 0) return static_cast<TypeEcho*>(this);
  return nullptr;
}

_proxy_TypeEcho::_proxy_TypeEcho(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                 CORBA::Boolean release)
    : korvoObject(TypeEcho_IntfRepoID, r, key, keysize, profiles, release) {
  korvo::objectIsReady(this);
}

_proxy_TypeEcho::~_proxy_TypeEcho() = default;

CORBA::TypeCode_ptr _proxy_TypeEcho::echoType(CORBA::TypeCode_ptr t) {
  if (CORBA::is_nil(t)) throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
  std::unique_ptr<CORBA::TypeCode> result;
  korvo::invoke(this, 1, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    // Sizing starts from the header length instead of zero because the padding inside the TypeCode
    // depends on where it begins in the message.
    const CORBA::ULong total = t->NP_alignedSize(GIOP_C::RequestHeaderSize(rk.keysize(), sizeof(kEchoType)));
    giop.InitialiseRequest(rk.key(), rk.keysize(), kEchoType, sizeof(kEchoType), total, 0);
    *t >>= giop;
    switch (giop.ReceiveReply()) {
      case GIOP::NO_EXCEPTION: {
        std::unique_ptr<CORBA::TypeCode> r(new CORBA::TypeCode(CORBA::tk_null));
        try {
          *r <<= giop;
        } catch (const CORBA::SystemException&) {
          // A refused TypeCode: the rest of the reply is skipped, so the
          // connection stays in step and serves the next request.
          giop.RequestCompleted(1);
          throw;
        }
        giop.RequestCompleted();
        result = std::move(r);
        return korvo::attemptResult::done;
      }
      // The IDL operation declares no user exceptions, so the body has no type to decode; it is
      // skipped and reported as UNKNOWN.
      case GIOP::USER_EXCEPTION:
        giop.RequestCompleted(1);
        throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
      case GIOP::LOCATION_FORWARD:
        korvo::followForward(this, giop);
        return korvo::attemptResult::forwarded;
      default:
        korvo::unexpectedSystemExceptionStatus(giop, "typeEchoSK", __LINE__);
    }
  });
  return result.release();
}

CORBA::Boolean _sk_TypeEcho::dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  if (!op || std::strcmp(op, kEchoType) != 0) return 0;
  if (!response_expected) throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
  CORBA::TypeCode t(CORBA::tk_null);
  t <<= s;
  s.RequestReceived();
  // The _var owns the returned TypeCode and releases it even if marshalling throws. No reply has
  // been started yet, so an exception from echoType leaves no half-written one.
  CORBA::TypeCode_var r = echoType(&t);
  s.InitialiseReply(GIOP::NO_EXCEPTION, r->NP_alignedSize(GIOP_S::ReplyHeaderSize()));
  *r >>= s;
  s.ReplyCompleted();
  return 1;
}

// TypeEcho's constructor has already stored this, so the null set here is what remains.
_nil_TypeEcho::_nil_TypeEcho() : korvoObject(korvoObject::nilObjectManager()) { PR_setobj(nullptr); }

CORBA::TypeCode_ptr _nil_TypeEcho::echoType(CORBA::TypeCode_ptr) { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }

const char* TypeEcho_proxyObjectFactory::irRepoId() const { return TypeEcho_IntfRepoID; }

CORBA::Object* TypeEcho_proxyObjectFactory::newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                                           IOP::TaggedProfileList* profiles, CORBA::Boolean release) {
  return korvo::newProxy<_proxy_TypeEcho>(r, key, keysize, profiles, release);
}

CORBA::Boolean TypeEcho_proxyObjectFactory::is_a(const char* id) const { return TypeEcho::_0KV_is_a(id); }
