// The GIOP 1.2 TargetAddress: how a Request or LocateRequest names its
// target. The union's three forms are the object key itself, a tagged
// profile of the target's reference, or the whole reference with the index
// of the profile the client chose. The server engine reduces every form to
// an object key, so that everything after the header (object table, loader
// hooks, bootstrap agent) sees one target whatever the form.
//
// Stateless functions on a stream whose read lock the caller holds.
#ifndef KORVO_GIOP_GIOP_TARGET_ADDRESS_H
#define KORVO_GIOP_GIOP_TARGET_ADDRESS_H

#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/giop.h"

class NetBufferedStream;

namespace korvo {

// Reads a TargetAddress in its ProfileAddr or ReferenceAddr form (the
// discriminator has been read) and puts the key of the profile it names into
// key. False when the address names nothing this process could serve: a
// profile no registered profile codec reads or that is malformed, or a
// profile index outside the reference. Data that does not fit in the message
// raises CORBA::MARSHAL (0, COMPLETED_NO), with nothing kept allocated.
bool giopReadProfileAddress(NetBufferedStream& s, GIOP::AddressingDisposition form, std::vector<CORBA::Octet>& key);

}  // namespace korvo

#endif  // KORVO_GIOP_GIOP_TARGET_ADDRESS_H
