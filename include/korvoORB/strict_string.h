// The string reader of stubs and skeletons: a CDR string read into a new
// string_alloc'd array owned by the caller, refusing every string that is not
// properly terminated, so that an implementation or a caller never sees
// unterminated text and a short string never consumes octets of the next
// field. A value used by one thread; no lock.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_STRICT_STRING_H
#define KORVOORB_STRICT_STRING_H

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "korvoORB/string.h"

namespace korvo {

// Reads the length L (which counts the NUL), then the L octets, whose last
// must be NUL. L = 0 reads nothing more and gives the empty string (reported
// through _CORBA_null_string_ptr(1) at trace level 2 and above), unless
// allowZeroLength is false. A length above the unread rest of the message, a
// zero length not allowed, or a last octet that is not NUL raise
// CORBA::MARSHAL(0, status); a failed allocation CORBA::NO_MEMORY(0, status).
template <class S>
char* cdr_get_terminated_string(S& s, CORBA::CompletionStatus status, bool allowZeroLength = true);

// The general case of cdr_get_terminated_string_body, out of line.
template <class S>
[[gnu::noinline]] char* cdr_get_terminated_string_rest(S& s, CORBA::ULong len, CORBA::CompletionStatus status,
                                                        bool allowZeroLength) {
  if (len == 0) {
    if (!allowZeroLength) throw CORBA::MARSHAL(0, status);
    if (korvoORB::traceLevel > 1) _CORBA_null_string_ptr(1);
    char* empty = CORBA::string_alloc(0);
    if (!empty) throw CORBA::NO_MEMORY(0, status);
    empty[0] = '\0';
    return empty;
  }
  if (s.overrun(len) || len > 0x7fffffffu) throw CORBA::MARSHAL(0, status);
  char* p = CORBA::string_alloc(len - 1);
  if (!p) throw CORBA::NO_MEMORY(0, status);
  try {
    if (len == 1) {
      CORBA::Char c;
      c <<= s;
      p[0] = static_cast<char>(c);
    } else {
      s.get_char_array(reinterpret_cast<CORBA::Char*>(p), static_cast<int>(len));
    }
  } catch (...) {
    CORBA::string_free(p);
    throw;
  }
  if (p[len - 1] != '\0') {
    CORBA::string_free(p);
    throw CORBA::MARSHAL(0, status);
  }
  return p;
}

// The same after the length len, read already (in a run of fixed-size
// values). A string whose octets are at hand in memory, and so inside the
// message, is copied from there with no further check; everything else
// (and every error) takes the general path.
template <class S>
inline char* cdr_get_terminated_string_body(S& s, CORBA::ULong len, CORBA::CompletionStatus status,
                                            bool allowZeroLength = true) {
  if (len != 0) {
    if (const CORBA::Octet* q = s.get_run_begin(len)) {
      if (q[len - 1] == 0) {
        if (char* p = CORBA::string_alloc(len - 1)) {
          copy_octets(p, q, len);
          s.get_run_end(q + len);
          return p;
        }
      }
    }
  }
  return cdr_get_terminated_string_rest(s, len, status, allowZeroLength);
}

template <class S>
char* cdr_get_terminated_string(S& s, CORBA::CompletionStatus status, bool allowZeroLength) {
  CORBA::ULong len;
  len <<= s;
  return cdr_get_terminated_string_body(s, len, status, allowZeroLength);
}

}  // namespace korvo

#endif  // KORVOORB_STRICT_STRING_H
