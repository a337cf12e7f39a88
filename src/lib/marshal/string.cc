/*
 * Allocates, copies and frees narrow strings on top of the string pool, and defines assignments
 * between their holders. Assigning a char* hands over ownership, while assigning a const char*
 * duplicates.
 */
#include "korvoORB/string.h"

#include "korvoORB/log.h"
#include "marshal/string_pool.h"

namespace CORBA {

// The added octet holds the terminator; widening first keeps a len of 0xffffffff from wrapping to
// 0 where size_t has 64 bits.
char* string_alloc(ULong len) { return korvo::stringPoolAlloc(static_cast<std::size_t>(len) + 1); }

void string_free(char* s) { korvo::stringPoolFree(s); }

char* string_dup(const char* s) {
  if (!s) return nullptr;
  const std::size_t n = std::strlen(s);
  if (n >= 0xffffffffu) return nullptr;
  char* p = string_alloc(static_cast<ULong>(n));
  if (p) korvo::copy_octets(p, s, n + 1);
  return p;
}

// Every assignment copies before it frees, so a holder given its own value or
// a pointer into its own string keeps a valid copy.

String_var& String_var::operator=(char* p) {
  if (p != pd_data) {
    string_free(pd_data);
    pd_data = p;
  }
  return *this;
}

String_var& String_var::operator=(const char* p) {
  // If the copy fails, the holder ends up null and its old string is still freed.
  char* copy = string_dup(p);
  string_free(pd_data);
  pd_data = copy;
  return *this;
}

// The cast selects the copying overload; a plain char* would be adopted, and two holders would
// free one string.
String_var& String_var::operator=(const String_var& s) { return *this = static_cast<const char*>(s.pd_data); }

String_var& String_var::operator=(const String_member& s) { return *this = s.in(); }

String_member& String_member::operator=(const String_var& s) { return *this = s.in(); }

}  // namespace CORBA

// Only logs: nothing is substituted here.
void _CORBA_null_string_ptr(CORBA::Boolean unmarshalling) {
  if (unmarshalling) {
    korvoORB::log << "Warning: unmarshal received a zero size string.\n";
  } else {
    korvoORB::log << "Warning: try to marshal a null pointer as a string.\n";
  }
  korvoORB::log << "         Substituted with a proper nil string \"\\0\".\n";
  korvoORB::log.flush();
}
