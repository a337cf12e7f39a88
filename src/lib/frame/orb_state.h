// Process-wide state of ORB initialisation: the ORB initialisation lock and
// the ORB singleton, null until the first successful CORBA::ORB_init. The
// singleton is written once under the lock and never changes afterwards.
#ifndef KORVO_FRAME_ORB_STATE_H
#define KORVO_FRAME_ORB_STATE_H

#include "korvoORB/orb.h"
#include "korvothread/korvothread.h"

namespace korvo {

korvo_mutex& orbInitLock();

// The ORB once CORBA::ORB_init has succeeded, null before.
CORBA::ORB_ptr orbSingleton();

}  // namespace korvo

#endif  // KORVO_FRAME_ORB_STATE_H
