// Unmarshals an object reference from a memory stream of arbitrary octets.
// The first input octet picks the stream's byte order (bit 0) and whether the
// caller expects the type "IDL:Fuzz:1.0" or any type (bit 1); the rest is the
// stream. This process knows a proxy factory for "IDL:Fuzz:1.0", reaches
// every TCP endpoint through a rope that never connects, and serves one
// object on 127.0.0.1:2809 under the key 01 02 ... 0c, so references may
// become factory proxies, anonymous proxies or the local object. Whatever is
// made is written again and must read back as the same reference; malformed
// input may only be refused with the documented exceptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope.h"
#include "korvoORB/rope_and_key.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

constexpr const char* kFuzzId = "IDL:Fuzz:1.0";

void require(bool ok) {
  if (!ok) std::abort();
}

class fuzzRope : public Rope {
 public:
  fuzzRope(Anchor* a, const tcpSocketEndpoint* e, bool incoming) : Rope(a, 1, 1), pd_e(e), pd_incoming(incoming) {}
  CORBA::Boolean isIncomingRope() override { return pd_incoming; }
  CORBA::Boolean isOutgoingRope() override { return !pd_incoming; }
  CORBA::Boolean remoteEndpoint(Endpoint*& e) override { return !pd_incoming && match(e); }
  CORBA::Boolean localEndpoint(Endpoint*& e) override { return pd_incoming && match(e); }
  const tcpSocketEndpoint& endpoint() const { return pd_e; }

 protected:
  Strand* makeStrand() override { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO); }

 private:
  bool match(Endpoint*& e) {
    if (!e) {
      e = new tcpSocketEndpoint(&pd_e);
      return true;
    }
    const tcpSocketEndpoint* t = tcpSocketEndpoint::asTcpEndpoint(e);
    return t && t->sameAs(&pd_e);
  }
  tcpSocketEndpoint pd_e;
  bool pd_incoming;
};

class fuzzOutgoing : public outgoingRopeFactory {
 public:
  CORBA::Boolean hasRemoteEndpoint(Endpoint* e) override {
    Rope_iterator it(this);
    while (Rope* r = it())
      if (r->remoteEndpoint(e)) return 1;
    return 0;
  }
  ropeFactoryType* factoryType() override { return tcpSocketFactoryType::singleton(); }
  Rope* outgoingRopeTo(Endpoint* e) override {
    const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(e);
    if (!tcp) return nullptr;
    // The walk also deletes the ropes of earlier inputs no longer held.
    Rope_iterator it(this);
    while (Rope* r = it()) {
      if (r->remoteEndpoint(e)) {
        r->incrRefCount(1);
        return r;
      }
    }
    Rope* r = new fuzzRope(anchor(), tcp, false);
    r->incrRefCount(1);
    return r;
  }
};

class fuzzIncoming : public incomingRopeFactory {
 public:
  CORBA::Boolean hasLocalEndpoint(Endpoint* e) override { return pd_rope && pd_rope->localEndpoint(e); }
  ropeFactoryType* factoryType() override { return tcpSocketFactoryType::singleton(); }
  void instantiateIncoming(Endpoint* e, CORBA::Boolean) override {
    pd_rope = new fuzzRope(anchor(), tcpSocketEndpoint::asTcpEndpoint(e), true);
    pd_rope->incrRefCount();
  }
  void startIncoming() override {}
  void stopIncoming() override {}
  void removeIncoming() override {}
  Rope* findIncoming(Endpoint* e) override {
    if (!hasLocalEndpoint(e)) return nullptr;
    pd_rope->incrRefCount();
    return pd_rope;
  }
  void addIncomingProfiles(const CORBA::Octet* key, std::size_t keysize, IOP::TaggedProfileList* profiles) override {
    const CORBA::ULong n = profiles->length();
    profiles->length(n + 1);
    factoryType()->encodeProfile(&pd_rope->endpoint(), key, keysize, (*profiles)[n]);
  }

 private:
  fuzzRope* pd_rope = nullptr;
};

class fuzzManager : public korvoObjectManager {
 public:
  explicit fuzzManager(outgoingRopeFactory* out) : pd_out(out) { pd_list.insert(&incoming); }
  ropeFactoryList* incomingFactories() override { return &pd_list; }
  Rope* loopBackRope() override {
    if (!pd_loop) {
      tcpSocketEndpoint e("127.0.0.1", 2809);
      pd_loop = pd_out->outgoingRopeTo(&e);
    }
    return pd_loop;
  }
  fuzzIncoming incoming;

 private:
  outgoingRopeFactory* pd_out;
  ropeFactoryList pd_list;
  Rope* pd_loop = nullptr;
};

class Fuzz : public virtual korvoObject, public virtual CORBA::Object {
 public:
  void* _widenFromTheMostDerivedIntf(const char* id, CORBA::Boolean cxx) override {
    if (cxx) return nullptr;
    if (!id) return static_cast<CORBA::Object*>(this);
    return std::strcmp(id, kFuzzId) == 0 ? this : nullptr;
  }
  // Interface classes are abstract: their operations are pure virtual.
  virtual int op() = 0;

 protected:
  Fuzz() {
    PR_setobj(this);
    if (!is_proxy()) PR_IRRepositoryId(kFuzzId);
  }
};

class _proxy_Fuzz : public Fuzz {
 public:
  _proxy_Fuzz(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
              CORBA::Boolean release)
      : korvoObject(kFuzzId, r, key, keysize, profiles, release) {
    korvo::objectIsReady(this);
  }
  int op() override { return 1; }
};

class Fuzz_i : public Fuzz {
 public:
  explicit Fuzz_i(korvoObjectManager* m) : korvoObject(m) {}
  int op() override { return 2; }
};

class Fuzz_proxyObjectFactory : public proxyObjectFactory {
 public:
  const char* irRepoId() const override { return kFuzzId; }
  CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                CORBA::Boolean release) override {
    return korvo::newProxy<_proxy_Fuzz>(r, key, keysize, profiles, release);
  }
  CORBA::Boolean is_a(const char* id) const override { return id && std::strcmp(id, kFuzzId) == 0; }
};

Fuzz_proxyObjectFactory fuzzFactory;

void setUp() {
  korvoORB::traceLevel = 0;
  korvoObject::globalInit();
  tcpSocketFactoryType::init();
  auto* out = new fuzzOutgoing;
  outgoingRopeFactories.insert(out);
  auto* manager = new fuzzManager(out);
  tcpSocketEndpoint listening("127.0.0.1", 2809);
  manager->incoming.instantiateIncoming(&listening, 1);
  korvoObjectManager::setRoot(manager);
  auto* served = new Fuzz_i(manager);
  const CORBA::Octet key[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  korvoRopeAndKey rk(nullptr, key, 12);
  served->setRopeAndKey(rk, 0);
  korvo::objectIsReady(served);
}

bool sameKey(korvoObject* a, korvoObject* b) {
  korvoRopeAndKey x, y;
  a->getRopeAndKey(x);
  b->getRopeAndKey(y);
  return x.keysize() == y.keysize() && x.rope() == y.rope() &&
         (x.keysize() == 0 || std::memcmp(x.key(), y.key(), x.keysize()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  if (size < 1 || size > 65536) return 0;
  const CORBA::Boolean order = data[0] & 1;
  const char* expected = (data[0] & 2) ? kFuzzId : nullptr;

  MemBufferedStream s;
  if (size > 1) std::memcpy(s.setSize(static_cast<unsigned int>(size - 1)), data + 1, size - 1);
  s.rewind_in_mkr();
  s.byteOrder(order);

  CORBA::Object* obj = nullptr;
  try {
    obj = CORBA::UnMarshalObjRef(expected, s);
  } catch (const CORBA::MARSHAL&) {
    return 0;
  } catch (const CORBA::INV_OBJREF& e) {
    require(e.completed() == CORBA::COMPLETED_NO);
    return 0;
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    require(e.completed() == CORBA::COMPLETED_NO);
    return 0;
  }
  require(obj != nullptr);
  if (CORBA::is_nil(obj)) return 0;
  korvoObject* core = obj->PR_getobj();
  if (expected) require(core->_widenFromTheMostDerivedIntf(expected) != nullptr);

  // Written again, it reads back as a reference to the same place.
  MemBufferedStream again;
  CORBA::Object::marshalObjRef(obj, again);
  require(again.alreadyWritten() == CORBA::Object::NP_alignedSize(obj, 0));
  CORBA::Object* back = CORBA::UnMarshalObjRef(nullptr, again);
  require(!CORBA::is_nil(back));
  require(std::strcmp(core->NP_IRRepositoryId(), back->PR_getobj()->NP_IRRepositoryId()) == 0);
  require(sameKey(core, back->PR_getobj()));
  CORBA::release(back);
  CORBA::release(obj);
  return 0;
}
