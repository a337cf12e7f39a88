// The portable adapter as the server engine's targets see it: the handler
// of every request and locate request whose key carries the adapter's mark
// (objects/adapter_key.h). Installed by the registry when the RootPOA is
// made. Takes the adapter lock for the lookups, never across an upcall.
#ifndef KORVO_POA_POA_DISPATCH_H
#define KORVO_POA_POA_DISPATCH_H

#include "objects/adapter_key.h"

namespace korvo {

keyedAdapter& poaAdapter();

}  // namespace korvo

#endif  // KORVO_POA_POA_DISPATCH_H
