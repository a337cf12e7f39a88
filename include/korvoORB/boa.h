// CORBA::BOA, the basic object adapter: the server half of the program
// interface. CORBA::ORB::BOA_init creates it once per process together with
// the adapter's object manager (which owns the incoming TCP factory and opens
// the listening endpoints); obj_is_ready makes implementation objects
// reachable; impl_is_ready starts accepting connections and, unless asked not
// to, blocks the caller until impl_shutdown or destroy.
//
// The BOA carries no state of its own and is never freed. The process-wide
// adapter state (the singletons, the count of impl_is_ready callers and the
// condition they wait on) is guarded by the BOA lock. Lock order: the BOA
// lock, then the initial-reference store's lock, then the object table lock,
// then a factory's anchor lock; the object core asks for the loop-back rope
// (which takes the BOA lock) before it takes the object table lock.
#ifndef KORVOORB_BOA_H
#define KORVOORB_BOA_H

#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/sequence.h"

namespace korvo {
struct boaFactory;
}

namespace CORBA {

class BOA;
typedef BOA* BOA_ptr;
// Types of the standard adapter interface that this adapter never fills in.
class Principal;
typedef Principal* Principal_ptr;
class Environment;
typedef Environment* Environment_ptr;
typedef _CORBA_Unbounded_Sequence__Octet ReferenceData;

class KORVOORB_EXPORT BOA {
 public:
  // The BOA; CORBA::OBJ_ADAPTER(0, COMPLETED_NO) before BOA_init succeeded.
  static BOA_ptr getBOA();

  static BOA_ptr _duplicate(BOA_ptr p) { return p; }
  static BOA_ptr _nil() { return nullptr; }

  // Registers the implementation object in the local object table. The
  // implementation argument is ignored.
  void obj_is_ready(Object_ptr obj, ImplementationDef_ptr impl = nullptr);
  // Takes the object out of service: it is destroyed at its last release.
  void dispose(Object_ptr obj);

  // Starts accepting connections (the first caller starts the incoming
  // factories and the incoming scavenger). Blocks until impl_shutdown or
  // destroy unless NonBlocking is true. The implementation argument is
  // ignored.
  void impl_is_ready(ImplementationDef_ptr impl = nullptr, Boolean NonBlocking = 0);
  // Stops accepting, drops the connections and releases every caller
  // blocked in impl_is_ready. Nothing happens when not accepting.
  void impl_shutdown();
  // As impl_shutdown, and closes every listening endpoint for good. The BOA
  // itself stays.
  void destroy();

  // Operations of the standard interface that this adapter does not offer:
  // they do nothing and return nil or null.
  Object_ptr create(const ReferenceData& id, InterfaceDef_ptr intf, ImplementationDef_ptr impl);
  ReferenceData* get_id(Object_ptr obj);
  Principal_ptr get_principal(Object_ptr obj, Environment_ptr env);
  void change_implementation(Object_ptr obj, ImplementationDef_ptr impl);
  void deactivate_impl(ImplementationDef_ptr impl);
  void deactivate_obj(Object_ptr obj);

  BOA(const BOA&) = delete;
  BOA& operator=(const BOA&) = delete;

 private:
  friend struct korvo::boaFactory;
  BOA() = default;
  ~BOA() = default;
};

// The BOA is never freed: release does nothing.
inline void release(BOA_ptr) {}
inline Boolean is_nil(BOA_ptr p) { return p == nullptr; }

}  // namespace CORBA

namespace korvoORB {

// The TCP port the adapter listens on (its first endpoint's, the one the
// system chose when no -BOAiiop_port was given), so that a server started on
// port 0 can say which port it got; 0 before BOA_init, after destroy and
// without a TCP endpoint. Takes the BOA lock.
KORVOORB_EXPORT CORBA::UShort listeningPort();

}  // namespace korvoORB

#endif  // KORVOORB_BOA_H
