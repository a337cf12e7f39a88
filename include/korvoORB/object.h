// korvoObject: the runtime's half of every object, whether an implementation
// object this process offers (a local object) or a proxy for a remote one.
// It carries the identity (key, repository id, IOP profiles), the reference
// count and table link the object tables work on (object_table.h), the owning
// object manager of a local object, and for a proxy the rope requests go to.
// Generated classes derive from it through their interface class; the
// CORBA::Object part of the same object points back at it.
//
// Ownership: the object owns its repository ids, its profile list and a
// proxy's key block, and a proxy holds one reference on its rope. Objects
// live on the heap: the table operations destroy proxies and disposed local
// objects with delete once their last reference is gone.
//
// Locking: objectTableLock guards both tables, every table link, every
// reference count and a proxy's rope, key, key size and forwarded flag.
// While it is held a rope's reference count may be changed (which takes that
// rope's anchor lock); the anchor lock is never held while objectTableLock is
// taken. Requests work on the copy getRopeAndKey makes, which holds its own
// rope reference, so a forward or reset by another thread affects only later
// attempts. The existent and handler flags are atomic and may be set without
// the lock. The repository ids are replaced only while the object is not yet
// shared (PR_IRRepositoryId) and are read without a lock. The profile list
// is read without a lock too: a permanent forward publishes a new list
// atomically and keeps the lists it replaced until the object goes, so a
// pointer a reader took stays valid.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_OBJECT_H
#define KORVOORB_OBJECT_H

#include <atomic>
#include <memory>
#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/export.h"
#include "korvoORB/iop.h"
#include "korvoORB/object_key.h"
#include "korvoORB/rope.h"
#include "korvothread/korvothread.h"

class GIOP_S;
class korvoObjectManager;
class korvoRopeAndKey;

class KORVOORB_EXPORT korvoObject {
 public:
  // Flag bits as flags() reports them.
  static constexpr CORBA::ULong flagProxy = 0x01;
  static constexpr CORBA::ULong flagDisposed = 0x02;
  static constexpr CORBA::ULong flagExistent = 0x04;
  static constexpr CORBA::ULong flagForwarded = 0x08;
  static constexpr CORBA::ULong flagTransientHandler = 0x10;
  static constexpr CORBA::ULong flagCommFailureHandler = 0x20;
  static constexpr CORBA::ULong flagSystemExceptionHandler = 0x40;

  // A reference count other than 0 is a broken invariant (fatalException,
  // "object"). Drops a proxy's rope reference, frees the ids, the key block
  // and the profiles, and removes the object's exception handler record
  // when a handler flag is set.
  virtual ~korvoObject();
  // Answers an operation the skeleton did not know: the built-in operations
  // of every local object. True when handled, false for an unknown name. On a
  // proxy it is a broken invariant (fatalException, "object").
  virtual CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected);
  // The interface of this object named by repoId, or null: null names the
  // CORBA::Object part. The base answers null for everything; generated
  // classes override it.
  virtual void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0);

  korvoObject(const korvoObject&) = delete;
  korvoObject& operator=(const korvoObject&) = delete;

  // Sets the existent flag, so that no existence check precedes the next
  // invocation; returns this object.
  korvoObject* noExistentCheck();
  CORBA::Boolean is_proxy() const { return pd_proxy; }
  // Whether this is the core of a local-interface object (CORBA::LocalObject):
  // counted like any object, in no table, never marshalled.
  CORBA::Boolean is_localInterface() const { return pd_localInterface; }
  // The flag bits above, read without the lock.
  CORBA::ULong flags() const;

  // Read and written under objectTableLock.
  int getRefCount() const { return pd_refcount; }
  void setRefCount(int count) { pd_refcount = count; }

  // The most derived interface's repository id (never null) and its length
  // plus one.
  const char* NP_IRRepositoryId() const { return pd_repoId.get(); }
  CORBA::ULong NP_IRRepositoryIdSize() const { return pd_repoIdSize; }
  // The profiles naming this object: a local object's one per listening
  // endpoint, a proxy's as received. Null for a nil object.
  IOP::TaggedProfileList* iopProfiles() const { return pd_profiles.load(std::memory_order_acquire); }
  // A local object's manager (the nil manager for a nil object); null for a
  // proxy.
  korvoObjectManager* _objectManager() const { return pd_manager; }
  // The key octets and their number: a local object's 12-octet key (none for
  // a nil object), a proxy's key as its profiles or its last forward gave it.
  // For a proxy that others may forward meanwhile use getRopeAndKey instead.
  void getKey(unsigned char*& key, unsigned long& keysize);

  // Renames the object. A proxy keeps its first id as the pending id (the
  // interface a remote _is_a must still confirm) and clears the existent
  // flag; a local object may be renamed only while its reference count is 0
  // (else fatalException, "object"). Only while the object is not shared
  // with other threads. A null id is CORBA::BAD_PARAM(0, COMPLETED_NO).
  void PR_IRRepositoryId(const char* repoId);

  // rk gets the current rope (with rk's own reference) and key. A proxy's
  // pair is copied under objectTableLock and the result tells whether it
  // comes from a location forward. A local object's rope is its manager's
  // loop-back rope; the result is false. A nil object gives no rope and no
  // key.
  CORBA::Boolean getRopeAndKey(korvoRopeAndKey& rk) const;
  // Moves the object to rk's rope and key. keepProfiles true (a location
  // forward): the profiles stay and the forwarded flag is set. false: the
  // profiles are rebuilt to name the new address and the flag is cleared;
  // the caller is then the object's only user. A local object accepts only a
  // 12-octet key and only while its reference count is 0: otherwise
  // CORBA::BAD_PARAM(0, COMPLETED_NO). A proxy needs a rope
  // (CORBA::BAD_PARAM(0, COMPLETED_NO) without one).
  void setRopeAndKey(const korvoRopeAndKey& rk, CORBA::Boolean keepProfiles = 1);
  // A permanent forward (GIOP LOCATION_FORWARD_PERM): a proxy moves to rk
  // for good and takes a copy of profiles as its own, so that it is
  // marshalled with them and a failure does not send it back; the
  // forwarded flag is cleared. Past a few such moves the lists replaced are
  // no longer kept and the move is made as a plain forward. A local object
  // treats it as a plain forward.
  void setRopeAndKeyPermanently(const korvoRopeAndKey& rk, const IOP::TaggedProfileList& profiles);
  // The GIOP 1.2 addressing form the object's server asked for; later
  // requests use it.
  void addressing(CORBA::Short form) { pd_addressing.store(form, std::memory_order_relaxed); }
  // For a forwarded proxy: back to the rope and key its profiles give (the
  // loop-back rope and the object's key when they name an object of this
  // process); clears the forwarded and existent flags. Anything else is left
  // alone. Resolution failures pass on and leave the object as it was.
  void resetRopeAndKey();

  // Failover between a proxy's profiles (not while it is forwarded: a
  // forward replaces the target, a failover keeps it). PR_profileInUse is
  // the index of the profile the proxy's rope came from. PR_nextProfile
  // moves the proxy from profile from, which a call found unreachable, to
  // the next usable profile after it, wrapping to the first; true when the
  // proxy now uses another profile (also when another thread moved it
  // first), false when no other profile is usable. PR_useFirstProfile goes
  // back to the first usable profile. Both clear the existent flag when
  // they move, and leave the object as it was when resolution fails.
  CORBA::ULong PR_profileInUse() const;
  CORBA::Boolean PR_nextProfile(CORBA::ULong from);
  void PR_useFirstProfile();
  // For the reference's maker: the proxy's rope came from profile index.
  void PR_setProfileInUse(CORBA::ULong index);

  // The existence check before a proxy's invocation: nothing once the
  // existent flag is set.
  void assertObjectExistent();

  // The object's own call timeout (call_timeout.h): true and ms when one
  // was set, false when invocations use korvoORB::callTimeout.
  CORBA::Boolean callTimeout(CORBA::ULong& ms) const {
    const long long v = pd_callTimeout.load(std::memory_order_relaxed);
    if (v < 0) return 0;
    ms = static_cast<CORBA::ULong>(v);
    return 1;
  }
  void setCallTimeout(CORBA::ULong ms) { pd_callTimeout.store(ms, std::memory_order_relaxed); }
  // Whether the object is, or derives from, the interface repoId (false for
  // null). Local objects and proxies with nothing pending answer from their
  // own classes, which know "IDL:omg.org/CORBA/Object:1.0" too; a proxy with
  // a pending id asks the remote object.
  CORBA::Boolean _real_is_a(const char* repoId);
  // The interface repoId of this object with one more reference, or, for a
  // proxy whose remote object is such an interface, of a new proxy made for
  // it; null when neither.
  void* _realNarrow(const char* repoId);

  // The handlers installed for this object alone. The getters give the
  // handler and its cookie, or null when the flag of that class is clear;
  // the setters (handler first, cookie second) install one and set the flag.
  void* _transientExceptionHandler(void*& cookie);
  void _transientExceptionHandler(void* handler, void* cookie);
  void* _commFailureExceptionHandler(void*& cookie);
  void _commFailureExceptionHandler(void* handler, void* cookie);
  void* _systemExceptionHandler(void*& cookie);
  void _systemExceptionHandler(void* handler, void* cookie);

  // The manager of nil objects, whose operations are broken invariants.
  static korvoObjectManager* nilObjectManager();

  // Creates the tables; called once at ORB start-up. Later calls do nothing.
  static void globalInit();

  // korvoORB::hash_table_size bucket heads, each a list of local objects
  // through their table link, newest first. Null until globalInit.
  static korvoObject** localObjectTable;
  // Every ready proxy, newest first, through the table link.
  static korvoObject* proxyObjectTable;
  // The lock of both tables. Made on first use and never destroyed: detached
  // worker threads may release objects while the process's static
  // destructors run.
  static korvo_mutex& objectTableLock();

 protected:
  // A local object owned by m (null: the root manager, CORBA::OBJ_ADAPTER(0,
  // COMPLETED_NO) while there is none) with a fresh key and one profile per
  // endpoint of the manager's incoming factories; existent. With the nil
  // manager: a nil object, no key and no profiles. Reference count 0, in no
  // table. It is also the default constructor, so that an implementation
  // class derived from a skeleton, which constructs this virtual base itself,
  // needs to name it only to choose another manager.
  explicit korvoObject(korvoObjectManager* m = nullptr);
  // A proxy of type repoId reached through r, whose reference it takes over
  // in every outcome. release true: it adopts key (a new[] block) and
  // profiles in every outcome; false: it copies both. A null id, rope or
  // profile list is CORBA::BAD_PARAM(0, COMPLETED_NO), a failed allocation
  // CORBA::NO_MEMORY(0, COMPLETED_NO). Reference count 0, in no table.
  korvoObject(const char* repoId, Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
              IOP::TaggedProfileList* profiles, CORBA::Boolean release);
  // The core of a local-interface object: no key, no profiles, owned by the
  // nil manager. korvo::objectIsReady gives it its first reference without
  // entering it in a table, and the release of its last reference destroys
  // it; no request ever reaches it.
  struct localInterfaceTag {};
  explicit korvoObject(localInterfaceTag);
  // Makes list the object's profiles; the caller holds objectTableLock or
  // is the only user. A local object's maker may set, before the object is
  // ready, profiles naming other servers that serve the same key.
  void PR_setProfiles(std::unique_ptr<IOP::TaggedProfileList> list);

 private:
  // The table operations (object_table.h) are built on this class.
  friend class korvoObjectTable;

  // The remote half of _real_is_a for a proxy with a pending id.
  CORBA::Boolean PR_remoteIsA(const char* repoId);
  // Drops the record of this object's own exception handlers.
  void PR_removeExceptionHandlers();
  void PR_setFlag(CORBA::ULong bit) { pd_flags.fetch_or(bit, std::memory_order_acq_rel); }
  void PR_clearFlag(CORBA::ULong bit) { pd_flags.fetch_and(~bit, std::memory_order_acq_rel); }
  CORBA::Boolean PR_hasFlag(CORBA::ULong bit) const {
    return (pd_flags.load(std::memory_order_acquire) & bit) != 0;
  }
  // A fresh profile list for a local object's key from its manager.
  std::unique_ptr<IOP::TaggedProfileList> PR_localProfiles(const CORBA::Octet* key) const;
  // The proxy's profiles resolved from index from: the rope (a local
  // object's loop-back rope when the profile names this process), the key
  // and the profile's index.
  void PR_resolveFrom(CORBA::ULong from, Rope_var& rope, std::unique_ptr<CORBA::Octet[]>& key,
                      CORBA::ULong& keysize, CORBA::ULong& chosen) const;
  // Under objectTableLock: takes rope and key from profile chosen as the
  // proxy's own, clearing the existent flag.
  void PR_adoptProfile(Rope* rope, std::unique_ptr<CORBA::Octet[]>& key, CORBA::ULong keysize, CORBA::ULong chosen);

  korvoObjectKey pd_localKey;                  // a local object's key
  std::unique_ptr<CORBA::Octet[]> pd_proxyKey;  // a proxy's key block
  CORBA::ULong pd_keysize;
  CORBA::ULong pd_proxyKeyCapacity;
  std::unique_ptr<char[]> pd_repoId;
  CORBA::ULong pd_repoIdSize;
  std::unique_ptr<char[]> pd_pendingRepoId;
  korvoObjectManager* pd_manager;  // a local object's owner
  Rope_var pd_rope;                // a proxy's rope, one reference
  int pd_refcount;
  korvoObject* pd_next;  // table link
  // Separate fields rather than bits of one word, so that a flag written
  // without the table lock never shares a memory location with these.
  CORBA::Boolean pd_proxy;
  CORBA::Boolean pd_disposed;  // destroy at the last release
  CORBA::Boolean pd_localInterface = 0;
  std::atomic<CORBA::ULong> pd_flags;  // existent, forwarded, handler bits
  std::atomic<long long> pd_callTimeout{-1};  // milliseconds; -1: none of its own
  CORBA::ULong pd_profileIndex = 0;  // a proxy's profile in use; under objectTableLock
  std::unique_ptr<IOP::TaggedProfileList> pd_iopprofile;
  std::atomic<IOP::TaggedProfileList*> pd_profiles{nullptr};  // pd_iopprofile, for readers
  // Lists replaced by permanent forwards, kept for readers still using them.
  std::vector<std::unique_ptr<IOP::TaggedProfileList>> pd_replacedProfiles;
  CORBA::Octet pd_giopMinor = 0;  // the IIOP version of the current address
  korvo::codeSetChoice pd_codeSets;  // what the current address's code sets give
  std::atomic<CORBA::Short> pd_addressing{0};
};

#endif  // KORVOORB_OBJECT_H
