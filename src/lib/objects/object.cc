#include "korvoORB/object.h"

korvoObject::korvoObject(CORBA::Boolean proxy)
    : pd_keysize(0), pd_refcount(0), pd_next(nullptr), pd_proxy(proxy ? 1 : 0), pd_disposed(0) {
  if (pd_proxy) {
    pd_key.proxy = nullptr;
  } else {
    korvoORB::generateNewKey(pd_key.local);
    pd_keysize = korvoObjectKey::size;
  }
}

korvoObject::~korvoObject() = default;

void korvoObject::getKey(unsigned char*& key, unsigned long& keysize) {
  key = pd_proxy ? pd_key.proxy : pd_key.local.octets();
  keysize = pd_keysize;
}
