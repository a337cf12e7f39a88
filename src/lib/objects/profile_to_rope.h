// korvo::iopProfilesToRope: the resolution of a reference's profiles to its
// target, a local object or a rope to the remote one. It reads the process's
// lists of rope factory types and outgoing factories, and the root object
// manager's incoming factories, which are filled while the ORB and the
// adapter initialise and only read afterwards; the object table is
// consulted under its own lock.
#ifndef KORVO_OBJECTS_PROFILE_TO_ROPE_H
#define KORVO_OBJECTS_PROFILE_TO_ROPE_H

#include <cstddef>
#include <string>

#include "korvoORB/basetypes.h"
#include "korvoORB/iop.h"
#include "korvoORB/rope.h"

class korvoObject;

namespace korvo {

// Turns the profiles of a reference into its target. Types are tried in
// ropeFactoryTypeList order, and within each type the profiles in list
// order; the first profile a type handles decides:
// - it names an endpoint this process listens on (an incoming factory of
//   the root object manager finds it): the local object its key names is
//   returned with one reference for the caller, rope is left null; a key
//   that names no local object (any size but 12 octets included) is
//   CORBA::OBJECT_NOT_EXIST(0, COMPLETED_NO);
// - an outgoing factory makes or finds a rope to it: rope holds that rope
//   (with its reference) and null is returned.
// A profile neither can use is passed over. In both outcomes the caller
// owns key (delete[]; a one-octet array when the key is empty) and keysize
// gives its length. A malformed profile of a handled tag is
// CORBA::MARSHAL(0, COMPLETED_NO); no usable profile at all is
// CORBA::INV_OBJREF(0, COMPLETED_NO). On any exception key is null,
// keysize 0, rope null and nothing is left allocated. Profiles before index
// from are passed over (failover resumes the walk after a profile found
// unreachable); chosen, when given, receives the index of the profile that
// decided.
//
// With unknownLocal set to connect, a profile of this process whose key
// names no local object is taken as a remote one instead: the rope leads
// to this process's own endpoint, whose server answers for the key when it
// is called (a loader hook's forward, or OBJECT_NOT_EXIST then). A
// reference is built that way, since a reference to an object that is
// gone, or to a key only a hook serves, is still a reference.
enum class unknownLocalKey { refuse, connect };
korvoObject* iopProfilesToRope(const IOP::TaggedProfileList* profiles, CORBA::Octet*& key, std::size_t& keysize,
                               Rope_var& rope, CORBA::ULong from = 0, CORBA::ULong* chosen = nullptr,
                               unknownLocalKey unknownLocal = unknownLocalKey::refuse);

// The address a profile names as people write it ("127.0.0.1:5601"), or "a
// profile with tag N" when no type decodes it. Never throws.
std::string profileAddress(const IOP::TaggedProfile& profile);

}  // namespace korvo

#endif  // KORVO_OBJECTS_PROFILE_TO_ROPE_H
