// Small helpers of the code korvo_idl generates: checked message sizes,
// bounded strings, the holder of an array value and the writing of a user
// exception reply. Everything here is inline and stateless; no lock.
//
// Base of generated code: the stubs and skeletons korvo_idl writes include
// this header.
#ifndef KORVOORB_IDL_SUPPORT_H
#define KORVOORB_IDL_SUPPORT_H

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"
#include "korvoORB/wide_cdr.h"
#include "korvoORB/wstring.h"

namespace korvo {

// An offset computed in std::size_t as a message offset; past 32 bits the
// message cannot be sent: CORBA::MARSHAL(0, COMPLETED_NO).
inline CORBA::ULong idlCheckedSize(std::size_t n) {
  if (n > 0xffffffffu) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  return static_cast<CORBA::ULong>(n);
}

// Where a string of at most bound characters ends when written at offset;
// a longer one is CORBA::BAD_PARAM(0, COMPLETED_NO), raised before anything
// of the message is written.
inline CORBA::ULong idlBoundedStringSize(CORBA::ULong offset, const char* p, CORBA::ULong bound) {
  const std::size_t n = p ? std::strlen(p) : 0;
  if (n > bound) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  return aligned_size_step(offset, ALIGN_4, 4) + static_cast<CORBA::ULong>(n + 1);
}

// A terminated string of at most bound characters (bound 0: unbounded), a
// new string the caller owns; anything else is CORBA::MARSHAL(0, status).
template <class S>
char* idlGetString(S& s, CORBA::ULong bound, CORBA::CompletionStatus status) {
  CORBA::String_var v(cdr_get_terminated_string(s, status));
  if (bound && std::strlen(v.in()) > bound) throw CORBA::MARSHAL(0, status);
  return v._retn();
}

// Where a wide string of at most bound characters (bound 0: unbounded) ends
// when written at offset in the calling thread's sizing form; a longer one
// is CORBA::BAD_PARAM(0, COMPLETED_NO), raised before anything of the
// message is written, as are the refusals of the form (korvoORB/wide_cdr.h).
inline CORBA::ULong idlWstringSize(CORBA::ULong offset, const CORBA::WChar* p, CORBA::ULong bound) {
  if (bound && p && std::wcslen(p) > bound) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  return wstringAlignedSize(p, offset);
}

// A wide string of at most bound characters (bound 0: unbounded), a new
// string the caller owns; anything else is CORBA::MARSHAL(0, status).
template <class S>
CORBA::WChar* idlGetWstring(S& s, CORBA::ULong bound, CORBA::CompletionStatus status) {
  try {
    return cdr_get_wstring(s, bound);
  } catch (const CORBA::MARSHAL&) {
    throw CORBA::MARSHAL(0, status);
  }
}

// The same after the length len, read already in a run of fixed-size values.
template <class S>
char* idlGetStringBody(S& s, CORBA::ULong len, CORBA::ULong bound, CORBA::CompletionStatus status) {
  if (!bound) return cdr_get_terminated_string_body(s, len, status);
  CORBA::String_var v(cdr_get_terminated_string_body(s, len, status));
  if (bound && std::strlen(v.in()) > bound) throw CORBA::MARSHAL(0, status);
  return v._retn();
}

// The reply to a request whose upcall raised the declared user exception e
// with repository id id (idsize octets with its NUL).
template <class E>
void idlReplyUserException(GIOP_S& s, const char* id, CORBA::ULong idsize, const E& e) {
  const CORBA::ULong idEnd = aligned_size_step(GIOP_S::ReplyHeaderSize(), ALIGN_4, 4) + idsize;
  s.InitialiseReply(GIOP::USER_EXCEPTION, e.NP_alignedSize(idEnd));
  CORBA::ULong len = idsize;
  len >>= s;
  s.put_char_array(reinterpret_cast<const CORBA::Char*>(id), static_cast<int>(idsize));
  e >>= s;
  s.ReplyCompleted();
}

// Holder of an array value allocated with its T_alloc (new Slice[n]): the
// mapping's T_var. It frees the held array when destroyed or given another.
template <class Slice>
class arrayVar {
 public:
  arrayVar() : pd_p(nullptr) {}
  arrayVar(Slice* p) : pd_p(p) {}  // adopts
  arrayVar(const arrayVar&) = delete;
  arrayVar& operator=(const arrayVar&) = delete;
  ~arrayVar() { delete[] pd_p; }
  arrayVar& operator=(Slice* p) {
    if (p != pd_p) {
      delete[] pd_p;
      pd_p = p;
    }
    return *this;
  }
  Slice& operator[](CORBA::ULong i) { return pd_p[i]; }
  const Slice& operator[](CORBA::ULong i) const { return pd_p[i]; }
  const Slice* in() const { return pd_p; }
  Slice* inout() { return pd_p; }
  Slice*& out() {
    delete[] pd_p;
    pd_p = nullptr;
    return pd_p;
  }
  Slice* _retn() {
    Slice* p = pd_p;
    pd_p = nullptr;
    return p;
  }

 private:
  Slice* pd_p;
};

// The mapping's T_forany: names an array value for the Any operators without
// owning it. Inserting a T_forany made with nocopy set hands the array (from
// T_alloc) to the Any; extracting one points it at the Any's own copy, which
// lives as long as the Any holds that value.
template <class Slice>
class arrayForany {
 public:
  arrayForany() : pd_p(nullptr), pd_nocopy(0) {}
  arrayForany(Slice* p, CORBA::Boolean nocopy = 0) : pd_p(p), pd_nocopy(nocopy) {}
  arrayForany& operator=(Slice* p) {
    pd_p = p;
    pd_nocopy = 0;
    return *this;
  }
  Slice& operator[](CORBA::ULong i) { return pd_p[i]; }
  const Slice& operator[](CORBA::ULong i) const { return pd_p[i]; }
  operator Slice*() const { return pd_p; }
  const Slice* in() const { return pd_p; }
  Slice* inout() { return pd_p; }
  Slice*& out() { return pd_p; }
  CORBA::Boolean NP_nocopy() const { return pd_nocopy; }

 private:
  Slice* pd_p;
  CORBA::Boolean pd_nocopy;
};

}  // namespace korvo

#endif  // KORVOORB_IDL_SUPPORT_H
