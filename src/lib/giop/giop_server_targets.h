// giopServerTargets: what the GIOP server engine asks of the objects it
// serves. The engine (giop_server.cc) handles the wire: message headers,
// sizes, replies and errors; for the target of a request it asks an instance
// of this interface, so it can be driven against a fake object table. The
// process's own targets (the object table, the bootstrap agent and the
// loader hook) are defined with the objects, above the engine
// (objects/object_table_targets.h); whoever makes an engine hands it its
// targets.
//
// Ownership: objects returned by locate and bootstrapAgent carry one
// reference for the caller, dropped with release; upcall holds its target's
// reference only while it runs; a forward reference is dropped with
// releaseForward. Locking: the instance's own; the process's
// targets take the object table lock inside each call, never across one.
#ifndef KORVO_GIOP_GIOP_SERVER_TARGETS_H
#define KORVO_GIOP_GIOP_SERVER_TARGETS_H

#include <cstddef>

#include "korvoORB/basetypes.h"

namespace CORBA {
class Object;
}
class GIOP_S;
class korvoObject;
struct korvoObjectKey;

class giopServerTargets {
 public:
  // The object the 12-octet key names, with one reference for the caller;
  // CORBA::OBJECT_NOT_EXIST(0, COMPLETED_NO) when there is none.
  virtual korvoObject* locate(const korvoObjectKey& key) = 0;
  // The bootstrap agent served under the key "INIT", with one reference for
  // the caller, or null when none is served.
  virtual korvoObject* bootstrapAgent() = 0;
  virtual void release(korvoObject* target) = 0;
  // Whether a key that is not 12 octets long names an object another
  // adapter serves (a LocateRequest then answers OBJECT_HERE); the base
  // serves none.
  virtual bool servesKey(const CORBA::Octet* key, CORBA::ULong length) {
    (void)key;
    (void)length;
    return false;
  }
  enum upcallResult { served, unknownOperation, noTarget };
  // Serves the Request s has read up to its arguments: finds its target as
  // locate does for s.objectKey() (or, for the key "INIT" when initKey is
  // set, as bootstrapAgent does) and runs s.operation() on it, reading the
  // arguments from s and writing the reply: the target's skeleton first,
  // then the built-in operations. unknownOperation when neither knows the
  // operation (the arguments may be left unread); noTarget when there is no
  // target. Exceptions of the upcall pass on; the target's reference is
  // dropped before upcall returns or throws. One call per request, so that
  // the engine's hot path costs one indirect call.
  virtual upcallResult upcall(GIOP_S& s, bool initKey) = 0;
  // The object to forward a request for an unknown key to, with one
  // reference for the caller; null when there is none or finding one failed.
  // key is the 12-octet key (the null key for other lengths), octets and
  // length the key as received.
  virtual CORBA::Object* forward(const korvoObjectKey& key, const CORBA::Octet* octets, CORBA::ULong length) = 0;
  // The encoded size of ref's reference when it starts at offset, and its
  // encoding onto s.
  virtual std::size_t forwardSize(CORBA::Object* ref, std::size_t offset) = 0;
  virtual void marshalForward(CORBA::Object* ref, GIOP_S& s) = 0;
  virtual void releaseForward(CORBA::Object* ref) = 0;
  // Whether forwards are permanent: GIOP 1.2 requests are then answered
  // LOCATION_FORWARD_PERM (OBJECT_FORWARD_PERM), and the client replaces
  // the reference's profiles; earlier versions know only the plain forward.
  virtual bool forwardPermanently() { return false; }

 protected:
  constexpr giopServerTargets() = default;
  ~giopServerTargets() = default;
};

#endif  // KORVO_GIOP_GIOP_SERVER_TARGETS_H
