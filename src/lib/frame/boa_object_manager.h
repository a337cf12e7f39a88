// BOAobjectManager: the object manager of the basic object adapter, the
// process's root manager once CORBA::ORB::BOA_init has made it. It owns the
// adapter's incoming factory list with its one tcpSocketMTincomingFactory,
// and the loop-back rope through which this process reaches its own first
// listening endpoint (one reference held by the manager).
//
// Locking: incomingFactories() takes no lock (the incoming scavenger calls it
// while impl_shutdown may hold the BOA lock and wait for that thread);
// loopBackRope() computes and caches the rope under the BOA lock, which is
// never taken under the object table lock.
#ifndef KORVO_FRAME_BOA_OBJECT_MANAGER_H
#define KORVO_FRAME_BOA_OBJECT_MANAGER_H

#include "korvoORB/object_manager.h"
#include "korvoORB/rope.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_incoming.h"

class BOAobjectManager : public korvoObjectManager {
 public:
  // Makes the incoming TCP factory and puts it on the list.
  BOAobjectManager();
  // Drops the loop-back rope's reference; the factory removes its endpoints.
  ~BOAobjectManager() override;

  ropeFactoryList* incomingFactories() override { return &pd_incoming; }
  // The cached rope, else one from the first outgoing factory that makes one
  // to the first listening endpoint of the TCP factory. No endpoint:
  // CORBA::COMM_FAILURE(0, COMPLETED_MAYBE). Null when no outgoing factory
  // makes one.
  Rope* loopBackRope() override;

  tcpSocketMTincomingFactory& tcpFactory() { return pd_tcp; }

 private:
  ropeFactoryList pd_incoming;
  tcpSocketMTincomingFactory pd_tcp;
  Rope* pd_loopBack;  // one reference, under the BOA lock
};

namespace korvo {

// The adapters' manager once BOA_init or adapterObjectManager made it, else
// null.
BOAobjectManager* boaObjectManager();
// The manager both adapters serve through: the one BOA_init made, else a
// new one (registered as the root manager) with a listening endpoint on a
// system-chosen port, as BOA_init opens it without -BOAiiop_port.
BOAobjectManager& adapterObjectManager();
// Starts accepting connections, as a non-blocking impl_is_ready does;
// CORBA::OBJ_ADAPTER(0, COMPLETED_NO) while there is no manager.
void adapterStartAccepting();
// The adapter's count of impl_is_ready callers (plus one while accepting),
// read under the BOA lock; for tests.
int boaReadyCount();

}  // namespace korvo

#endif  // KORVO_FRAME_BOA_OBJECT_MANAGER_H
