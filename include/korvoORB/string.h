// IDL strings of the CORBA mapping: allocation (string_alloc, string_dup,
// string_free) and the two owning holders, String_var (variables and
// arguments) and String_member (struct fields and sequence elements). Each
// holder owns the one string it points to and frees it when destroyed or
// given a new value; assigning a holder its own value, or a pointer into its
// own string, is safe because the copy is made before the old value goes.
// Holders are plain values used by one thread at a time; no lock.
//
// Wire form: a ULong length that counts the terminating NUL, then the
// characters and the NUL. The marshalling members work on any stream of the
// contract in korvoORB/cdr.h.
#ifndef KORVOORB_STRING_H
#define KORVOORB_STRING_H

#include <cstring>
#include <type_traits>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/log.h"

namespace CORBA {

// A new array of len + 1 chars (contents undefined), or null when it cannot be had.
KORVOORB_EXPORT char* string_alloc(ULong len);
// Releases a string from string_alloc; null is allowed.
KORVOORB_EXPORT void string_free(char* s);
// A new copy of s, null for null or when allocation fails.
KORVOORB_EXPORT char* string_dup(const char* s);

class String_member;

class KORVOORB_EXPORT String_var {
 public:
  String_var() : pd_data(nullptr) {}
  String_var(char* p) : pd_data(p) {}  // adopts
  String_var(const char* p) : pd_data(string_dup(p)) {}
  String_var(const String_var& s) : pd_data(string_dup(s.pd_data)) {}
  String_var(const String_member& s);
  ~String_var() { string_free(pd_data); }

  String_var& operator=(char* p);  // adopts
  String_var& operator=(const char* p);
  String_var& operator=(const String_var& s);
  String_var& operator=(const String_member& s);

  operator char*() { return pd_data; }
  operator const char*() const { return pd_data; }

  // The character at i, where i may name the terminator; a null string or a
  // larger index throws CORBA::BAD_PARAM(0, COMPLETED_NO).
  template <class I, std::enable_if_t<std::is_integral<I>::value, int> = 0>
  char& operator[](I i) {
    return pd_data[checkedIndex(pd_data, i)];
  }
  template <class I, std::enable_if_t<std::is_integral<I>::value, int> = 0>
  char operator[](I i) const {
    return pd_data[checkedIndex(pd_data, i)];
  }

  const char* in() const { return pd_data; }
  char*& inout() { return pd_data; }
  // Frees the current value and hands out the slot for a new one.
  char*& out() {
    string_free(pd_data);
    pd_data = nullptr;
    return pd_data;
  }
  // Gives up ownership of the string to the caller.
  char* _retn() {
    char* p = pd_data;
    pd_data = nullptr;
    return p;
  }

  template <class I>
  static std::size_t checkedIndex(const char* s, I i) {
    if constexpr (std::is_signed<I>::value) {
      if (i < 0) _CORBA_bound_check_error();
    }
    if (!s || static_cast<unsigned long long>(i) > std::strlen(s)) _CORBA_bound_check_error();
    return static_cast<std::size_t>(i);
  }

 private:
  char* pd_data;
};

class KORVOORB_EXPORT String_member {
 public:
  String_member() : pd_data(nullptr) {}
  String_member(const String_member& s) : pd_data(string_dup(s.pd_data)) {}
  ~String_member() { string_free(pd_data); }

  // Inline: generated code assigns every string member it reads or copies.
  String_member& operator=(char* p) {  // adopts
    if (p != pd_data) {
      if (pd_data) string_free(pd_data);
      pd_data = p;
    }
    return *this;
  }
  String_member& operator=(const char* p) {
    char* copy = string_dup(p);
    if (pd_data) string_free(pd_data);
    pd_data = copy;
    return *this;
  }
  String_member& operator=(const String_member& s) { return *this = static_cast<const char*>(s.pd_data); }
  String_member& operator=(const String_var& s);

  operator const char*() const { return pd_data; }
  const char* in() const { return pd_data; }
  char*& inout() { return pd_data; }
  char* _retn() {
    char* p = pd_data;
    pd_data = nullptr;
    return p;
  }

  // The offset reached after writing this string at offset.
  ULong NP_alignedSize(ULong offset) const {
    return korvo::aligned_size_step(offset, korvo::ALIGN_4, 4) +
           (pd_data ? static_cast<ULong>(std::strlen(pd_data)) + 1 : 1);
  }

  // Writes the string; a null pointer goes out as the empty string.
  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator>>=(S& s) const;
  // Reads a string; a zero length gives the empty string.
  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator<<=(S& s);

 private:
  char* pd_data;
};

inline String_var::String_var(const String_member& s) : pd_data(string_dup(s.in())) {}

}  // namespace CORBA

// Warns about a null string written (unmarshalling 0) or a zero-length string
// received (unmarshalling 1); both are replaced by the empty string.
KORVOORB_EXPORT void _CORBA_null_string_ptr(CORBA::Boolean unmarshalling);

namespace korvo {

// A string is a 4-octet length followed by at least its terminator; a
// zero-length string, which the reader accepts, is the 4-octet length alone.
template <>
struct cdr_min_wire_size<CORBA::String_member> {
  static constexpr unsigned int value = 4;
};

// The CDR length of string p: its characters with their NUL (1 for null,
// which is written as the empty string).
inline std::size_t cdr_string_length(const char* p) { return p ? std::strlen(p) + 1 : 1; }

// The length octets of a string measured as len (cdr_string_length) go out
// as; beyond 2^31 - 1 the string cannot be sent: CORBA::MARSHAL.
inline CORBA::ULong cdr_string_wire_length(std::size_t len) {
  if (len > 0x7fffffffu) _CORBA_marshal_error();
  return static_cast<CORBA::ULong>(len);
}

// The characters of string p (with its NUL; null writes the empty string)
// after its length cdr_string_wire_length(len).
template <class S>
void cdr_put_string_chars(const char* p, std::size_t len, S& s) {
  if (!p) {
    if (korvoORB::traceLevel >= 2) _CORBA_null_string_ptr(0);
    CORBA::Char nul = '\0';
    nul >>= s;
    return;
  }
  s.put_char_array(reinterpret_cast<const CORBA::Char*>(p), static_cast<int>(len));
}

// The same stored at q, in a run (see korvoORB/cdr.h) with room for len
// octets; returns the octet after them.
inline CORBA::Octet* cdr_store_string_chars(CORBA::Octet* q, const char* p, std::size_t len) {
  if (!p) {
    if (korvoORB::traceLevel >= 2) _CORBA_null_string_ptr(0);
    *q = 0;
    return q + 1;
  }
  copy_octets(q, p, len);
  return q + len;
}

// Writes p (null writes the empty string) as a CDR string whose length
// cdr_string_length(p) the caller has already measured, so a long string is
// scanned once for both the message size and the octets.
template <class S>
void cdr_put_string(const char* p, std::size_t len, S& s) {
  CORBA::ULong wire = cdr_string_wire_length(len);
  wire >>= s;
  cdr_put_string_chars(p, len, s);
}

template <class S>
void cdr_put_string(const char* p, S& s) {
  cdr_put_string(p, cdr_string_length(p), s);
}

// Reads a CDR string into a new string_alloc'd array owned by the caller.
// The octets announced must still be there before anything is allocated.
template <class S>
char* cdr_get_string(S& s) {
  CORBA::ULong len;
  len <<= s;
  if (len == 0) {
    if (korvoORB::traceLevel >= 2) _CORBA_null_string_ptr(1);
    char* empty = CORBA::string_alloc(0);
    if (!empty) throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
    empty[0] = '\0';
    return empty;
  }
  if (s.overrun(len) || len > 0x7fffffffu) throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
  char* p = CORBA::string_alloc(len);
  if (!p) throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
  try {
    if (len == 1) {
      CORBA::Char c;
      c <<= s;
      p[0] = c;
    } else {
      s.get_char_array(reinterpret_cast<CORBA::Char*>(p), static_cast<int>(len));
    }
  } catch (...) {
    CORBA::string_free(p);
    throw;
  }
  p[len] = '\0';
  return p;
}

}  // namespace korvo

namespace CORBA {

template <class S, korvo::if_cdr_stream<S>>
void String_member::operator>>=(S& s) const {
  korvo::cdr_put_string(pd_data, s);
}

template <class S, korvo::if_cdr_stream<S>>
void String_member::operator<<=(S& s) {
  char* p = korvo::cdr_get_string(s);
  string_free(pd_data);
  pd_data = p;
}

}  // namespace CORBA

#endif  // KORVOORB_STRING_H
