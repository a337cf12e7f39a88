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
#include "support/object_fixtures.h"

namespace {

constexpr const char* kFuzzId = "IDL:Fuzz:1.0";

void require(bool ok) {
  if (!ok) std::abort();
}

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
  // The test support's adapter part: an incoming factory listening on
  // 127.0.0.1:2809 (nothing is opened) and the process's outgoing factory.
  auto* manager = new korvotest::objTestManager;
  manager->incoming.listen("127.0.0.1", 2809);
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
