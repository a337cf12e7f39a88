// The server engine's targets in this process: the local object table for
// 12-octet keys, the bootstrap agent for "INIT", the portable adapter for the
// keys that carry its mark, the implementation's skeleton and the built-in
// operations for the upcall, and the loader hook for keys that name nothing.
#include "objects/object_table_targets.h"

#include <cstring>

#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/loader.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "objects/adapter_key.h"
#include "objects/bootstrap_agent.h"

namespace {

class objectTableTargetsType final : public giopServerTargets {
 public:
  constexpr objectTableTargetsType() = default;

  korvoObject* locate(const korvoObjectKey& key) override { return korvo::locateObject(nullptr, key); }
  korvoObject* bootstrapAgent() override { return korvo::bootstrapAgentObject(); }
  void release(korvoObject* target) override { korvo::objectRelease(target); }
  bool servesKey(const CORBA::Octet* key, CORBA::ULong length) override {
    korvo::keyedAdapter* adapter = korvo::getKeyedAdapter();
    return adapter && korvo::isAdapterKey(key, length) && adapter->exists(key, length);
  }
  upcallResult upcall(GIOP_S& s, bool initKey) override {
    if (!initKey && korvo::isAdapterKey(s.keyOctets(), s.keyLength())) {
      korvo::keyedAdapter* adapter = korvo::getKeyedAdapter();
      return adapter ? adapter->upcall(s) : noTarget;
    }
    korvoObject* target = nullptr;
    if (initKey) {
      target = korvo::bootstrapAgentObject();
    } else {
      try {
        target = korvo::locateObject(nullptr, s.objectKey());
      } catch (const CORBA::OBJECT_NOT_EXIST&) {
      }
    }
    if (!target) return noTarget;
    // Dropped however the upcall ends.
    struct holder {
      korvoObject* obj;
      ~holder() { korvo::objectRelease(obj); }
    } held{target};
    const char* op = s.operation();
    const CORBA::Boolean response = s.response_expected();
    if (target->dispatch(s, op, response) || target->korvoObject::dispatch(s, op, response)) return served;
    return unknownOperation;
  }
  CORBA::Object* forward(const korvoObjectKey& key, const CORBA::Octet* octets, CORBA::ULong length) override {
    // A key of another length (but the agent's "INIT") goes intact to the
    // hook for such keys, where one is installed; else, as the null key, to
    // the hook for keys.
    // The portable adapter's keys are its own: no hook answers for them.
    if (korvo::isAdapterKey(octets, length)) return nullptr;
    const bool initKey = length == 4 && std::memcmp(octets, "INIT", 4) == 0;
    const korvoORB::loader::mapAnyKeyToObject_t anyHook =
        length != korvoObjectKey::size && !initKey ? korvoORB::loader::getAnyKey() : nullptr;
    const korvoORB::loader::mapKeyToObject_t hook = anyHook ? nullptr : korvoORB::loader::get();
    if (!anyHook && !hook) return nullptr;
    CORBA::Object_ptr ref = nullptr;
    try {
      ref = anyHook ? anyHook(octets, length) : hook(key);
    } catch (const CORBA::Exception&) {
      // A failing hook has no object to offer: the key stays unknown.
      return nullptr;
    }
    if (CORBA::is_nil(ref)) {
      CORBA::release(ref);
      return nullptr;
    }
    return ref;
  }
  std::size_t forwardSize(CORBA::Object* ref, std::size_t offset) override {
    return CORBA::Object::NP_alignedSize(ref, offset);
  }
  void marshalForward(CORBA::Object* ref, GIOP_S& s) override { CORBA::Object::marshalObjRef(ref, s); }
  void releaseForward(CORBA::Object* ref) override { CORBA::release(ref); }
  bool forwardPermanently() override { return korvoORB::loader::permanent(); }
};

objectTableTargetsType theTargets;

}  // namespace

giopServerTargets& korvo::objectTableTargets() { return theTargets; }
