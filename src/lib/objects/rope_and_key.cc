#include "korvoORB/rope_and_key.h"

#include <cstring>
#include <new>

#include "korvoORB/exceptions.h"

korvoRopeAndKey::korvoRopeAndKey(Rope* r, const CORBA::Octet* k, CORBA::ULong ks) : pd_keysize(0) {
  key(k, ks);
  rope(r);
}

korvoRopeAndKey::~korvoRopeAndKey() {
  if (pd_keysize > inlineKeySize) delete[] pd_key.heap;
}

void korvoRopeAndKey::rope(Rope* r) {
  // The new reference first: r may be the rope held now, whose last
  // reference this record may be.
  if (r) r->incrRefCount();
  pd_rope = r;
}

void korvoRopeAndKey::key(const unsigned char* k, unsigned long ks) {
  if (ks > 0xffffffffUL || (ks && !k)) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  CORBA::Octet* block = nullptr;
  if (ks > inlineKeySize) {
    block = new (std::nothrow) CORBA::Octet[ks];
    if (!block) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
    std::memcpy(block, k, ks);
  }
  // k may point into this record's own storage: it is read before the old
  // block goes.
  if (ks && ks <= inlineKeySize) {
    CORBA::Octet copy[inlineKeySize];
    std::memcpy(copy, k, ks);
    if (pd_keysize > inlineKeySize) delete[] pd_key.heap;
    std::memcpy(pd_key.octets, copy, ks);
  } else {
    if (pd_keysize > inlineKeySize) delete[] pd_key.heap;
    if (block) pd_key.heap = block;
  }
  pd_keysize = static_cast<CORBA::ULong>(ks);
}
