// korvoObject: the runtime's half of every object, whether an implementation
// object this process offers (a local object) or a proxy for a remote one.
//
// This is the part the object tables work on: the key, the reference count,
// the table link and the proxy and disposed flags. The tables themselves are
// static members so that every object type shares them. objectTableLock
// guards both tables, every table link and every reference count; the table
// operations (object_table.h) are the only code that changes them.
//
// Objects are created on the heap: the table operations destroy proxies and
// disposed local objects with delete once their last reference is gone.
#ifndef KORVOORB_OBJECT_H
#define KORVOORB_OBJECT_H

#include "korvoORB/basetypes.h"
#include "korvoORB/object_key.h"
#include "korvothread/korvothread.h"

class korvoObject {
 public:
  virtual ~korvoObject();
  korvoObject(const korvoObject&) = delete;
  korvoObject& operator=(const korvoObject&) = delete;

  CORBA::Boolean is_proxy() const { return pd_proxy; }

  // Read and written under objectTableLock.
  int getRefCount() const { return pd_refcount; }
  void setRefCount(int count) { pd_refcount = count; }

  // The key octets and their number: a local object's 12-octet key (none for
  // a nil object), a proxy's key block.
  void getKey(unsigned char*& key, unsigned long& keysize);

  // Creates the tables; called once at ORB start-up. Later calls do nothing.
  static void globalInit();

  // korvoORB::hash_table_size bucket heads, each a list of local objects
  // through their table link, newest first. Null until globalInit.
  static korvoObject** localObjectTable;
  // Every ready proxy, newest first, through the table link.
  static korvoObject* proxyObjectTable;
  static korvo_mutex objectTableLock;

 protected:
  // A local object with a fresh key (proxy false) or a proxy without a key
  // (proxy true); reference count 0, in no table.
  explicit korvoObject(CORBA::Boolean proxy);

 private:
  // The table operations (object_table.h) are built on this class.
  friend class korvoObjectTable;

  union {
    korvoObjectKey local;  // a local object's key
    CORBA::Octet* proxy;   // a proxy's key block
  } pd_key;
  CORBA::ULong pd_keysize;
  int pd_refcount;
  korvoObject* pd_next;  // table link
  // Separate fields rather than bits of one word, so that a flag written
  // without the table lock never shares a memory location with these.
  CORBA::Boolean pd_proxy;
  CORBA::Boolean pd_disposed;  // destroy at the last release
};

#endif  // KORVOORB_OBJECT_H
