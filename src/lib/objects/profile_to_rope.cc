// The resolution of a reference's profiles to its target: a local object
// when the profile names an endpoint this process listens on, else a rope of
// an outgoing factory. It lives with the objects, beside the object table it
// consults, so that the transport below knows nothing of objects.
#include "objects/profile_to_rope.h"

#include <memory>

#include "korvoORB/exceptions.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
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

}  // namespace

korvoObject* korvo::iopProfilesToRope(const IOP::TaggedProfileList* profiles, CORBA::Octet*& key,
                                      std::size_t& keysize, Rope_var& rope) {
  key = nullptr;
  keysize = 0;
  rope = nullptr;
  if (profiles) {
    for (ropeFactoryType* type = ropeFactoryTypeList; type; type = type->next()) {
      for (CORBA::ULong i = 0; i < profiles->length(); ++i) {
        const IOP::TaggedProfile& profile = (*profiles)[i];
        if (!type->handlesProfileTag(profile.tag)) continue;

        Endpoint_var endpoint;
        CORBA::Octet* rawKey = nullptr;
        std::size_t rawKeySize = 0;
        if (!type->decodeProfile(profile, endpoint.out(), rawKey, rawKeySize)) continue;
        // A profile passed over frees its key here, so trying the next one
        // leaks nothing.
        std::unique_ptr<CORBA::Octet[]> profileKey(rawKey);

        if (korvoObjectManager* manager = korvoObjectManager::root(1)) {
          if (listensHere(manager, endpoint)) {
            // Only a 12-octet key can name a local object; the octet form of
            // the lookup refuses every other size.
            korvoObject* obj = korvo::locateObject(manager, profileKey.get(), rawKeySize);
            key = profileKey.release();
            keysize = rawKeySize;
            return obj;
          }
        }
        if (Rope* r = ropeTo(endpoint)) {
          rope = r;
          key = profileKey.release();
          keysize = rawKeySize;
          return nullptr;
        }
      }
    }
  }
  throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO);
}
