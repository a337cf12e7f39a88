#include "korvoORB/object.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "korvoORB/corba_object.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/giop.h"
#include "korvoORB/log.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope_and_key.h"
#include "objects/profile_to_rope.h"
#include "objects/reference_code_sets.h"
#include "transport/endpoint.h"
#include "transport/rope_factory.h"

namespace {

// A heap copy of id and its length plus one.
std::unique_ptr<char[]> copyId(const char* id, CORBA::ULong& size) {
  const std::size_t n = std::strlen(id) + 1;
  if (n > 0xffffffffu) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  std::unique_ptr<char[]> copy(new (std::nothrow) char[n]);
  if (!copy) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  std::memcpy(copy.get(), id, n);
  size = static_cast<CORBA::ULong>(n);
  return copy;
}

std::unique_ptr<IOP::TaggedProfileList> copyProfiles(const IOP::TaggedProfileList& l) {
  try {
    std::unique_ptr<IOP::TaggedProfileList> copy(new IOP::TaggedProfileList(l));
    return copy;
  } catch (const std::bad_alloc&) {
    throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  }
}

// A new key block of n octets (at least one, so that an empty key still has
// an address) holding a copy of k.
std::unique_ptr<CORBA::Octet[]> copyKey(const CORBA::Octet* k, std::size_t n) {
  std::unique_ptr<CORBA::Octet[]> block(new (std::nothrow) CORBA::Octet[n ? n : 1]);
  if (!block) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  if (n) std::memcpy(block.get(), k, n);
  return block;
}

// A proxy's profile list naming the remote endpoint of r with key k: made by
// the type of the first outgoing factory that knows that endpoint.
std::unique_ptr<IOP::TaggedProfileList> profilesForRope(Rope* r, const CORBA::Octet* k, std::size_t n,
                                                        CORBA::Octet iiopMinor) {
  Endpoint_var endpoint;
  Endpoint* e = nullptr;
  if (!r->remoteEndpoint(e) || !e) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  endpoint = e;
  ropeFactory_iterator it(outgoingRopeFactories);
  while (ropeFactory* f = it()) {
    if (!f->hasRemoteEndpoint(endpoint)) continue;
    std::unique_ptr<IOP::TaggedProfileList> list(new (std::nothrow) IOP::TaggedProfileList);
    if (!list) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
    list->length(1);
    f->factoryType()->encodeProfile(endpoint, k, n, (*list)[0], iiopMinor);
    return list;
  }
  // A rope no outgoing factory owns cannot be written into a profile.
  throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
}

// The IIOP minor version of the first IIOP profile of list, the one a
// reference is resolved through; 0 when there is none.
CORBA::Octet iiopMinorOf(const IOP::TaggedProfileList* list, CORBA::ULong from = 0) {
  if (!list) return 0;
  for (CORBA::ULong i = from; i < list->length(); ++i) {
    const IOP::TaggedProfile& p = (*list)[i];
    if (p.tag != IOP::TAG_INTERNET_IOP) continue;
    // Body: byte order, major, minor.
    if (p.profile_data.length() < 3 || p.profile_data[1] != 1) return 0;
    return p.profile_data[2];
  }
  return 0;
}

// Permanent forwards whose replaced profile lists a proxy keeps.
constexpr std::size_t kMaxReplacedProfiles = 8;

[[noreturn]] void destructorCheckFailed(int line, const char* condition) {
  // Nothing may be thrown from a destructor: the broken invariant ends the
  // process.
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "object: assertion failed at line " << line << ": " << condition << "\n";
    korvoORB::log.flush();
  }
  std::abort();
}

}  // namespace

korvoObject::korvoObject(korvoObjectManager* m)
    : pd_localKey(korvoORB::nullkey()),
      pd_keysize(0),
      pd_proxyKeyCapacity(0),
      pd_repoIdSize(0),
      pd_manager(m),
      pd_refcount(0),
      pd_next(nullptr),
      pd_proxy(0),
      pd_disposed(0),
      pd_flags(flagExistent) {
  pd_repoId = copyId("", pd_repoIdSize);
  if (m == nilObjectManager()) return;
  if (!m) pd_manager = korvoObjectManager::root(0);
  korvoORB::generateNewKey(pd_localKey);
  pd_keysize = korvoObjectKey::size;
  PR_setProfiles(PR_localProfiles(pd_localKey.octets()));
  pd_giopMinor = GIOP_Basetypes::MessageHeader::maxMinor;
  pd_codeSets = korvo::ownCodeSets();
}

korvoObject::korvoObject(localInterfaceTag) : korvoObject(nilObjectManager()) { pd_localInterface = 1; }

korvoObject::korvoObject(const char* repoId, Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                         IOP::TaggedProfileList* profiles, CORBA::Boolean release)
    : pd_localKey(korvoORB::nullkey()),
      pd_keysize(0),
      pd_proxyKeyCapacity(0),
      pd_repoIdSize(0),
      pd_manager(nullptr),
      pd_rope(r),
      pd_refcount(0),
      pd_next(nullptr),
      pd_proxy(1),
      pd_disposed(0),
      pd_flags(0) {
  // Whatever fails below, what was handed over is freed exactly once.
  std::unique_ptr<CORBA::Octet[]> adoptedKey(release ? key : nullptr);
  std::unique_ptr<IOP::TaggedProfileList> adoptedProfiles(release ? profiles : nullptr);
  if (!repoId || !r || !profiles || (!key && keysize)) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  pd_repoId = copyId(repoId, pd_repoIdSize);
  if (release) {
    pd_proxyKey = std::move(adoptedKey);
    PR_setProfiles(std::move(adoptedProfiles));
  } else {
    pd_proxyKey = copyKey(key, keysize);
    PR_setProfiles(copyProfiles(*profiles));
  }
  pd_giopMinor = iiopMinorOf(pd_iopprofile.get());
  pd_codeSets = korvo::referenceCodeSets(pd_iopprofile.get(), 0);
  pd_keysize = keysize;
  pd_proxyKeyCapacity = keysize;
}

korvoObject::~korvoObject() {
  if (pd_refcount != 0) destructorCheckFailed(__LINE__, "pd_refcount == 0");
  if (pd_flags.load(std::memory_order_acquire) &
      (flagTransientHandler | flagCommFailureHandler | flagSystemExceptionHandler))
    PR_removeExceptionHandlers();
}

// The base itself widens to no interface, so _real_is_a has to compare with CORBA::Object's id
// separately.
void* korvoObject::_widenFromTheMostDerivedIntf(const char*, CORBA::Boolean) { return nullptr; }

korvoObject* korvoObject::noExistentCheck() {
  PR_setFlag(flagExistent);
  return this;
}

CORBA::ULong korvoObject::flags() const {
  CORBA::ULong f = pd_flags.load(std::memory_order_acquire);
  if (pd_proxy) f |= flagProxy;
  korvo_mutex_lock guard(objectTableLock());
  if (pd_disposed) f |= flagDisposed;
  return f;
}

void korvoObject::getKey(unsigned char*& key, unsigned long& keysize) {
  // Points into the object and is not a copy, so the caller must not free it.
  key = pd_proxy ? pd_proxyKey.get() : pd_localKey.octets();
  keysize = pd_keysize;
}

void korvoObject::PR_setProfiles(std::unique_ptr<IOP::TaggedProfileList> list) {
  pd_iopprofile = std::move(list);
  pd_profiles.store(pd_iopprofile.get(), std::memory_order_release);
}

// The key is a parameter because setRopeAndKey builds the list for a key that is not installed
// yet. Without incoming factories the list is returned empty.
std::unique_ptr<IOP::TaggedProfileList> korvoObject::PR_localProfiles(const CORBA::Octet* key) const {
  std::unique_ptr<IOP::TaggedProfileList> list(new (std::nothrow) IOP::TaggedProfileList);
  if (!list) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  if (ropeFactoryList* incoming = pd_manager->incomingFactories()) {
    ropeFactory_iterator it(incoming);
    while (ropeFactory* f = it()) {
      if (auto* in = dynamic_cast<incomingRopeFactory*>(f))
        in->addIncomingProfiles(key, korvoObjectKey::size, list.get());
    }
  }
  return list;
}

void korvoObject::PR_IRRepositoryId(const char* repoId) {
  if (!repoId) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  CORBA::ULong size = 0;
  std::unique_ptr<char[]> id = copyId(repoId, size);
  if (pd_proxy) {
    if (!pd_pendingRepoId) pd_pendingRepoId = std::move(pd_repoId);
    PR_clearFlag(flagExistent);
  } else {
    int count;
    {
      korvo_mutex_lock guard(objectTableLock());
      count = pd_refcount;
    }
    if (count != 0)
      throw korvoORB::fatalException("object", 341,
                                     "korvoObject::PR_IRRepositoryId()- tried to set IR Id for an activated object");
  }
  pd_repoId = std::move(id);
  pd_repoIdSize = size;
}

CORBA::Boolean korvoObject::getRopeAndKey(korvoRopeAndKey& rk) const {
  if (!pd_proxy) {
    if (pd_keysize == 0) {
      rk.rope(nullptr);
      rk.key(nullptr, 0);
      return 0;
    }
    // The manager keeps its loop-back rope alive; it is asked outside the
    // table lock because it takes the adapter's lock.
    Rope* loopBack = pd_manager->loopBackRope();
    korvo_mutex_lock guard(objectTableLock());
    rk.key(pd_localKey.octets(), pd_keysize);
    rk.rope(loopBack);
    rk.giopMinor(pd_giopMinor);
    rk.codeSets(pd_codeSets);
    return 0;
  }
  korvo_mutex_lock guard(objectTableLock());
  rk.key(pd_proxyKey.get(), pd_keysize);
  rk.rope(pd_rope);
  rk.giopMinor(pd_giopMinor);
  rk.codeSets(pd_codeSets);
  rk.addressing(pd_addressing.load(std::memory_order_relaxed));
  return PR_hasFlag(flagForwarded);
}

void korvoObject::setRopeAndKey(const korvoRopeAndKey& rk, CORBA::Boolean keepProfiles) {
  if (!pd_proxy) {
    if (rk.keysize() != korvoObjectKey::size || pd_keysize == 0) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    std::unique_ptr<IOP::TaggedProfileList> profiles;
    if (!keepProfiles) profiles = PR_localProfiles(rk.key());
    {
      korvo_mutex_lock guard(objectTableLock());
      if (pd_refcount == 0) {
        std::memcpy(pd_localKey.octets(), rk.key(), korvoObjectKey::size);
        if (keepProfiles) {
          PR_setFlag(flagForwarded);
        } else {
          PR_setProfiles(std::move(profiles));
          PR_clearFlag(flagForwarded);
        }
        return;
      }
    }
    throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  }

  Rope* r = rk.rope();
  if (!r) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  std::unique_ptr<IOP::TaggedProfileList> profiles;
  if (!keepProfiles) profiles = profilesForRope(r, rk.key(), rk.keysize(), rk.giopMinor());
  // Made before the lock is taken and used only if the key does not fit.
  std::unique_ptr<CORBA::Octet[]> block = copyKey(rk.key(), rk.keysize());
  korvo_mutex_lock guard(objectTableLock());
  if (static_cast<Rope*>(pd_rope) != r) {
    r->incrRefCount();
    pd_rope = r;
  }
  if (rk.keysize() > pd_proxyKeyCapacity || !pd_proxyKey) {
    pd_proxyKey.swap(block);
    pd_proxyKeyCapacity = rk.keysize();
  } else if (rk.keysize()) {
    std::memcpy(pd_proxyKey.get(), rk.key(), rk.keysize());
  }
  pd_keysize = rk.keysize();
  pd_giopMinor = rk.giopMinor();
  pd_codeSets = rk.codeSets();
  if (keepProfiles) {
    PR_setFlag(flagForwarded);
  } else {
    PR_setProfiles(std::move(profiles));
    pd_profileIndex = 0;
    PR_clearFlag(flagForwarded);
  }
}

void korvoObject::setRopeAndKeyPermanently(const korvoRopeAndKey& rk, const IOP::TaggedProfileList& profiles) {
  if (!pd_proxy) {
    setRopeAndKey(rk, 1);
    return;
  }
  bool full;
  {
    korvo_mutex_lock guard(objectTableLock());
    full = pd_replacedProfiles.size() >= kMaxReplacedProfiles;
  }
  if (full) {
    setRopeAndKey(rk, 1);
    return;
  }
  Rope* r = rk.rope();
  if (!r) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  std::unique_ptr<IOP::TaggedProfileList> copy = copyProfiles(profiles);
  std::unique_ptr<CORBA::Octet[]> block = copyKey(rk.key(), rk.keysize());
  korvo_mutex_lock guard(objectTableLock());
  if (static_cast<Rope*>(pd_rope) != r) {
    r->incrRefCount();
    pd_rope = r;
  }
  pd_proxyKey.swap(block);
  pd_proxyKeyCapacity = rk.keysize();
  pd_keysize = rk.keysize();
  pd_giopMinor = rk.giopMinor();
  pd_codeSets = rk.codeSets();
  // The list replaced stays: a reader may be marshalling it now.
  pd_replacedProfiles.push_back(std::move(pd_iopprofile));
  PR_setProfiles(std::move(copy));
  pd_profileIndex = 0;
  PR_clearFlag(flagForwarded);
}

void korvoObject::PR_resolveFrom(CORBA::ULong from, Rope_var& rope, std::unique_ptr<CORBA::Octet[]>& key,
                                 CORBA::ULong& keysize, CORBA::ULong& chosen) const {
  // The profiles are resolved without the table lock: resolution takes the
  // factories' anchor locks and may look objects up.
  CORBA::Octet* rawKey = nullptr;
  std::size_t size = 0;
  korvoObject* local = korvo::iopProfilesToRope(iopProfiles(), rawKey, size, rope, from, &chosen);
  key.reset(rawKey);
  if (local) {
    struct releaser {
      korvoObject* obj;
      ~releaser() { korvo::objectRelease(obj); }
    } drop{local};
    Rope* loopBack = local->_objectManager()->loopBackRope();
    if (!loopBack) throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO);
    loopBack->incrRefCount();
    rope = loopBack;
  }
  if (size > 0xffffffffu) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  keysize = static_cast<CORBA::ULong>(size);
}

void korvoObject::PR_adoptProfile(Rope* r, std::unique_ptr<CORBA::Octet[]>& key, CORBA::ULong keysize,
                                  CORBA::ULong chosen) {
  if (static_cast<Rope*>(pd_rope) != r) {
    r->incrRefCount();
    pd_rope = r;
  }
  pd_proxyKey = std::move(key);
  pd_keysize = keysize;
  pd_proxyKeyCapacity = pd_keysize;
  pd_profileIndex = chosen;
  pd_giopMinor = iiopMinorOf(pd_iopprofile.get(), chosen);
  pd_codeSets = korvo::referenceCodeSets(pd_iopprofile.get(), chosen);
  PR_clearFlag(flagExistent);
}

void korvoObject::resetRopeAndKey() {
  if (!pd_proxy || !PR_hasFlag(flagForwarded)) return;
  Rope_var rope;
  std::unique_ptr<CORBA::Octet[]> key;
  CORBA::ULong keysize = 0, chosen = 0;
  PR_resolveFrom(0, rope, key, keysize, chosen);

  korvo_mutex_lock guard(objectTableLock());
  // Another thread may have reset the object meanwhile.
  if (!PR_hasFlag(flagForwarded)) return;
  PR_adoptProfile(rope, key, keysize, chosen);
  PR_clearFlag(flagForwarded);
}

CORBA::ULong korvoObject::PR_profileInUse() const {
  korvo_mutex_lock guard(objectTableLock());
  return pd_profileIndex;
}

void korvoObject::PR_setProfileInUse(CORBA::ULong index) {
  korvo_mutex_lock guard(objectTableLock());
  pd_profileIndex = index;
}

CORBA::Boolean korvoObject::PR_nextProfile(CORBA::ULong from) {
  const IOP::TaggedProfileList* profiles = iopProfiles();
  if (!pd_proxy || PR_hasFlag(flagForwarded) || !profiles || profiles->length() < 2) return 0;
  Rope_var rope;
  std::unique_ptr<CORBA::Octet[]> key;
  CORBA::ULong keysize = 0, chosen = from;
  // The profiles after from, then from the first again; from itself means
  // no other one is usable.
  for (const CORBA::ULong start : {from + 1, CORBA::ULong(0)}) {
    if (start >= profiles->length()) continue;
    try {
      PR_resolveFrom(start, rope, key, keysize, chosen);
      break;
    } catch (const CORBA::SystemException&) {
      chosen = from;  // none usable from start on
    }
  }
  if (chosen == from) return 0;
  korvo_mutex_lock guard(objectTableLock());
  // A forward, or a permanent one that replaced the profiles, came first.
  if (PR_hasFlag(flagForwarded) || pd_iopprofile.get() != profiles) return 0;
  // Another call failed over first: the proxy has moved on already.
  if (pd_profileIndex != from) return 1;
  PR_adoptProfile(rope, key, keysize, chosen);
  return 1;
}

void korvoObject::PR_useFirstProfile() {
  const IOP::TaggedProfileList* profiles = iopProfiles();
  if (!pd_proxy || PR_hasFlag(flagForwarded) || !profiles || profiles->length() < 2) return;
  Rope_var rope;
  std::unique_ptr<CORBA::Octet[]> key;
  CORBA::ULong keysize = 0, chosen = 0;
  try {
    PR_resolveFrom(0, rope, key, keysize, chosen);
  } catch (const CORBA::SystemException&) {
    return;  // the proxy stays where it is
  }
  korvo_mutex_lock guard(objectTableLock());
  if (PR_hasFlag(flagForwarded) || pd_iopprofile.get() != profiles || pd_profileIndex == chosen) return;
  PR_adoptProfile(rope, key, keysize, chosen);
}

CORBA::Boolean korvoObject::_real_is_a(const char* repoId) {
  if (!repoId) return 0;
  // Without a replaced id the proxy's own interface settles the answer, and PR_remoteIsA is not
  // called.
  if (!pd_proxy || !pd_pendingRepoId)
    return _widenFromTheMostDerivedIntf(repoId) != nullptr || std::strcmp(repoId, CORBA::Object::repositoryID) == 0;
  return PR_remoteIsA(repoId);
}

void* korvoObject::_realNarrow(const char* repoId) {
  if (void* p = _widenFromTheMostDerivedIntf(repoId)) {
    korvo::objectDuplicate(this);
    return p;
  }
  if (!pd_proxy || !_real_is_a(repoId)) return nullptr;
  try {
    korvoObject* obj = korvo::createObjRef(NP_IRRepositoryId(), repoId, iopProfiles(), 0);
    void* p = obj->_widenFromTheMostDerivedIntf(repoId);
    if (!p) korvo::objectRelease(obj);
    return p;
  } catch (const CORBA::Exception&) {
    return nullptr;
  }
}
