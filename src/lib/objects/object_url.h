// Object URLs: the corbaloc and corbaname forms of a reference, parsed into
// plain values (korvoObjectURL) and turned into objects. The parser works on
// the caller's text and its own std::string and std::vector members only;
// nothing is shared, nothing needs a lock, and a refused URL leaves nothing
// allocated.
//
//   corbaloc:<address>[,<address>...]/<key>
//   corbaname:<address>[,<address>...][/<key>][#<string name>]
//   <address> = [iiop]:[<major>.<minor>@]<host>[:<port>] | rir:
//
// The schemes and "iiop" are read without regard to case. The port defaults
// to 2809; several addresses give one IIOP profile each, in order. The key
// (default "NameService" for corbaname and rir) and the string name may
// carry %-escapes of any octet; other than those, only the characters URLs
// leave unescaped are accepted. "rir:" names this process's initial
// references and stands alone.
#ifndef KORVO_OBJECTS_OBJECT_URL_H
#define KORVO_OBJECTS_OBJECT_URL_H

#include <string>
#include <vector>

#include "korvoORB/basetypes.h"

class korvoObject;

struct korvoObjectURL {
  enum Scheme { corbaloc, corbaname };

  struct Address {
    CORBA::Octet major = 1;
    CORBA::Octet minor = 0;
    std::string host;
    CORBA::UShort port = 2809;
  };

  Scheme scheme = corbaloc;
  bool rir = false;                 // the one address is "rir:"
  std::vector<Address> addresses;   // empty when rir
  std::string key;                  // unescaped octets
  bool hasName = false;             // corbaname with a '#' part
  std::string name;                 // the string name, unescaped
};

namespace korvo {

inline constexpr CORBA::UShort defaultCorbalocPort = 2809;

// Whether text begins with "corbaloc:" or "corbaname:" (any case).
bool isObjectURL(const char* text);

// Parses a corbaloc or corbaname URL into out. Any malformed part: a
// CORBA::BAD_PARAM(korvoORB::minorBadURL, COMPLETED_NO) whose detail quotes
// the URL and says which part is wrong, with out in an unspecified but valid
// state. Protocol versions other than 1.x, IPv6 addresses and protocols
// other than iiop and rir are refused the same way.
void parseObjectURL(const char* text, korvoObjectURL& out);

// The object the addresses and key of url name, with one reference for the
// caller: one IIOP 1.0 profile per address, the given type id (null: none),
// made by korvo::createObjRef. url must not be rir.
korvoObject* objectFromURL(const korvoObjectURL& url, const char* typeId);

}  // namespace korvo

#endif  // KORVO_OBJECTS_OBJECT_URL_H
