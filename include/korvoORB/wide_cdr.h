// Wide characters in CDR: wchar and wstring values encoded in the form of
// their stream (korvo::wideCharForm, korvoORB/cdr.h), and the sizes they take
// in the form of the message the calling thread is sizing.
//
// Encodings, in the transmission code set UTF-16 (the only one spoken):
// - GIOP 1.1: a wchar is one 2-octet unit at boundary 2; a wstring a ULong
//   count of units that includes a terminating 0 unit, then the units.
// - GIOP 1.2: a wchar is an octet giving its length (2), then the unit; a
//   wstring a ULong count of octets (even, no terminator), then the units.
// - GIOP 1.0 knows no wide characters: writing one raises CORBA::MARSHAL
//   with the form's refusal status, reading one CORBA::MARSHAL (0,
//   COMPLETED_NO).
// Units are written in the message's byte order, with no byte-order mark; a
// mark at the start of a value is read in either order and sets the order of
// the units after it. A character beyond the Basic Multilingual Plane is a
// surrogate pair in a wstring; as a wchar it cannot be written
// (CORBA::DATA_CONVERSION with the refusal status), nor can a surrogate code
// point or one beyond U+10FFFF in either. Reading refuses with CORBA::MARSHAL
// (0, COMPLETED_NO): a lone surrogate, an odd octet count, a count beyond
// the octets the message still holds, a missing terminator, a wchar length
// other than 2 or 4 (a mark and a unit, or a surrogate pair), a wstring
// longer than its bound. Any other transmission code set raises
// CORBA::DATA_CONVERSION, for it cannot be converted to.
//
// The sizing form is per thread: the GIOP engines set it for the message
// their thread marshals next (a client engine for its request, restoring
// the previous form when it goes; a server engine for its reply), so that
// sizes computed before marshalling (NP_alignedSize) match the octets. With
// no engine at work it is korvo::memoryWideForm.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_WIDE_CDR_H
#define KORVOORB_WIDE_CDR_H

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/export.h"

namespace korvo {

// The form the calling thread sizes wide characters in, and its change.
KORVOORB_EXPORT const wideCharForm& wideSizingForm();
KORVOORB_EXPORT void setWideSizingForm(const wideCharForm& f);

// The offset reached after writing c (or the wide string p, null being the
// empty string) at offset in form f, or in the thread's sizing form; the
// refusals of writing are raised here already, so nothing is sent.
KORVOORB_EXPORT CORBA::ULong wcharAlignedSize(const wideCharForm& f, CORBA::WChar c, CORBA::ULong offset);
KORVOORB_EXPORT CORBA::ULong wstringAlignedSize(const wideCharForm& f, const CORBA::WChar* p, CORBA::ULong offset);
inline CORBA::ULong wcharAlignedSize(CORBA::WChar c, CORBA::ULong offset) {
  return wcharAlignedSize(wideSizingForm(), c, offset);
}
inline CORBA::ULong wstringAlignedSize(const CORBA::WChar* p, CORBA::ULong offset) {
  return wstringAlignedSize(wideSizingForm(), p, offset);
}

KORVOORB_EXPORT void cdr_put_wchar(CORBA::WChar c, MemBufferedStream& s);
KORVOORB_EXPORT void cdr_put_wchar(CORBA::WChar c, NetBufferedStream& s);
KORVOORB_EXPORT CORBA::WChar cdr_get_wchar(MemBufferedStream& s);
KORVOORB_EXPORT CORBA::WChar cdr_get_wchar(NetBufferedStream& s);

// Writes p (null: the empty string).
KORVOORB_EXPORT void cdr_put_wstring(const CORBA::WChar* p, MemBufferedStream& s);
KORVOORB_EXPORT void cdr_put_wstring(const CORBA::WChar* p, NetBufferedStream& s);
// Reads a wide string into a new CORBA::wstring_alloc'd array owned by the
// caller; bound 0 means unbounded. A zero GIOP 1.1 count gives the empty
// string, as for strings.
KORVOORB_EXPORT CORBA::WChar* cdr_get_wstring(MemBufferedStream& s, CORBA::ULong bound = 0);
KORVOORB_EXPORT CORBA::WChar* cdr_get_wstring(NetBufferedStream& s, CORBA::ULong bound = 0);

// A wchar takes at least 2 octets in every form that carries one.
template <>
struct cdr_min_wire_size<CORBA::WChar> {
  static constexpr unsigned int value = 2;
};

}  // namespace korvo

template <class S, korvo::if_cdr_stream<S> = 0>
inline void operator>>=(CORBA::WChar v, S& s) {
  korvo::cdr_put_wchar(v, s);
}
template <class S, korvo::if_cdr_stream<S> = 0>
inline void operator<<=(CORBA::WChar& v, S& s) {
  v = korvo::cdr_get_wchar(s);
}

#endif  // KORVOORB_WIDE_CDR_H
