// The resolution of a reference's profiles to its target: a local object
// when the profile names an endpoint this process listens on, else a rope of
// an outgoing factory. It lives with the objects, beside the object table it
// consults, so that the transport below knows nothing of objects.
#include "objects/profile_to_rope.h"

#include <memory>
#include <new>
#include <string>

#include "korvoORB/exceptions.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "objects/adapter_key.h"
#include "transport/endpoint.h"
#include "transport/rope_factory.h"

namespace {

// Whether an incoming factory of the root manager listens on e. The rope it
// finds is only a witness and is released at once.
bool listensHere(korvoObjectManager* manager, Endpoint* e) {
  ropeFactoryList* incoming = manager->incomingFactories();
  if (!incoming) return false;
  ropeFactory_iterator it(incoming);
  while (ropeFactory* f = it()) {
    auto* in = dynamic_cast<incomingRopeFactory*>(f);
    if (!in) continue;
    Rope_var witness(in->findIncoming(e));
    if (witness) return true;
  }
  return false;
}

// The rope the first outgoing factory gives for e, with its reference; null
// when none can reach it.
Rope* ropeTo(Endpoint* e) {
  ropeFactory_iterator it(outgoingRopeFactories);
  while (ropeFactory* f = it()) {
    auto* out = dynamic_cast<outgoingRopeFactory*>(f);
    if (!out) continue;
    if (Rope* r = out->outgoingRopeTo(e)) return r;
  }
  return nullptr;
}

// The endpoint and key of profile as type decodes it; false when type does
// not handle the profile's tag or cannot decode it.
bool decodeWith(ropeFactoryType* type, const IOP::TaggedProfile& profile, Endpoint_var& endpoint,
                std::unique_ptr<CORBA::Octet[]>& key, std::size_t& keysize) {
  if (!type->handlesProfileTag(profile.tag)) return false;
  CORBA::Octet* rawKey = nullptr;
  const bool decoded = type->decodeProfile(profile, endpoint.out(), rawKey, keysize);
  key.reset(rawKey);
  return decoded;
}

}  // namespace

korvoObject* korvo::iopProfilesToRope(const IOP::TaggedProfileList* profiles, CORBA::Octet*& key,
                                      std::size_t& keysize, Rope_var& rope, CORBA::ULong from, CORBA::ULong* chosen,
                                      unknownLocalKey unknownLocal) {
  key = nullptr;
  keysize = 0;
  rope = nullptr;
  if (profiles) {
    for (ropeFactoryType* type = ropeFactoryTypeList; type; type = type->next()) {
      for (CORBA::ULong i = from; i < profiles->length(); ++i) {
        Endpoint_var endpoint;
        // A profile passed over frees its key here, so trying the next one
        // leaks nothing.
        std::unique_ptr<CORBA::Octet[]> profileKey;
        std::size_t rawKeySize = 0;
        if (!decodeWith(type, (*profiles)[i], endpoint, profileKey, rawKeySize)) continue;

        if (korvoObjectManager* manager = korvoObjectManager::root(1)) {
          // The portable adapter's objects have no object of their own in
          // this process: they are reached through a rope like any other.
          if (listensHere(manager, endpoint) && !korvo::isAdapterKey(profileKey.get(), rawKeySize)) {
            // Only a 12-octet key can name a local object; the octet form of
            // the lookup refuses every other size.
            korvoObject* obj = nullptr;
            try {
              obj = korvo::locateObject(manager, profileKey.get(), rawKeySize);
            } catch (const CORBA::OBJECT_NOT_EXIST&) {
              if (unknownLocal == unknownLocalKey::refuse) throw;
            }
            if (obj) {
              key = profileKey.release();
              keysize = rawKeySize;
              if (chosen) *chosen = i;
              return obj;
            }
          }
        }
        if (Rope* r = ropeTo(endpoint)) {
          rope = r;
          key = profileKey.release();
          keysize = rawKeySize;
          if (chosen) *chosen = i;
          return nullptr;
        }
      }
    }
  }
  throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO);
}

std::string korvo::profileAddress(const IOP::TaggedProfile& profile) {
  try {
    for (ropeFactoryType* type = ropeFactoryTypeList; type; type = type->next()) {
      Endpoint_var endpoint;
      std::unique_ptr<CORBA::Octet[]> key;
      std::size_t keysize = 0;
      if (decodeWith(type, profile, endpoint, key, keysize)) return endpoint->text();
    }
  } catch (const CORBA::SystemException&) {
    // A profile that does not decode is named by its tag.
  } catch (const std::bad_alloc&) {
    // So is one whose address cannot be copied.
  }
  return "a profile with tag " + std::to_string(profile.tag);
}
