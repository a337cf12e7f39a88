// The pseudo-operations of CORBA::Object: they work on the object core and,
// for _non_existent of a proxy, talk to the remote object.
#include <cstdint>
#include <cstring>

#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/invocation.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/rope_and_key.h"

namespace CORBA {

Boolean Object::_is_a(const char* repoId) {
  // This test comes first because the nil branch reads repoId[0].
  if (!repoId) return 0;
  if (NP_is_nil()) return repoId[0] == '\0';
  return pd_obj->_real_is_a(repoId);
}

// Nil and local objects are answered without a call; only a proxy sends a request to the remote
// object.
Boolean Object::_non_existent() {
  if (NP_is_nil()) return 1;
  if (!pd_obj->is_proxy()) return 0;
  static const char opname[] = "_non_existent";
  Boolean result = 0;
  korvoObject* core = pd_obj;
  korvo::invoke(core, 0, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    try {
      // sizeof counts the terminating null, which GIOP includes in an operation name's length: 13
      // characters give 14.
      const ULong size = GIOP_C::RequestHeaderSize(rk.keysize(), sizeof(opname));
      giop.InitialiseRequest(rk.key(), rk.keysize(), opname, sizeof(opname), size, 0);
      switch (giop.ReceiveReply()) {
        case GIOP::NO_EXCEPTION:
          result <<= giop;
          giop.RequestCompleted();
          return korvo::attemptResult::done;
        case GIOP::USER_EXCEPTION:
          giop.RequestCompleted(1);
          // The operation declares no user exceptions, so there is no type to decode one into.
          throw UNKNOWN(0, COMPLETED_MAYBE);
        case GIOP::LOCATION_FORWARD:
          korvo::followForward(core, giop);
          return korvo::attemptResult::forwarded;
        default:
          korvo::unexpectedSystemExceptionStatus(giop, "corbaObject", __LINE__);
      }
    } catch (const OBJECT_NOT_EXIST&) {
      // Caught inside the attempt, so that this exception becomes the answer and does not reach
      // korvo::invoke as a failure. Other exceptions pass through.
      result = 1;
      return korvo::attemptResult::done;
    }
  });
  return result;
}

namespace {

// A borrowed view of key octets; it neither copies nor frees them.
struct keyView {
  const Octet* key;
  unsigned long size;
};

}  // namespace

Boolean Object::_is_equivalent(Object_ptr other) {
  // Nil is equivalent only to nil, and both nil cases are settled before either core is touched.
  if (CORBA::is_nil(other)) return NP_is_nil();
  if (NP_is_nil()) return 0;
  korvoObject* a = pd_obj;
  korvoObject* b = other->pd_obj;
  if (a == b) return 1;

  // Proxies are read through getRopeAndKey (a forward may move them
  // meanwhile); a local object's key never changes once it is shared.
  korvoRopeAndKey rka, rkb;
  keyView ka{}, kb{};
  unsigned char* raw = nullptr;
  if (a->is_proxy()) {
    a->getRopeAndKey(rka);
    ka = {rka.key(), rka.keysize()};
  } else {
    a->getKey(raw, ka.size);
    ka.key = raw;
  }
  if (b->is_proxy()) {
    b->getRopeAndKey(rkb);
    kb = {rkb.key(), rkb.keysize()};
  } else {
    b->getKey(raw, kb.size);
    kb.key = raw;
  }
  // Sizes are compared first so that memcmp stays within both keys; empty keys skip it, as their
  // pointers may be null.
  if (ka.size != kb.size || (ka.size && std::memcmp(ka.key, kb.key, ka.size) != 0)) return 0;

  // A key identifies an object only within one address space, so two proxies must also share a
  // rope. A result of 0 therefore does not prove that the objects differ.
  if (a->is_proxy() && b->is_proxy()) return rka.rope() == rkb.rope();
  if (!a->is_proxy() && !b->is_proxy()) return 1;
  // One of each kind: they match only if the proxy's rope is the one by which the local object's
  // manager reaches its own process.
  korvoObject* local = a->is_proxy() ? b : a;
  Rope* proxyRope = a->is_proxy() ? rka.rope() : rkb.rope();
  try {
    return proxyRope && local->_objectManager()->loopBackRope() == proxyRope;
  } catch (const SystemException&) {
    // A manager without a loop-back rope cannot be what the proxy reaches.
    return 0;
  }
}

ULong Object::_hash(ULong maximum) {
  // A maximum of 0 must return here, since the final step divides by it.
  if (NP_is_nil() || maximum == 0) return 0;
  korvoRopeAndKey rk;
  const Octet* k = nullptr;
  unsigned long n = 0;
  unsigned char* raw = nullptr;
  if (pd_obj->is_proxy()) {
    pd_obj->getRopeAndKey(rk);
    k = rk.key();
    n = rk.keysize();
  } else {
    pd_obj->getKey(raw, n);
    k = raw;
  }
  // Each octet counts as a signed 8-bit value, sign-extended.
  auto at = [k](unsigned long i) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(k[i]))); };
  std::uint32_t h = 0;
  unsigned long i = 0;
  // Adds up big-endian groups of four. The strict comparison leaves the last one to four octets of
  // a non-empty key to the loop below: a key of 4 octets forms no group, one of 5 forms one.
  while (i + 4 < n) {
    h += (at(i) << 24) + (at(i + 1) << 16) + (at(i + 2) << 8) + at(i + 3);
    i += 4;
  }
  std::uint32_t r = 0;
  for (; i < n; ++i) r = r * 257u + at(i);
  // The result lies in 0 to maximum - 1. Octets 1, 2, 3, 4, 5 give h = 0x01020304 = 16909060 and r
  // = 5; with a maximum of 100 the hash is 65.
  return static_cast<ULong>((h + r) % maximum);
}

ImplementationDef_ptr Object::_get_implementation() {
  throw korvoORB::fatalException("corbaObject", __LINE__,
                                 "CORBA::Object::_get_implementation() has not been implemeted yet.");
}

InterfaceDef_ptr Object::_get_interface() {
  throw korvoORB::fatalException("corbaObject", __LINE__,
                                 "CORBA::Object::_get_interface() has not been implemeted yet.");
}

}  // namespace CORBA
