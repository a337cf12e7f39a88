// The ORB's operations on references: initial references through the store,
// and the stringified form of references, object URLs included.
#include <strings.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame/corbaname_resolver.h"
#include "frame/initial_references.h"
#include "frame/orb_lifecycle.h"
#include "frame/orb_options.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/ior.h"
#include "korvoORB/log.h"
#include "korvoORB/tunables.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "korvoORB/orb.h"
#include "objects/object_url.h"

namespace korvo {

namespace {

corbanameResolver theResolver = nullptr;

const char* const kNamingContextId = "IDL:omg.org/CosNaming/NamingContext:1.0";

// The CORBA::Object face of obj, taking over its reference; nil when it has
// none.
CORBA::Object_ptr faceOf(korvoObject* obj) {
  if (!obj) return CORBA::Object::_nil();
  auto* face = static_cast<CORBA::Object_ptr>(obj->_widenFromTheMostDerivedIntf(nullptr, 0));
  if (!face) {
    // An object without a CORBA::Object face cannot be handed out.
    objectRelease(obj);
    return CORBA::Object::_nil();
  }
  return face;
}

CORBA::Object_ptr urlToObject(CORBA::ORB* orb, const char* text) {
  korvoObjectURL url;
  parseObjectURL(text, url);
  const bool named = url.scheme == korvoObjectURL::corbaname;
  CORBA::Object_var target;
  if (url.rir) {
    try {
      target = orb->resolve_initial_references(url.key.c_str());
    } catch (const CORBA::ORB::InvalidName&) {
      throw CORBA::BAD_PARAM(korvoORB::minorNameNotBound, CORBA::COMPLETED_NO,
                             "'" + url.key + "' is not an initial reference of this program");
    }
  } else {
    // A naming context's URL makes a context proxy at once, so that the
    // name is resolved without asking the object for its type first.
    target = faceOf(objectFromURL(url, named ? kNamingContextId : nullptr));
  }
  if (!named || url.name.empty()) return target._retn();
  corbanameResolver resolve = theResolver;
  if (!resolve) throw CORBA::BAD_PARAM(korvoORB::minorBadURL, CORBA::COMPLETED_NO, "corbaname URLs need the naming stubs");
  return resolve(target, url.name.c_str());
}

// The reference -ORBInitRef or -ORBDefaultInitRef gives for name, or null
// when neither does (the caller owns the result).
CORBA::Object_ptr commandLineReference(CORBA::ORB* orb, const char* name) {
  for (const auto& ref : initRefs())
    if (ref.first == name) return orb->string_to_object(ref.second.c_str());
  const char* base = defaultInitRef();
  if (!base) return nullptr;
  // The name goes into the URL escaped where it is not plain text.
  std::string text(base);
  text += strncasecmp(base, "corbaname:", 10) == 0 ? '#' : '/';
  static const char kHex[] = "0123456789ABCDEF";
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("-_.!~*'()", c)) {
      text += static_cast<char>(c);
    } else {
      text += '%';
      text += kHex[c >> 4];
      text += kHex[c & 0xf];
    }
  }
  return orb->string_to_object(text.c_str());
}

}  // namespace

void setCorbanameResolver(corbanameResolver resolver) { theResolver = resolver; }

corbanameResolver getCorbanameResolver() { return theResolver; }

}  // namespace korvo

namespace CORBA {

Object_ptr ORB::resolve_initial_references(const char* identifier) {
  korvo::checkOrbNotDestroyed();
  if (!identifier) throw InvalidName();
  if (const korvo::orbAdapterHooks* hooks = korvo::getOrbAdapterHooks()) {
    for (const char* const* name = hooks->names; *name; ++name) {
      if (std::strcmp(*name, identifier) != 0) continue;
      if (korvo::currentOrbState() != korvo::orbState::running) throw BAD_INV_ORDER(4, COMPLETED_NO);
      if (Object_ptr ref = hooks->resolve(identifier)) return ref;
    }
  }
  // The command line first, then the configuration, the program's own
  // references and the bootstrap agent.
  Object_ptr given = nullptr;
  try {
    given = korvo::commandLineReference(this, identifier);
  } catch (const SystemException& e) {
    if (korvoORB::traceLevel >= 1) {
      std::ostringstream what;
      what << e;
      korvoORB::log << "Warning: initial reference " << identifier
                    << ": the command line's reference failed: " << what.str().c_str() << "\n";
      korvoORB::log.flush();
    }
    throw;
  }
  if (given) {
    if (!is_nil(given)) return given;
    release(given);
  }
  Object_var ref(korvoInitialReferences::singleton().get(identifier));
  if (!is_nil(ref)) return ref._retn();
  if (std::strcmp(identifier, "InterfaceRepository") == 0) throw INTF_REPOS(0, COMPLETED_NO);
  if (std::strcmp(identifier, "NameService") == 0) throw NO_RESOURCES(0, COMPLETED_NO);
  throw InvalidName();
}

ORB::ObjectIdList* ORB::list_initial_services() {
  korvo::checkOrbNotDestroyed();
  ObjectIdList_var names = korvoInitialReferences::singleton().list();
  // The -ORBInitRef names first, each once.
  std::unique_ptr<ObjectIdList> all(new ObjectIdList);
  std::vector<std::string> seen;
  auto add = [&](const char* name) {
    for (const std::string& s : seen)
      if (s == name) return;
    seen.emplace_back(name);
    const ULong n = all->length();
    all->length(n + 1);
    (*all)[n] = name;
  };
  for (const auto& ref : korvo::initRefs()) add(ref.first.c_str());
  for (ULong i = 0; i < names->length(); ++i) add(names[i].in());
  if (const korvo::orbAdapterHooks* hooks = korvo::getOrbAdapterHooks())
    for (const char* const* name = hooks->names; *name; ++name) add(*name);
  return all.release();
}

char* ORB::object_to_string(Object_ptr obj) {
  korvo::checkOrbNotDestroyed();
  return korvo::objectToString(is_nil(obj) ? nullptr : obj->PR_getobj());
}

Object_ptr ORB::string_to_object(const char* ior) {
  korvo::checkOrbNotDestroyed();
  if (!ior) throw MARSHAL(0, COMPLETED_NO);
  if (korvo::isObjectURL(ior)) return korvo::urlToObject(this, ior);
  return korvo::faceOf(korvo::stringToObject(ior));
}

}  // namespace CORBA

void _korvo_set_NameService(CORBA::Object_ptr obj) { korvoInitialReferences::singleton().set("NameService", obj); }
