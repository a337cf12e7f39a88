/*
 * Carries the four AnyEcho operations over GIOP from caller to servant and back. A proxy method
 * hands three callbacks to call, which computes the message size, sends the request and reads the
 * reply; in the server, dispatch recognises the operation by name, reads the arguments, calls the
 * servant's virtual method and writes the reply. Both sides must size, write and read the values
 * in the same order, a long before the Any. The nil object answers the operations with
 * BAD_OPERATION, and the factory object makes the proxies.
 */
#include "any_echo_stubs.h"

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

AnyEcho_proxyObjectFactory AnyEcho_proxyObjectFactory_instance;

// Proxy and dispatch use the same constants. Their array type matters too, as call takes the
// length from it: N is 8 for echoAny, counting the final null.
const char kEchoAny[] = "echoAny";
const char kEchoAfterLong[] = "echoAfterLong";
const char kPush[] = "push";
const char kPull[] = "pull";

// One request whose arguments are written by put (sized by size from the
// header's end) and whose reply body is read by get.
template <std::size_t N, class Size, class Put, class Get>
void call(AnyEcho* self, const char (&op)[N], Size size, Put put, Get get) {
  korvo::invoke(self, 1, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    // The size is counted on from the end of the header, because CDR alignment depends on the
    // position in the message. If the header ended at 46, a long would start at 48 and end at 52.
    const CORBA::ULong total = size(GIOP_C::RequestHeaderSize(rk.keysize(), N));
    giop.InitialiseRequest(rk.key(), rk.keysize(), op, N, total, 0);
    put(giop);
    switch (giop.ReceiveReply()) {
      case GIOP::NO_EXCEPTION:
        get(giop);
        giop.RequestCompleted();
        return korvo::attemptResult::done;
      case GIOP::USER_EXCEPTION:
        // No operation declares a user exception, so its body is not read and the caller gets
        // UNKNOWN.
        giop.RequestCompleted(1);
        throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
      case GIOP::LOCATION_FORWARD:
        korvo::followForward(self, giop);
        return korvo::attemptResult::forwarded;
      default:
        korvo::unexpectedSystemExceptionStatus(giop, "anyEchoSK", __LINE__);
    }
  });
}

}  // namespace

AnyEcho::AnyEcho() {
  PR_setobj(this);
  // A proxy gets its repository id through the korvoObject constructor instead.
  if (!is_proxy()) PR_IRRepositoryId(AnyEcho_IntfRepoID);
}

AnyEcho::~AnyEcho() = default;

AnyEcho_ptr AnyEcho::_duplicate(AnyEcho_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  CORBA::Object::_duplicate(obj);
  return obj;
}

AnyEcho_ptr AnyEcho::_narrow(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  void* p = obj->PR_getobj()->_realNarrow(AnyEcho_IntfRepoID);
  return p ? static_cast<AnyEcho_ptr>(p) : _nil();
}

AnyEcho_ptr AnyEcho::_nil() {
  // One shared nil object, made at the first call and kept until the process ends.
  static AnyEcho_ptr made = new _nil_AnyEcho;
  return made;
}

CORBA::Boolean AnyEcho::_0KV_is_a(const char* id) { return id && std::strcmp(id, AnyEcho_IntfRepoID) == 0; }

// The cast has to come before the conversion to void*: with virtual bases, the CORBA::Object part
// and the AnyEcho part can lie at different addresses, and whoever casts the result back must name
// the same class. A null id asks for the CORBA::Object part.
void* AnyEcho::_widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id) {
  if (is_cxx_type_id) return nullptr;
  if (!repoId) return static_cast<CORBA::Object*>(this);
  if (std::strcmp(repoId, AnyEcho_IntfRepoID) == 0) return static_cast<AnyEcho*>(this);
  return nullptr;
}

_proxy_AnyEcho::_proxy_AnyEcho(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                               CORBA::Boolean release)
    : korvoObject(AnyEcho_IntfRepoID, r, key, keysize, profiles, release) {
  korvo::objectIsReady(this);
}

_proxy_AnyEcho::~_proxy_AnyEcho() = default;

CORBA::Any* _proxy_AnyEcho::echoAny(const CORBA::Any& a) {
  std::unique_ptr<CORBA::Any> result;
  call(
      this, kEchoAny, [&](CORBA::ULong at) { return a.NP_alignedSize(at); }, [&](GIOP_C& g) { a >>= g; },
      [&](GIOP_C& g) {
        std::unique_ptr<CORBA::Any> r(new CORBA::Any);
        *r <<= g;
        // Reached only when the whole value has been read; if reading throws, r frees the
        // unfinished Any.
        result = std::move(r);
      });
  return result.release();
}

CORBA::Long _proxy_AnyEcho::echoAfterLong(CORBA::Long l, const CORBA::Any& a, CORBA::Any*& r) {
  CORBA::Long result = 0;
  std::unique_ptr<CORBA::Any> out;
  call(
      this, kEchoAfterLong, [&](CORBA::ULong at) { return a.NP_alignedSize(korvo::NP_alignedSize<CORBA::Long>(at)); },
      [&](GIOP_C& g) {
        l >>= g;
        a >>= g;
      },
      [&](GIOP_C& g) {
        std::unique_ptr<CORBA::Any> o(new CORBA::Any);
        result <<= g;
        *o <<= g;
        out = std::move(o);
      });
  // Set only after call has returned, so an exception leaves the caller's r unchanged.
  r = out.release();
  return result;
}

void _proxy_AnyEcho::push(const CORBA::Any& data) {
  call(
      this, kPush, [&](CORBA::ULong at) { return data.NP_alignedSize(at); }, [&](GIOP_C& g) { data >>= g; },
      [](GIOP_C&) {});
}

CORBA::Any* _proxy_AnyEcho::pull() {
  std::unique_ptr<CORBA::Any> result;
  call(
      this, kPull, [](CORBA::ULong at) { return at; }, [](GIOP_C&) {},
      [&](GIOP_C& g) {
        std::unique_ptr<CORBA::Any> r(new CORBA::Any);
        *r <<= g;
        result = std::move(r);
      });
  return result.release();
}

CORBA::Boolean _sk_AnyEcho::dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  if (!op) return 0;
  const bool echo = std::strcmp(op, kEchoAny) == 0, after = std::strcmp(op, kEchoAfterLong) == 0,
             pushed = std::strcmp(op, kPush) == 0, pulled = std::strcmp(op, kPull) == 0;
  if (!echo && !after && !pushed && !pulled) return 0;
  // All four operations answer, so a request that wants no reply is refused before any argument is
  // read.
  if (!response_expected) throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
  CORBA::Long l = 0;
  CORBA::Any a;
  if (after) l <<= s;
  if (!pulled) a <<= s;
  // Comes after the last argument has been read and before the servant runs.
  s.RequestReceived();
  if (pushed) {
    push(a);
    s.InitialiseReply(GIOP::NO_EXCEPTION, GIOP_S::ReplyHeaderSize());
    s.ReplyCompleted();
    return 1;
  }
  std::unique_ptr<CORBA::Any> r;
  CORBA::Long result = 0;
  if (after) {
    CORBA::Any* out = nullptr;
    result = echoAfterLong(l, a, out);
    // Takes ownership of the servant's new Any, so it is freed even if writing the reply throws.
    r.reset(out);
  } else {
    r.reset(echo ? echoAny(a) : pull());
  }
  CORBA::ULong size = GIOP_S::ReplyHeaderSize();
  if (after) size = korvo::NP_alignedSize<CORBA::Long>(size);
  size = r->NP_alignedSize(size);
  s.InitialiseReply(GIOP::NO_EXCEPTION, size);
  if (after) result >>= s;
  *r >>= s;
  s.ReplyCompleted();
  return 1;
}

_nil_AnyEcho::_nil_AnyEcho() : korvoObject(korvoObject::nilObjectManager()) { PR_setobj(nullptr); }

CORBA::Any* _nil_AnyEcho::echoAny(const CORBA::Any&) { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }
CORBA::Long _nil_AnyEcho::echoAfterLong(CORBA::Long, const CORBA::Any&, CORBA::Any*&) {
  throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
}
void _nil_AnyEcho::push(const CORBA::Any&) { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }
CORBA::Any* _nil_AnyEcho::pull() { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }

const char* AnyEcho_proxyObjectFactory::irRepoId() const { return AnyEcho_IntfRepoID; }

CORBA::Object* AnyEcho_proxyObjectFactory::newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                                          IOP::TaggedProfileList* profiles, CORBA::Boolean release) {
  return korvo::newProxy<_proxy_AnyEcho>(r, key, keysize, profiles, release);
}

CORBA::Boolean AnyEcho_proxyObjectFactory::is_a(const char* id) const { return AnyEcho::_0KV_is_a(id); }
