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
// the units after it. So a wstring that begins with U+FEFF or U+FFFE goes out
// with a mark first, which keeps that character from being read as one. A character beyond the Basic Multilingual Plane is a
// surrogate pair in a wstring; as a wchar it cannot be written
// (CORBA::DATA_CONVERSION with the refusal status), nor can a surrogate code
// point or one beyond U+10FFFF in either. Reading refuses with CORBA::MARSHAL
// (0, COMPLETED_NO): a lone surrogate, an odd octet count, a count beyond
// the octets the message still holds, a missing terminator or a NUL before
// the end of a wstring, a wchar length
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

#include <cstring>
#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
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

// The steps the stream templates below share, out of line.

// Raises the refusals of writing in form f.
KORVOORB_EXPORT void wideRequireWritable(const wideCharForm& f);
// Raises the refusals of reading in form f.
KORVOORB_EXPORT void wideRequireReadable(const wideCharForm& f);
// The one UTF-16 unit of c, or DATA_CONVERSION with status.
KORVOORB_EXPORT CORBA::UShort wcharUnit(CORBA::WChar c, CORBA::CompletionStatus status);
// The UTF-16 units of p (null: none) as written in form f, a leading mark
// included, or DATA_CONVERSION (a character UTF-16 cannot carry) or MARSHAL
// (too long) with f's refusal status.
KORVOORB_EXPORT CORBA::ULong wstringUnits(const CORBA::WChar* p, const wideCharForm& f);
// Encodes characters of p (advanced past them) as up to room - 1 units in
// host byte order into out, a mark first when p is where a non-empty string
// begins (atStart) and the form asks for one or the string begins with
// U+FEFF or U+FFFE; returns the units written, 0 at the end of p.
KORVOORB_EXPORT unsigned int wstringEncodePiece(const CORBA::WChar*& p, CORBA::UShort* out, unsigned int room,
                                                CORBA::Boolean atStart, CORBA::Boolean mark);
// The wchar whose n octets (2: a unit; 4: a mark and a unit, or a surrogate
// pair) are at o, units in the given byte order unless a mark says
// otherwise; MARSHAL (0, COMPLETED_NO) for anything else.
KORVOORB_EXPORT CORBA::WChar wcharDecode(const CORBA::Octet* o, unsigned int n, CORBA::Boolean little);
// A new wide string decoded from units units at o (a mark first allowed);
// terminated: the last unit must be 0 and is not a character. MARSHAL (0,
// COMPLETED_NO) for a lone surrogate, a missing terminator or more than
// bound characters (bound 0: any number).
KORVOORB_EXPORT CORBA::WChar* wstringDecode(const CORBA::Octet* o, CORBA::ULong units, CORBA::Boolean little,
                                            CORBA::Boolean terminated, CORBA::ULong bound);

// Writes c in s's wide form.
template <class S>
void cdr_put_wchar(CORBA::WChar c, S& s) {
  const wideCharForm& f = s.wideForm();
  wideRequireWritable(f);
  const CORBA::UShort u = wcharUnit(c, f.refusal);
  if (f.giopMinor == 1) {
    cdr_put<CORBA::UShort>(u, s);
    return;
  }
  const CORBA::UShort units[2] = {0xfeff, u};
  const unsigned int n = f.mark ? 2 : 1;
  CORBA::Octet* p = static_cast<CORBA::Octet*>(s.align_and_put_bytes(ALIGN_1, 1 + 2 * n));
  p[0] = static_cast<CORBA::Octet>(2 * n);
  std::memcpy(p + 1, units + 2 - n, 2 * n);
}

template <class S>
CORBA::WChar cdr_get_wchar(S& s) {
  const wideCharForm& f = s.wideForm();
  wideRequireReadable(f);
  if (f.giopMinor == 1) {
    CORBA::Octet o[2];
    const CORBA::UShort u = cdr_get<CORBA::UShort>(s);
    std::memcpy(o, &u, 2);
    return wcharDecode(o, 2, hostByteOrder);
  }
  const CORBA::Octet n = cdr_get<CORBA::Octet>(s);
  if ((n != 2 && n != 4) || s.overrun(n)) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  const CORBA::Octet* o = static_cast<const CORBA::Octet*>(s.align_and_get_bytes(ALIGN_1, n));
  return wcharDecode(o, n, s.RdMessageByteOrder());
}

// Writes p (null: the empty string) in s's wide form, a piece of units at a
// time.
template <class S>
void cdr_put_wstring(const CORBA::WChar* p, S& s) {
  const wideCharForm& f = s.wideForm();
  wideRequireWritable(f);
  const CORBA::ULong units = wstringUnits(p, f);
  const bool terminated = f.giopMinor == 1;
  cdr_put<CORBA::ULong>(terminated ? units + 1 : 2 * units, s);
  CORBA::UShort piece[257];
  unsigned int n = wstringEncodePiece(p, piece, 257, true, f.mark);
  for (; n; n = wstringEncodePiece(p, piece, 257, false, 0))
    s.put_char_array(reinterpret_cast<const CORBA::Char*>(piece), static_cast<int>(2 * n));
  if (terminated) {
    const CORBA::UShort nul = 0;
    s.put_char_array(reinterpret_cast<const CORBA::Char*>(&nul), 2);
  }
}

// Reads a wide string into a new CORBA::wstring_alloc'd array owned by the
// caller; bound 0 means unbounded. A zero GIOP 1.1 count gives the empty
// string, as for strings. The octets announced must be there before
// anything is allocated.
template <class S>
CORBA::WChar* cdr_get_wstring(S& s, CORBA::ULong bound = 0) {
  const wideCharForm& f = s.wideForm();
  wideRequireReadable(f);
  const CORBA::ULong count = cdr_get<CORBA::ULong>(s);
  const bool terminated = f.giopMinor == 1;
  if (terminated ? count > 0x7fffffffu : count % 2 != 0) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  const CORBA::ULong octets = terminated ? 2 * count : count;
  if (s.overrun(octets)) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  std::unique_ptr<CORBA::Octet[]> buffer(new CORBA::Octet[octets ? octets : 1]);
  if (octets) s.get_char_array(reinterpret_cast<CORBA::Char*>(buffer.get()), static_cast<int>(octets));
  return wstringDecode(buffer.get(), octets / 2, s.RdMessageByteOrder(), terminated, bound);
}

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
