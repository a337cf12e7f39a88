// The life of the ORB after ORB_init: running, shut down (run has returned,
// the portable adapters are gone) and destroyed (every ORB operation raises
// CORBA::OBJECT_NOT_EXIST until a later ORB_init brings the ORB back). The
// portable adapter, a layer above, takes part through the hooks it installs
// here: the initial references it serves, its shutdown, and whether the
// calling thread is serving one of its requests.
//
// Locking: the lifecycle lock guards the state and the condition run waits
// on; it stands alone (the hooks are called without it).
#ifndef KORVO_FRAME_ORB_LIFECYCLE_H
#define KORVO_FRAME_ORB_LIFECYCLE_H

#include "korvoORB/corba_object.h"

namespace korvo {

struct orbAdapterHooks {
  // The reference of that initial name, owned by the caller, or null when
  // the name is not the adapter's.
  CORBA::Object_ptr (*resolve)(const char* name);
  // The adapter's initial names, ending in null.
  const char* const* names;
  // Destroys every adapter; waits for the requests in them when asked.
  void (*shutdown)(bool waitForCompletion);
  // Whether the calling thread is serving one of the adapter's requests.
  bool (*inRequest)();
};

// Installed once, before the first ORB operation that needs it, and kept.
void setOrbAdapterHooks(const orbAdapterHooks* hooks);
const orbAdapterHooks* getOrbAdapterHooks();

enum class orbState { running, shutDown, destroyed };
orbState currentOrbState();
// CORBA::OBJECT_NOT_EXIST(0, COMPLETED_NO) once the ORB is destroyed.
void checkOrbNotDestroyed();
// A later ORB_init on a destroyed ORB: running again.
void reviveOrb();

}  // namespace korvo

#endif  // KORVO_FRAME_ORB_LIFECYCLE_H
