/*
 * Keeps reference-counted ropes in two kinds of factory: the outgoing one finds or makes a rope
 * per endpoint, the incoming one holds a reference on each rope it lists. Every rope enters itself
 * in a locked, process-wide set while it exists. Ropes without holders go in a Rope_iterator pass,
 * so references must be dropped before collecting. objTestManager joins both factories through its
 * loop-back rope, and the Test classes supply the objects that use them.
 */
#include "support/object_fixtures.h"

#include <cstring>
#include <mutex>
#include <set>

#include "korvoORB/exceptions.h"
#include "korvoORB/object_table.h"
#include "transport/rope_iterator.h"
#include "transport/tcp_socket_factory_type.h"

namespace korvotest {

namespace {

std::mutex aliveLock;
// The set is allocated once and never destroyed, so a rope deleted during process exit can still
// take itself out of it.
std::set<const Rope*>& aliveRopes() {
  static std::set<const Rope*>* s = new std::set<const Rope*>;
  return *s;
}

void collectAnchor(ropeFactory* f) {
  Rope_iterator it(f);
  while (it()) {
  }
}

}  // namespace

objTcpRope::objTcpRope(Anchor* a, const tcpSocketEndpoint* e, bool incoming)
    : Rope(a, 1, 1), pd_anchorOf(a), pd_endpoint(e), pd_incoming(incoming) {
  std::lock_guard<std::mutex> g(aliveLock);
  aliveRopes().insert(this);
}

objTcpRope::~objTcpRope() {
  std::lock_guard<std::mutex> g(aliveLock);
  aliveRopes().erase(this);
}

// Only the address is looked up and r is never dereferenced, so a pointer to a deleted rope may be
// passed. A new rope at the same address would count as alive.
bool objTcpRope::alive(const Rope* r) {
  std::lock_guard<std::mutex> g(aliveLock);
  return aliveRopes().count(r) != 0;
}

int objTcpRope::refs() {
  korvo_mutex_lock g(pd_anchorOf->pd_lock);
  return pd_refcount;
}

Strand* objTcpRope::makeStrand() { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO); }

// A null e asks for the endpoint: the caller gets a new copy to free. Otherwise e is compared, and
// an endpoint that is not TCP does not match.
bool objTcpRope::match(Endpoint*& e) {
  if (!e) {
    e = new tcpSocketEndpoint(&pd_endpoint);
    return true;
  }
  const tcpSocketEndpoint* t = tcpSocketEndpoint::asTcpEndpoint(e);
  return t && t->sameAs(&pd_endpoint);
}

objOutgoingFactory::~objOutgoingFactory() { collect(); }

void objOutgoingFactory::collect() { collectAnchor(this); }

CORBA::Boolean objOutgoingFactory::hasRemoteEndpoint(Endpoint* e) {
  Rope_iterator it(this);
  while (Rope* r = it())
    if (r->remoteEndpoint(e)) return 1;
  return 0;
}

ropeFactoryType* objOutgoingFactory::factoryType() { return tcpSocketFactoryType::singleton(); }

// Each successful call adds one reference, whether the rope was found or made: two calls for the
// same host and port return one rope and owe it two releases. An endpoint that is not TCP gives
// null.
Rope* objOutgoingFactory::outgoingRopeTo(Endpoint* e) {
  const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(e);
  if (!tcp) return nullptr;
  Rope_iterator it(this);
  while (Rope* r = it()) {
    if (r->remoteEndpoint(e)) {
      r->incrRefCount(1);
      return r;
    }
  }
  Rope* r = new objTcpRope(anchor(), tcp, false);
  r->incrRefCount(1);
  return r;
}

objOutgoingFactory& processOutgoingFactory() {
  // The static initialiser runs once even with several threads calling. The object tables and the
  // TCP type are set up before the factory is made and registered.
  static objOutgoingFactory* f = [] {
    korvoObject::globalInit();
    tcpSocketFactoryType::init();
    auto* made = new objOutgoingFactory;
    outgoingRopeFactories.insert(made);
    return made;
  }();
  return *f;
}

Rope* outgoingRope(const char* host, CORBA::UShort port) {
  tcpSocketEndpoint e(host, port);
  return processOutgoingFactory().outgoingRopeTo(&e);
}

objIncomingFactory::~objIncomingFactory() { removeIncoming(); }

void objIncomingFactory::listen(const char* host, CORBA::UShort port) {
  tcpSocketEndpoint e(host, port);
  instantiateIncoming(&e, 1);
}

CORBA::Boolean objIncomingFactory::hasLocalEndpoint(Endpoint* e) {
  Rope_iterator it(this);
  while (Rope* r = it())
    if (r->localEndpoint(e)) return 1;
  return 0;
}

ropeFactoryType* objIncomingFactory::factoryType() { return tcpSocketFactoryType::singleton(); }

void objIncomingFactory::instantiateIncoming(Endpoint* e, CORBA::Boolean) {
  Rope_iterator it(this);
  Rope* r = new objTcpRope(anchor(), tcpSocketEndpoint::asTcpEndpoint(e), true);
  r->incrRefCount(1);
  pd_ropes.push_back(r);
}

// The references go first, since the pass deletes only ropes nobody holds; a rope still held
// elsewhere outlives it. Clearing the list keeps later calls from using deleted ropes.
void objIncomingFactory::removeIncoming() {
  for (Rope* r : pd_ropes) r->decrRefCount();
  pd_ropes.clear();
  collectAnchor(this);
}

Rope* objIncomingFactory::findIncoming(Endpoint* e) {
  Rope_iterator it(this);
  while (Rope* r = it()) {
    if (r->localEndpoint(e)) {
      r->incrRefCount(1);
      return r;
    }
  }
  return nullptr;
}

void objIncomingFactory::addIncomingProfiles(const CORBA::Octet* key, std::size_t keysize,
                                             IOP::TaggedProfileList* profiles) {
  // Profiles are appended after those already there: a list of 1 with two ropes ends at length 3.
  // The cast holds because instantiateIncoming, which fills pd_ropes, makes only objTcpRope
  // objects.
  for (Rope* r : pd_ropes) {
    const CORBA::ULong n = profiles->length();
    profiles->length(n + 1);
    factoryType()->encodeProfile(&static_cast<objTcpRope*>(r)->endpoint(), key, keysize, (*profiles)[n]);
  }
}

objTestManager::objTestManager() {
  processOutgoingFactory();
  pd_list.insert(&incoming);
}

objTestManager::~objTestManager() {
  // Another manager installed as root in the meantime is left in place.
  if (korvoObjectManager::root(1) == this) korvoObjectManager::setRoot(nullptr);
}

// The rope is made on the first call that finds a listening endpoint, and kept. Before listen()
// the call throws and stores nothing, so a later call can still succeed.
Rope* objTestManager::loopBackRope() {
  if (!pd_loopBack) {
    Rope_iterator it(&incoming);
    Rope* first = it();
    if (!first) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
    // Null makes localEndpoint allocate a copy, which the Endpoint_var then frees.
    Endpoint* e = nullptr;
    first->localEndpoint(e);
    Endpoint_var endpoint(e);
    pd_loopBack = processOutgoingFactory().outgoingRopeTo(endpoint);
  }
  return pd_loopBack;
}

int refCount(korvoObject* obj) {
  korvo_mutex_lock guard(korvoObject::objectTableLock());
  return obj->getRefCount();
}

std::vector<CORBA::Octet> keyOf(korvoObject* obj) {
  unsigned char* k = nullptr;
  unsigned long n = 0;
  obj->getKey(k, n);
  return std::vector<CORBA::Octet>(k, k + n);
}

IOP::TaggedProfile iiopProfile(const char* host, CORBA::UShort port, const std::vector<CORBA::Octet>& key) {
  // Called for its set-up alone: the TCP type must be initialised before its singleton encodes
  // anything.
  processOutgoingFactory();
  tcpSocketEndpoint e(host, port);
  IOP::TaggedProfile p;
  tcpSocketFactoryType::singleton()->encodeProfile(&e, key.data(), key.size(), p);
  return p;
}

Test::Test() {
  PR_setobj(this);
  // The virtual base korvoObject is built before this body, so is_proxy() can already answer. A
  // proxy has passed repoId to that base itself.
  if (!is_proxy()) PR_IRRepositoryId(repoId);
}

Test* Test::_nil() {
  static Test* nil = new _nil_Test;
  return nil;
}

Test* Test::_narrow(CORBA::Object* obj) {
  if (CORBA::is_nil(obj)) return _nil();
  void* p = obj->PR_getobj()->_realNarrow(repoId);
  return p ? static_cast<Test*>(p) : _nil();
}

CORBA::Boolean Test::_0KV_is_a(const char* id) { return id && std::strcmp(id, repoId) == 0; }

// The result loses its type, so a caller must cast it back to exactly the face asked for:
// CORBA::Object for a null id, Test for repoId. With virtual bases those addresses can differ.
void* Test::_widenFromTheMostDerivedIntf(const char* id, CORBA::Boolean is_cxx_type_id) {
  if (is_cxx_type_id) return nullptr;
  if (!id) return static_cast<CORBA::Object*>(this);
  if (std::strcmp(id, repoId) == 0) return static_cast<Test*>(this);
  return nullptr;
}

_proxy_Test::_proxy_Test(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                         CORBA::Boolean release)
    : korvoObject(repoId, r, key, keysize, profiles, release) {
  korvo::objectIsReady(this);
}

// Test's constructor has already set the object pointer to this; the body runs after it and clears
// it again.
_nil_Test::_nil_Test() : korvoObject(korvoObject::nilObjectManager()) { PR_setobj(nullptr); }

int _nil_Test::ping() { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }

Test_i::Test_i(korvoObjectManager* m) : korvoObject(m) {}

CORBA::Object* Test_proxyObjectFactory::newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                                       IOP::TaggedProfileList* profiles, CORBA::Boolean release) {
  return korvo::newProxy<_proxy_Test>(r, key, keysize, profiles, release);
}

}  // namespace korvotest
