// Names written as text, as users and object URLs write them: components
// separated by '/', each "id" or "id.kind" ("." alone is the component with
// an empty id and kind), with '\' escaping a '/', '.' or '\' that belongs to
// an id or kind. Plain functions on the caller's values; no shared state.
#ifndef KORVOORB_NAME_TEXT_H
#define KORVOORB_NAME_TEXT_H

#include "korvoORB/cos_naming.h"
#include "korvoORB/export.h"

namespace korvoORB {

// The name text writes, newly allocated for the caller. Empty text, an
// empty component (a leading, trailing or doubled '/'), a component with two
// unescaped dots or ending in one (other than "."), and a '\' before any
// other character or at the end: CosNaming::NamingContext::InvalidName.
KORVOORB_EXPORT CosNaming::Name* stringToName(const char* text);

// The text of a name, with the escapes stringToName reads; a new string the
// caller frees with CORBA::string_free. An empty name gives "".
KORVOORB_EXPORT char* nameToString(const CosNaming::Name& name);

}  // namespace korvoORB

#endif  // KORVOORB_NAME_TEXT_H
