// The conversions between object ids and text.
#include <cstring>

#include "korvoORB/exceptions.h"
#include "korvoORB/portable_server.h"
#include "korvoORB/string.h"
#include "poa/poa_impl.h"

namespace PortableServer {

ObjectId* string_to_ObjectId(const char* s) {
  if (!s) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  return korvo::newObjectId(s);
}

char* ObjectId_to_string(const ObjectId& id) {
  const CORBA::ULong n = id.length();
  // A NUL octet would end the text early: the id is not a text.
  if (n && std::memchr(id.NP_data(), 0, n)) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  char* out = CORBA::string_alloc(n);
  if (!out) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  if (n) std::memcpy(out, id.NP_data(), n);
  out[n] = '\0';
  return out;
}

}  // namespace PortableServer
