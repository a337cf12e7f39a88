#include "korvoORB/object_table.h"

#include <climits>
#include <new>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"

korvoObject** korvoObject::localObjectTable = nullptr;
korvoObject* korvoObject::proxyObjectTable = nullptr;
korvo_mutex& korvoObject::objectTableLock() {
  static korvo_mutex* const lock = new korvo_mutex;
  return *lock;
}

namespace {

// Bucket count of the local table, fixed when the table is created, so that a
// later change of korvoORB::hash_table_size cannot send a lookup past the end
// of the array. Guarded by objectTableLock.
CORBA::ULong tableBuckets = 0;

// What an operation found out under the lock and has to do once the lock is
// released: throw, warn, or destroy the object.
enum class Outcome { done, badParam, invObjref, noMoreRefs, notExist, overRelease, destroy, lostObject };

[[noreturn]] void raise(Outcome o) {
  switch (o) {
    case Outcome::badParam:
      throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    case Outcome::invObjref:
      throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO);
    case Outcome::noMoreRefs:
      throw CORBA::IMP_LIMIT(0, CORBA::COMPLETED_NO);
    case Outcome::notExist:
      throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
    default:
      throw korvoORB::fatalException("objectTable", __LINE__,
                                     "korvoObject table operation: a referenced object is missing from its table");
  }
}

}  // namespace

// The table operations proper, with access to the objects' table fields. Every
// function here is entered with objectTableLock held.
class korvoObjectTable {
 public:
  static void create() {
    if (korvoObject::localObjectTable) return;
    const CORBA::ULong buckets =
        korvoORB::hash_table_size ? korvoORB::hash_table_size : korvo::defaultHashTableSize;
    // The table lives until the process ends: detached worker threads may
    // still look objects up while the process exits.
    korvoObject** table = new (std::nothrow) korvoObject*[buckets]();
    if (!table) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
    tableBuckets = buckets;
    korvoObject::proxyObjectTable = nullptr;
    korvoObject::localObjectTable = table;
  }

  static korvoObject** bucket(const korvoObjectKey& key) {
    return &korvoObject::localObjectTable[korvo::hash(key, tableBuckets)];
  }

  static korvoObject** listOf(korvoObject* obj) {
    return obj->pd_proxy ? &korvoObject::proxyObjectTable : bucket(obj->pd_localKey);
  }

  // Takes obj out of the list at head; false when it is not there.
  static bool unlink(korvoObject** head, korvoObject* obj) {
    for (korvoObject** p = head; *p; p = &(*p)->pd_next) {
      if (*p == obj) {
        *p = obj->pd_next;
        obj->pd_next = nullptr;
        return true;
      }
    }
    return false;
  }

  static Outcome addRef(korvoObject* obj) {
    if (obj->pd_refcount <= 0) return Outcome::invObjref;
    if (obj->pd_refcount == INT_MAX) return Outcome::noMoreRefs;
    ++obj->pd_refcount;
    return Outcome::done;
  }

  static Outcome ready(korvoObject* obj) {
    create();
    if (obj->pd_refcount != 0) return Outcome::invObjref;
    // A local-interface object is found by no lookup: it only counts.
    if (obj->pd_localInterface) {
      obj->pd_refcount = 1;
      return Outcome::done;
    }
    if (!obj->pd_proxy) {
      // A nil object has no key, and the null key stands for keys the server
      // could not read: neither may ever be found by a lookup.
      if (obj->pd_keysize != korvoObjectKey::size || obj->pd_localKey == korvoORB::nullkey())
        return Outcome::invObjref;
      for (korvoObject* p = *bucket(obj->pd_localKey); p; p = p->pd_next) {
        if (p->pd_localKey == obj->pd_localKey) {
          obj->pd_next = nullptr;
          return Outcome::invObjref;
        }
      }
    }
    korvoObject** head = listOf(obj);
    obj->pd_next = *head;
    *head = obj;
    obj->pd_refcount = 1;
    return Outcome::done;
  }

  static Outcome release(korvoObject* obj) {
    if (obj->pd_refcount <= 0) return Outcome::overRelease;
    if (--obj->pd_refcount > 0) return Outcome::done;
    if (obj->pd_localInterface) return Outcome::destroy;
    if (!unlink(listOf(obj), obj)) return Outcome::lostObject;
    return obj->pd_proxy || obj->pd_disposed ? Outcome::destroy : Outcome::done;
  }

  static Outcome dispose(korvoObject* obj) {
    if (obj->pd_proxy) return Outcome::done;
    if (obj->pd_localInterface) return Outcome::invObjref;
    // A second dispose would drop a reference that belongs to someone else,
    // and the object would be destroyed while they still use it.
    if (obj->pd_refcount <= 0 || obj->pd_disposed) return Outcome::invObjref;
    if (--obj->pd_refcount > 0) {
      obj->pd_disposed = 1;
      return Outcome::done;
    }
    if (!unlink(bucket(obj->pd_localKey), obj)) return Outcome::lostObject;
    return Outcome::destroy;
  }

  static korvoObject* locate(const korvoObjectKey& key, Outcome& outcome) {
    outcome = Outcome::notExist;
    if (!korvoObject::localObjectTable) return nullptr;
    for (korvoObject* p = *bucket(key); p; p = p->pd_next) {
      if (p->pd_localKey == key) {
        outcome = addRef(p);
        return p;
      }
    }
    return nullptr;
  }
};

void korvoObject::globalInit() {
  korvo_mutex_lock guard(objectTableLock());
  korvoObjectTable::create();
}

namespace korvo {

void objectIsReady(korvoObject* obj) {
  if (!obj) raise(Outcome::badParam);
  Outcome o;
  {
    korvo_mutex_lock guard(korvoObject::objectTableLock());
    o = korvoObjectTable::ready(obj);
  }
  if (o != Outcome::done) raise(o);
}

void objectDuplicate(korvoObject* obj) {
  if (!obj) raise(Outcome::badParam);
  Outcome o;
  {
    korvo_mutex_lock guard(korvoObject::objectTableLock());
    o = korvoObjectTable::addRef(obj);
  }
  if (o != Outcome::done) raise(o);
}

void objectRelease(korvoObject* obj) {
  if (!obj) return;
  Outcome o;
  {
    korvo_mutex_lock guard(korvoObject::objectTableLock());
    o = korvoObjectTable::release(obj);
  }
  switch (o) {
    case Outcome::done:
      return;
    case Outcome::destroy:
      delete obj;
      return;
    case Outcome::overRelease:
      if (korvoORB::traceLevel > 0) {
        korvoORB::log << "Warning: try to release an object with reference count <= 0.\n"
                      << "Has CORBA::release() been called more than once on an object reference?\n";
        korvoORB::log.flush();
      }
      return;
    default:
      raise(o);
  }
}

void disposeObject(korvoObject* obj) {
  if (!obj) raise(Outcome::badParam);
  Outcome o;
  {
    korvo_mutex_lock guard(korvoObject::objectTableLock());
    o = korvoObjectTable::dispose(obj);
  }
  if (o == Outcome::destroy)
    delete obj;
  else if (o != Outcome::done)
    raise(o);
}

korvoObject* locateObject(korvoObjectManager*, const korvoObjectKey& key) {
  Outcome o;
  korvoObject* obj;
  {
    korvo_mutex_lock guard(korvoObject::objectTableLock());
    obj = korvoObjectTable::locate(key, o);
  }
  if (o != Outcome::done) raise(o);
  return obj;
}

korvoObject* locateObject(korvoObjectManager* manager, const CORBA::Octet* key, std::size_t keysize) {
  // Only a 12-octet key can be one of ours; reading 12 octets from a shorter
  // key would run past the caller's array.
  if (!key || keysize != korvoObjectKey::size) raise(Outcome::notExist);
  return locateObject(manager, korvoObjectKey::fromOctets(key));
}

}  // namespace korvo
