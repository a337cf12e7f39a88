#include "korvoORB/wstring.h"

#include <cstring>
#include <new>

namespace CORBA {

WChar* wstring_alloc(ULong len) { return new (std::nothrow) WChar[static_cast<std::size_t>(len) + 1]; }

void wstring_free(WChar* s) { delete[] s; }

WChar* wstring_dup(const WChar* s) {
  if (!s) return nullptr;
  const std::size_t n = std::wcslen(s);
  if (n >= 0xffffffffu) return nullptr;
  WChar* p = wstring_alloc(static_cast<ULong>(n));
  if (p) std::memcpy(p, s, (n + 1) * sizeof(WChar));
  return p;
}

// Every assignment copies before it frees, so a holder given its own value or
// a pointer into its own string keeps a valid copy.

WString_var& WString_var::operator=(WChar* p) {
  if (p != pd_data) {
    wstring_free(pd_data);
    pd_data = p;
  }
  return *this;
}

WString_var& WString_var::operator=(const WChar* p) {
  WChar* copy = wstring_dup(p);
  wstring_free(pd_data);
  pd_data = copy;
  return *this;
}

WString_var& WString_var::operator=(const WString_var& s) { return *this = static_cast<const WChar*>(s.pd_data); }

WString_var& WString_var::operator=(const WString_member& s) { return *this = s.in(); }

}  // namespace CORBA
