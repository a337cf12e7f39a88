// The process-wide object tables: the local object table, a hash table of the
// implementation objects this process offers keyed by their object key, and
// the proxy list of every ready proxy for a remote object.
//
// One lock, korvoObject::objectTableLock, guards both tables, every object's
// table link and every object's reference count. Each operation below holds it
// for its whole run and releases it before it throws, logs or destroys an
// object, so an object's destructor runs unlocked and may release others.
// The tables are created by korvoObject::globalInit (object.h).
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_OBJECT_TABLE_H
#define KORVOORB_OBJECT_TABLE_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"
#include "korvoORB/object_key.h"

class korvoObject;
class korvoObjectManager;

namespace korvo {

// Registers an object whose reference count is 0 (a local object in its key's
// bucket, a proxy in the proxy list) and gives it count 1. A count other than
// 0, or a local object whose key is the null key or is already in the table:
// CORBA::INV_OBJREF(0, COMPLETED_NO), table unchanged. A null pointer:
// CORBA::BAD_PARAM(0, COMPLETED_NO).
KORVOORB_EXPORT void objectIsReady(korvoObject* obj);

// Adds one reference. A count of 0 or less: CORBA::INV_OBJREF(0, COMPLETED_NO).
KORVOORB_EXPORT void objectDuplicate(korvoObject* obj);

// Removes one reference. At zero the object leaves its table; a proxy, or a
// local object that has been disposed, is then destroyed. A local object that
// was never disposed stays alive: its implementation owns it. Releasing an
// object whose count is already 0 only logs a warning (trace level 1).
KORVOORB_EXPORT void objectRelease(korvoObject* obj);

// Drops the table's reference to a local object and marks it disposed, so that
// the release of its last reference destroys it (or destroys it now when no
// other reference remains). Proxies are left alone. A count of 0 or less, or
// an object disposed already: CORBA::INV_OBJREF(0, COMPLETED_NO).
KORVOORB_EXPORT void disposeObject(korvoObject* obj);

// The ready local object with this key, with one more reference for the
// caller. No such object: CORBA::OBJECT_NOT_EXIST(0, COMPLETED_NO). The
// manager is not consulted: there is one local table per process.
KORVOORB_EXPORT korvoObject* locateObject(korvoObjectManager* manager, const korvoObjectKey& key);

// The same for a key received as octets (from a profile or a request): only a
// key of exactly 12 octets can name a local object; any other size, or no
// octets at all, is CORBA::OBJECT_NOT_EXIST(0, COMPLETED_NO).
KORVOORB_EXPORT korvoObject* locateObject(korvoObjectManager* manager, const CORBA::Octet* key, std::size_t keysize);

}  // namespace korvo

#endif  // KORVOORB_OBJECT_TABLE_H
