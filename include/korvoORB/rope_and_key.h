// korvoRopeAndKey: where a request goes, the rope and the object key to put
// in the request header. A proxy hands its current pair out as one of these
// (korvoObject::getRopeAndKey) and takes a new pair in after a location
// forward (korvoObject::setRopeAndKey), with the IIOP version and the code
// set choice of the profile the address came from and the GIOP 1.2
// addressing form the server asked for.
//
// The record holds its own reference on its rope, so the rope stays alive for
// as long as the record does, whatever the object it was copied from does
// meanwhile (a forward, a reset, the adapter dropping its endpoints): a rope
// with a holder is never deleted by a Rope_iterator. Keys of up to 12 octets
// are kept inline, longer ones in a heap block the record owns. A record is a
// value used by one thread at a time; no lock.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_ROPE_AND_KEY_H
#define KORVOORB_ROPE_AND_KEY_H

#include "korvoORB/basetypes.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/export.h"
#include "korvoORB/rope.h"

class KORVOORB_EXPORT korvoRopeAndKey {
 public:
  static constexpr CORBA::ULong inlineKeySize = 12;

  // No rope, an empty key.
  korvoRopeAndKey() : pd_keysize(0) {}
  // Takes a reference of its own on r (null allowed) and copies the key.
  korvoRopeAndKey(Rope* r, const CORBA::Octet* k, CORBA::ULong ks);
  ~korvoRopeAndKey();
  korvoRopeAndKey(const korvoRopeAndKey&) = delete;
  korvoRopeAndKey& operator=(const korvoRopeAndKey&) = delete;

  Rope* rope() const { return pd_rope; }
  // Holds r (null allowed) with a reference of its own, taken before the
  // previous rope's reference is dropped; the caller keeps its own.
  void rope(Rope* r);

  CORBA::ULong keysize() const { return pd_keysize; }
  CORBA::Octet* key() { return pd_keysize > inlineKeySize ? pd_key.heap : pd_key.octets; }
  const CORBA::Octet* key() const { return pd_keysize > inlineKeySize ? pd_key.heap : pd_key.octets; }
  // Copies ks octets from k (k may be null only when ks is 0). A heap block
  // is allocated only for more than 12 octets. A size beyond 32 bits is
  // CORBA::BAD_PARAM(0, COMPLETED_NO), a failed allocation
  // CORBA::NO_MEMORY(0, COMPLETED_NO); either leaves the record unchanged.
  void key(const unsigned char* k, unsigned long ks);

  // The address's IIOP version 1.minor (0 unless set): requests go out in
  // the lower of it and korvoORB::giopMaxMinor.
  CORBA::Octet giopMinor() const { return pd_giopMinor; }
  void giopMinor(CORBA::Octet minor) { pd_giopMinor = minor; }
  // The transmission code sets the address's code set component gives
  // (korvoORB/code_sets.h): sent in a CodeSets context on a connection's
  // first GIOP 1.1+ request.
  const korvo::codeSetChoice& codeSets() const { return pd_codeSets; }
  void codeSets(const korvo::codeSetChoice& c) { pd_codeSets = c; }
  // How a GIOP 1.2 request names its target (GIOP::KeyAddr unless a server
  // answered NEEDS_ADDRESSING_MODE).
  CORBA::Short addressing() const { return pd_addressing; }
  void addressing(CORBA::Short form) { pd_addressing = form; }

 private:
  Rope_var pd_rope;
  CORBA::ULong pd_keysize;
  CORBA::Octet pd_giopMinor = 0;
  CORBA::Short pd_addressing = 0;
  korvo::codeSetChoice pd_codeSets;
  union {
    CORBA::Octet octets[inlineKeySize];
    CORBA::Octet* heap;
  } pd_key;
};

#endif  // KORVOORB_ROPE_AND_KEY_H
