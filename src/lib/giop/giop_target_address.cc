#include "giop/giop_target_address.h"

#include <memory>

#include "korvoORB/exceptions.h"
#include "korvoORB/iop.h"
#include "korvoORB/net_buffered_stream.h"
#include "transport/endpoint.h"
#include "transport/rope_factory.h"

namespace {

// The key of profile as the first registered codec that reads it gives it.
bool profileKey(const IOP::TaggedProfile& profile, std::vector<CORBA::Octet>& key) {
  for (ropeFactoryType* type = ropeFactoryTypeList; type; type = type->next()) {
    if (!type->handlesProfileTag(profile.tag)) continue;
    Endpoint_var endpoint;
    CORBA::Octet* raw = nullptr;
    std::size_t size = 0;
    try {
      if (!type->decodeProfile(profile, endpoint.out(), raw, size)) continue;
    } catch (const CORBA::MARSHAL&) {
      // A profile of a known tag but malformed body names no object.
      return false;
    }
    std::unique_ptr<CORBA::Octet[]> owned(raw);
    key.assign(owned.get(), owned.get() + size);
    return true;
  }
  return false;
}

}  // namespace

namespace korvo {

bool giopReadProfileAddress(NetBufferedStream& s, GIOP::AddressingDisposition form, std::vector<CORBA::Octet>& key) {
  if (form == GIOP::ProfileAddr) {
    IOP::TaggedProfile profile;
    profile <<= s;
    return profileKey(profile, key);
  }
  // ReferenceAddr: the selected profile index, then the reference.
  CORBA::ULong index;
  index <<= s;
  // The type id plays no part in finding the target: checked and skipped.
  CORBA::ULong idLength;
  idLength <<= s;
  if (s.overrun(idLength)) _CORBA_marshal_error();
  if (idLength) {
    s.skip(idLength - 1);
    CORBA::Octet nul;
    nul <<= s;
    if (nul != 0) _CORBA_marshal_error();
  }
  IOP::TaggedProfileList profiles;
  profiles <<= s;
  if (index >= profiles.length()) return false;
  return profileKey(profiles[index], key);
}

}  // namespace korvo
