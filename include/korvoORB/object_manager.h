// korvoObjectManager: the base class of object managers. A local object
// records the manager that owns it; the manager knows the incoming rope
// factories through which its objects are reached. The process's root
// manager is registered by the object adapter when it is initialised; the
// registration is an atomic pointer, so it may be read from any thread.
// Objects made with the nil object manager (korvoObject::nilObjectManager)
// are nil objects; calling that manager's operations is a broken invariant.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_OBJECT_MANAGER_H
#define KORVOORB_OBJECT_MANAGER_H

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"

class ropeFactoryList;
class Rope;

class KORVOORB_EXPORT korvoObjectManager {
 public:
  korvoObjectManager(const korvoObjectManager&) = delete;
  korvoObjectManager& operator=(const korvoObjectManager&) = delete;

  // The incoming rope factories whose endpoints the manager's objects are
  // reached through.
  virtual ropeFactoryList* incomingFactories() = 0;
  // The rope through which this process reaches its own first listening
  // endpoint. The manager keeps it alive with a reference of its own for as
  // long as it may hand it out; a caller that keeps it takes its own
  // reference. Called without the object table lock held.
  virtual Rope* loopBackRope() = 0;
  virtual ~korvoObjectManager();

  // The root manager. While none is registered: null when noThrow is true,
  // else CORBA::OBJ_ADAPTER(0, COMPLETED_NO).
  static korvoObjectManager* root(CORBA::Boolean noThrow);
  // Registers m as the root manager and hands its incoming factories to the
  // incoming scavenger; null withdraws the registration.
  static void setRoot(korvoObjectManager* m);

 protected:
  korvoObjectManager() = default;
};

#endif  // KORVOORB_OBJECT_MANAGER_H
