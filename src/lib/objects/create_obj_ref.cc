#include "korvoORB/create_obj_ref.h"

#include <memory>
#include <new>

#include "korvoORB/anonymous_object.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "korvoORB/proxy_factory.h"
#include "objects/profile_to_rope.h"

namespace {

// Releases the reference unless it is handed on.
struct referenceHolder {
  korvoObject* obj;
  ~referenceHolder() {
    if (obj) korvo::objectRelease(obj);
  }
  korvoObject* release() {
    korvoObject* o = obj;
    obj = nullptr;
    return o;
  }
};

CORBA::Object* newAnonymous(const char* repoId, Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                            IOP::TaggedProfileList* profiles) {
  // Storage first: what the proxy is handed is freed here if there is none.
  void* storage = ::operator new(sizeof(AnonymousObject), std::nothrow);
  if (!storage) {
    r->decrRefCount();
    delete[] key;
    delete profiles;
    throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  }
  try {
    return new (storage) AnonymousObject(repoId, r, key, keysize, profiles, 1);
  } catch (...) {
    ::operator delete(storage);
    throw;
  }
}

}  // namespace

namespace korvo {

korvoObject* createObjRef(const char* mostDerived, const char* target, IOP::TaggedProfileList* profiles,
                          CORBA::Boolean release) {
  std::unique_ptr<IOP::TaggedProfileList> owned(release ? profiles : nullptr);
  if (!mostDerived) mostDerived = "";

  proxyObjectFactory* factory = findProxyFactory(mostDerived);
  if (factory && target && !factory->is_a(target)) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);

  CORBA::Octet* rawKey = nullptr;
  std::size_t keysize = 0;
  Rope_var rope;
  CORBA::ULong chosen = 0;
  korvoObject* local = korvo::iopProfilesToRope(profiles, rawKey, keysize, rope, 0, &chosen, unknownLocalKey::connect);
  std::unique_ptr<CORBA::Octet[]> key(rawKey);

  if (local) {
    referenceHolder held{local};
    if (target && !local->_real_is_a(target)) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
    return held.release();
  }

  if (keysize > 0xffffffffu) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  if (!owned) {
    try {
      owned.reset(new IOP::TaggedProfileList(*profiles));
    } catch (const std::bad_alloc&) {
      throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
    }
  }

  proxyObjectFactory* maker = factory;
  if (!maker && target) {
    maker = findProxyFactory(target);
    if (!maker) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  }

  // The proxy takes over a rope reference of its own, the key block and the
  // list, in every outcome.
  Rope* r = rope;
  r->incrRefCount();
  const CORBA::ULong ks = static_cast<CORBA::ULong>(keysize);
  if (!maker) {
    korvoObject* anonymous = newAnonymous(mostDerived, r, key.release(), ks, owned.release())->PR_getobj();
    anonymous->PR_setProfileInUse(chosen);
    return anonymous;
  }

  CORBA::Object* proxy = maker->newProxyObject(r, key.release(), ks, owned.release(), 1);
  referenceHolder held{proxy->PR_getobj()};
  held.obj->PR_setProfileInUse(chosen);
  // Made for the target type only: the target becomes the pending id, to be
  // confirmed by the remote object at the first invocation.
  if (maker != factory) held.obj->PR_IRRepositoryId(mostDerived);
  return held.release();
}

}  // namespace korvo
