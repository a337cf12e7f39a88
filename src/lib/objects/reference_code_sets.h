// korvo::referenceCodeSets: what a client makes of the code sets of a
// reference: the TAG_CODE_SETS component of the profile it is resolved
// through or, failing that, of its first TAG_MULTIPLE_COMPONENTS profile
// that has one (where some servers put it), and the transmission code sets
// chosen from it (giop/code_set_negotiation.h). Reads the process's list of
// rope factory types, filled during initialisation; no lock of its own.
#ifndef KORVO_OBJECTS_REFERENCE_CODE_SETS_H
#define KORVO_OBJECTS_REFERENCE_CODE_SETS_H

#include "korvoORB/basetypes.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/iop.h"

namespace korvo {

// The choice for the reference whose profiles are list, resolved through its
// first IIOP profile from index (as its IIOP version is). No component, or one that does not decode, is the
// default rule (codeSetChoice::noComponent).
codeSetChoice referenceCodeSets(const IOP::TaggedProfileList* list, CORBA::ULong index);

// This runtime's own choice, for references to its own objects.
codeSetChoice ownCodeSets();

}  // namespace korvo

#endif  // KORVO_OBJECTS_REFERENCE_CODE_SETS_H
