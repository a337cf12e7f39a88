// IDL wide strings of the CORBA mapping: allocation (wstring_alloc,
// wstring_dup, wstring_free) and the holders: WString_var (variables and
// arguments), WString_member (struct fields and sequence elements) and
// WString_out (out parameters). Each owning holder owns the one string it
// points to and frees it when destroyed or given a new value; assigning a
// holder its own value, or a pointer into its own string, is safe because
// the copy is made before the old value goes. Holders are plain values used
// by one thread at a time; no lock.
//
// Wire form: korvoORB/wide_cdr.h. The marshalling members work on the
// streams of korvoORB/cdr.h.
#ifndef KORVOORB_WSTRING_H
#define KORVOORB_WSTRING_H

#include <cwchar>
#include <type_traits>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/wide_cdr.h"

namespace CORBA {

// A new array of len + 1 wide characters (contents undefined), or null when
// it cannot be had.
KORVOORB_EXPORT WChar* wstring_alloc(ULong len);
// Releases a string from wstring_alloc; null is allowed.
KORVOORB_EXPORT void wstring_free(WChar* s);
// A new copy of s, null for null or when allocation fails.
KORVOORB_EXPORT WChar* wstring_dup(const WChar* s);

class WString_member;

class KORVOORB_EXPORT WString_var {
 public:
  WString_var() : pd_data(nullptr) {}
  WString_var(WChar* p) : pd_data(p) {}  // adopts
  WString_var(const WChar* p) : pd_data(wstring_dup(p)) {}
  WString_var(const WString_var& s) : pd_data(wstring_dup(s.pd_data)) {}
  WString_var(const WString_member& s);
  ~WString_var() { wstring_free(pd_data); }

  WString_var& operator=(WChar* p);  // adopts
  WString_var& operator=(const WChar* p);
  WString_var& operator=(const WString_var& s);
  WString_var& operator=(const WString_member& s);

  operator WChar*() { return pd_data; }
  operator const WChar*() const { return pd_data; }

  // The character at i, where i may name the terminator; a null string or a
  // larger index throws CORBA::BAD_PARAM(0, COMPLETED_NO).
  template <class I, std::enable_if_t<std::is_integral<I>::value, int> = 0>
  WChar& operator[](I i) {
    return pd_data[checkedIndex(pd_data, i)];
  }
  template <class I, std::enable_if_t<std::is_integral<I>::value, int> = 0>
  WChar operator[](I i) const {
    return pd_data[checkedIndex(pd_data, i)];
  }

  const WChar* in() const { return pd_data; }
  WChar*& inout() { return pd_data; }
  // Frees the current value and hands out the slot for a new one.
  WChar*& out() {
    wstring_free(pd_data);
    pd_data = nullptr;
    return pd_data;
  }
  // Gives up ownership of the string to the caller.
  WChar* _retn() {
    WChar* p = pd_data;
    pd_data = nullptr;
    return p;
  }

  template <class I>
  static std::size_t checkedIndex(const WChar* s, I i) {
    if constexpr (std::is_signed<I>::value) {
      if (i < 0) _CORBA_bound_check_error();
    }
    if (!s || static_cast<unsigned long long>(i) > std::wcslen(s)) _CORBA_bound_check_error();
    return static_cast<std::size_t>(i);
  }

 private:
  WChar* pd_data;
};

class KORVOORB_EXPORT WString_member {
 public:
  WString_member() : pd_data(nullptr) {}
  WString_member(const WString_member& s) : pd_data(wstring_dup(s.pd_data)) {}
  ~WString_member() { wstring_free(pd_data); }

  WString_member& operator=(WChar* p) {  // adopts
    if (p != pd_data) {
      wstring_free(pd_data);
      pd_data = p;
    }
    return *this;
  }
  WString_member& operator=(const WChar* p) {
    WChar* copy = wstring_dup(p);
    wstring_free(pd_data);
    pd_data = copy;
    return *this;
  }
  WString_member& operator=(const WString_member& s) { return *this = static_cast<const WChar*>(s.pd_data); }
  WString_member& operator=(const WString_var& s) { return *this = s.in(); }

  operator const WChar*() const { return pd_data; }
  const WChar* in() const { return pd_data; }
  WChar*& inout() { return pd_data; }
  WChar* _retn() {
    WChar* p = pd_data;
    pd_data = nullptr;
    return p;
  }

  // The offset reached after writing this string at offset, in the calling
  // thread's sizing form.
  ULong NP_alignedSize(ULong offset) const { return korvo::wstringAlignedSize(pd_data, offset); }

  // Writes the string; a null pointer goes out as the empty string.
  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator>>=(S& s) const {
    korvo::cdr_put_wstring(pd_data, s);
  }
  // Reads a wide string of any length.
  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator<<=(S& s) {
    *this = korvo::cdr_get_wstring(s);
  }

 private:
  WChar* pd_data;
};

inline WString_var::WString_var(const WString_member& s) : pd_data(wstring_dup(s.in())) {}

// An out parameter: it frees what its slot held and sets it to null, and
// takes the new value the callee gives it.
class KORVOORB_EXPORT WString_out {
 public:
  WString_out(WChar*& p) : pd_slot(p) { pd_slot = nullptr; }
  WString_out(WString_var& v) : pd_slot(v.out()) {}
  WString_out(const WString_out& o) = default;
  WString_out& operator=(const WString_out&) = delete;
  WString_out& operator=(WChar* p) {  // adopts
    pd_slot = p;
    return *this;
  }
  WString_out& operator=(const WChar* p) {
    pd_slot = wstring_dup(p);
    return *this;
  }
  operator WChar*&() { return pd_slot; }
  WChar*& ptr() { return pd_slot; }

 private:
  WChar*& pd_slot;
};

}  // namespace CORBA

namespace korvo {

// A wide string is at least its 4-octet count.
template <>
struct cdr_min_wire_size<CORBA::WString_member> {
  static constexpr unsigned int value = 4;
};

}  // namespace korvo

#endif  // KORVOORB_WSTRING_H
