/*
 * Converts names between text and the CosNaming sequence, and resolves the name part of a
 * corbaname URL. stringToName splits at unescaped slashes and leaves the escapes in place for
 * parseComponent to undo; nameToString puts them back. resolveInContext relies on stringToName and
 * is registered as the corbaname resolver during static initialisation.
 */
#include "korvoORB/name_text.h"

#include <memory>
#include <new>
#include <string>

#include "frame/corbaname_resolver.h"
#include "korvoORB/exceptions.h"

namespace {

using CosNaming::NamingContext;

// One component of [begin, end), escapes undone.
void parseComponent(const char* begin, const char* end, CosNaming::NameComponent& out) {
  // Reached for a leading, doubled or trailing slash, as in "a//b" or "a/".
  if (begin == end) throw NamingContext::InvalidName();
  std::string id;
  std::string kind;
  std::string* part = &id;
  bool dotSeen = false;
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\\') {
      if (p + 1 == end || (p[1] != '/' && p[1] != '.' && p[1] != '\\')) throw NamingContext::InvalidName();
      // The escaped character is taken literally, so "a\.b" gives the id "a.b" and an empty kind.
      part->push_back(*++p);
    } else if (*p == '.') {
      if (dotSeen) throw NamingContext::InvalidName();
      dotSeen = true;
      part = &kind;
    } else {
      part->push_back(*p);
    }
  }
  // "id." would be a second way to write an empty kind; only "." itself has
  // a dot and nothing after it.
  if (dotSeen && kind.empty() && !(id.empty() && end - begin == 1)) throw NamingContext::InvalidName();
  out.id = id.c_str();
  out.kind = kind.c_str();
}

void appendEscaped(std::string& out, const char* text) {
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '/' || *p == '.' || *p == '\\') out.push_back('\\');
    out.push_back(*p);
  }
}

// corbaname's "#a/b.kind": the object bound to the name in the context.
CORBA::Object_ptr resolveInContext(CORBA::Object_ptr context, const char* text) {
  CosNaming::NamingContext_var ctx = NamingContext::_narrow(context);
  if (CORBA::is_nil(ctx))
    throw CORBA::BAD_PARAM(korvoORB::minorBadURL, CORBA::COMPLETED_NO,
                           "the corbaname URL does not name a naming context");
  std::unique_ptr<CosNaming::Name> name;
  try {
    name.reset(korvoORB::stringToName(text));
  } catch (const NamingContext::InvalidName&) {
    throw CORBA::BAD_PARAM(korvoORB::minorBadURL, CORBA::COMPLETED_NO,
                           std::string("malformed name '") + text + "' in the corbaname URL");
  }
  // NotFound is itself a UserException, so its handler has to come first. System exceptions from
  // the call pass through unchanged.
  try {
    return ctx->resolve(*name);
  } catch (const NamingContext::NotFound&) {
    throw CORBA::BAD_PARAM(korvoORB::minorNameNotBound, CORBA::COMPLETED_NO,
                           std::string("the name '") + text + "' is not bound in the naming context");
  } catch (const CORBA::UserException& e) {
    // A name the context cannot resolve (CannotProceed, InvalidName).
    throw CORBA::BAD_PARAM(korvoORB::minorNameNotBound, CORBA::COMPLETED_NO,
                           std::string("the name '") + text + "' cannot be resolved in the naming context: " +
                               e._name());
  }
}

// The comma expression exists to run the registration; the bool's value carries no information.
const bool resolverInstalled = (korvo::setCorbanameResolver(&resolveInContext), true);

}  // namespace

namespace korvoORB {

CosNaming::Name* stringToName(const char* text) {
  if (!text || !*text) throw NamingContext::InvalidName();
  std::unique_ptr<CosNaming::Name> name(new (std::nothrow) CosNaming::Name);
  if (!name) _CORBA_new_operator_return_null();
  const char* start = text;
  for (const char* p = text;; ++p) {
    // Steps over the escaped character so that "a\/b" stays one component. The p[1] test keeps a
    // final backslash from skipping the terminator; parseComponent then rejects it.
    if (*p == '\\' && p[1]) {
      ++p;
      continue;
    }
    // The terminator counts as a separator, so the last component is parsed before the loop ends.
    if (*p == '/' || *p == '\0') {
      const CORBA::ULong n = name->length();
      name->length(n + 1);
      parseComponent(start, p, (*name)[n]);
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  return name.release();
}

char* nameToString(const CosNaming::Name& name) {
  std::string out;
  for (CORBA::ULong i = 0; i < name.length(); ++i) {
    if (i) out.push_back('/');
    const char* id = name[i].id.in();
    const char* kind = name[i].kind.in();
    const bool emptyKind = !kind || !*kind;
    // A wholly empty component is written as "." because stringToName refuses an empty stretch
    // between slashes.
    if ((!id || !*id) && emptyKind) {
      out.push_back('.');
      continue;
    }
    appendEscaped(out, id);
    // An empty kind gets no dot, since "id." would not parse back; an empty id with kind "k" gives
    // ".k".
    if (!emptyKind) {
      out.push_back('.');
      appendEscaped(out, kind);
    }
  }
  // The caller owns the result and releases it with string_free. A name of no components gives "",
  // which stringToName refuses.
  return CORBA::string_dup(out.c_str());
}

}  // namespace korvoORB
