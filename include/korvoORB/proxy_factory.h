// proxyObjectFactory: the registry through which generated code makes its
// proxy classes known. Each interface has one static factory; its
// constructor puts it at the head of the list proxyObjectFactory::proxyStubs,
// so that among factories of the same repository id the one registered last
// is found first. The list is built during static initialisation, before
// main, and read without a lock afterwards; a factory that goes away (a
// library unloaded, a test factory) takes itself off the list, which must
// then not be walked by another thread.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_PROXY_FACTORY_H
#define KORVOORB_PROXY_FACTORY_H

#include <new>

#include "korvoORB/basetypes.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/iop.h"
#include "korvoORB/rope.h"

namespace CORBA {
class Object;
}  // namespace CORBA

class KORVOORB_EXPORT proxyObjectFactory {
 public:
  // Registers the factory at the head of proxyStubs.
  proxyObjectFactory();
  // Takes the factory off proxyStubs.
  virtual ~proxyObjectFactory();
  proxyObjectFactory(const proxyObjectFactory&) = delete;
  proxyObjectFactory& operator=(const proxyObjectFactory&) = delete;

  // The repository id of the interface whose proxies the factory makes.
  virtual const char* irRepoId() const = 0;
  // A new proxy of the factory's interface, registered with
  // korvo::objectIsReady (one reference, the caller's), as its CORBA::Object
  // part. It takes over the reference on r in every outcome, and with release
  // true also the key block (new[]) and the profile list, so that nothing
  // leaks when it throws; korvo::newProxy does all of this for a proxy class.
  virtual CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                        IOP::TaggedProfileList* profiles, CORBA::Boolean release) = 0;
  // Whether the interface is, or derives from, the one named by repoId.
  virtual CORBA::Boolean is_a(const char* repoId) const = 0;

  // The most recently registered factory; null while there is none.
  static proxyObjectFactory* proxyStubs;

 private:
  friend class proxyObjectFactory_iterator;

  proxyObjectFactory* pd_next;
};

// Walks proxyStubs from its head: each call returns the next factory, null at
// the end.
class KORVOORB_EXPORT proxyObjectFactory_iterator {
 public:
  proxyObjectFactory_iterator() : pd_next(proxyObjectFactory::proxyStubs) {}
  proxyObjectFactory* operator()() {
    proxyObjectFactory* f = pd_next;
    if (f) pd_next = f->pd_next;
    return f;
  }

 private:
  proxyObjectFactory* pd_next;
};

namespace korvo {

// The registered factory whose irRepoId() is exactly repoId, the most recent
// first; null when there is none (also for a null id).
KORVOORB_EXPORT proxyObjectFactory* findProxyFactory(const char* repoId);

// Builds a proxy of class P, whose constructor takes (r, key, keysize,
// profiles, release) as proxyObjectFactory::newProxyObject describes and
// registers the proxy, and returns its CORBA::Object part. Storage is taken
// before anything is handed to P, so that when memory runs out the rope
// reference and (with release true) the key block and the list are still
// freed here: CORBA::NO_MEMORY(0, COMPLETED_NO).
template <class P>
CORBA::Object* newProxy(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                        CORBA::Boolean release) {
  void* storage = ::operator new(sizeof(P), std::nothrow);
  if (!storage) {
    if (r) r->decrRefCount();
    if (release) {
      delete[] key;
      delete profiles;
    }
    throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  }
  try {
    P* p = new (storage) P(r, key, keysize, profiles, release);
    return p;
  } catch (...) {
    ::operator delete(storage);
    throw;
  }
}

}  // namespace korvo

#endif  // KORVOORB_PROXY_FACTORY_H
