// The client side of the GIOP 1.2 target address: which version an attempt
// speaks, and the ProfileAddr and ReferenceAddr forms a server may ask for
// with NEEDS_ADDRESSING_MODE, made from the attempt's rope and key.
#include <memory>

#include "korvoORB/giop_client.h"
#include "korvoORB/invocation.h"
#include "korvoORB/ior.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/object.h"
#include "korvoORB/log.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/tunables.h"
#include "objects/target_address.h"
#include "transport/endpoint.h"
#include "transport/rope_factory.h"

namespace {

// A profile naming rk's rope and key, made by the type of the outgoing
// factory that owns the rope's endpoint; false when none does.
bool profileFor(const korvoRopeAndKey& rk, IOP::TaggedProfile& profile) {
  Endpoint* e = nullptr;
  if (!rk.rope() || !rk.rope()->remoteEndpoint(e) || !e) return false;
  Endpoint_var endpoint(e);
  ropeFactory_iterator it(outgoingRopeFactories);
  while (ropeFactory* f = it()) {
    if (!f->hasRemoteEndpoint(endpoint)) continue;
    f->factoryType()->encodeProfile(endpoint, rk.key(), rk.keysize(), profile, rk.giopMinor());
    return true;
  }
  return false;
}

}  // namespace

namespace korvo {

void prepareEngine(GIOP_C& giop, korvoObject* obj, const korvoRopeAndKey& rk) {
  giop.giopVersion(rk.giopMinor());
  giop.codeSets(rk.codeSets());
  const GIOP::AddressingDisposition form = rk.addressing();
  if (form == GIOP::KeyAddr || giop.giopMinor() < 2) return;
  IOP::TaggedProfile profile;
  if (!profileFor(rk, profile)) return;
  // The member is encoded from offset 0, which stands for its offset 24 in
  // the request: both are multiples of 8.
  MemBufferedStream m;
  if (form == GIOP::ProfileAddr) {
    profile >>= m;
  } else {
    CORBA::ULong(0) >>= m;  // the index of the one profile
    IOP::TaggedProfileList profiles(1);
    profiles.length(1);
    profiles[0] = profile;
    marshalIor(obj->NP_IRRepositoryId(), &profiles, m);
  }
  giop.targetAddress(form, static_cast<const CORBA::Octet*>(m.startofstream()),
                     static_cast<CORBA::ULong>(m.alreadyWritten()));
}

void followAddressingMode(korvoObject* obj, GIOP_C& giop) {
  GIOP::AddressingDisposition form = GIOP::KeyAddr;
  try {
    form <<= giop;
  } catch (const CORBA::MARSHAL&) {
    giop.RequestCompleted(1);
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  }
  giop.RequestCompleted();
  if (form < GIOP::KeyAddr || form > GIOP::ReferenceAddr) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  obj->addressing(form);
  if (korvoORB::traceLevel > 10) {
    korvoORB::log << "GIOP::NEEDS_ADDRESSING_MODE " << form << ": retry request.\n";
    korvoORB::log.flush();
  }
}

}  // namespace korvo
