// korvo::tcCursor: the read cursor over a TypeCode's parameter encapsulation
// that the TypeCode queries, the comparison and the value copier walk with.
// It reads the octets of a TypeCode it does not own, within an end it never
// passes: a nested encapsulation is entered with its own end and byte order
// and left again, so nothing nested can read beyond itself. Alignment is
// counted from the start of the encapsulation the cursor is in, as CDR
// aligns an encapsulation's contents.
//
// Every read that the octets cannot satisfy, and every malformed length,
// string or kind, raises CORBA::BAD_TYPECODE (0, COMPLETED_NO). A cursor
// belongs to one thread; the octets, and the recursion table of a recursive
// TypeCode (typed/typecode/tc_recursion.h), must outlive it unchanged.
#ifndef KORVOORB_TC_CURSOR_H
#define KORVOORB_TC_CURSOR_H

#include "korvoORB/basetypes.h"

namespace korvo {

class tcRecursion;

class tcCursor {
 public:
  // What enter() hands back for leave(): the enclosing end and byte order.
  struct Saved {
    CORBA::ULong end;
    CORBA::Boolean byteOrder;
    CORBA::ULong start;
  };

  tcCursor() = default;
  // Over size octets at base, whose first octet is the byte-order flag of
  // an encapsulation; the cursor stands at offset 0 in byte order 0 until
  // begin() reads that flag.
  // rec: the recursion table of the TypeCode the octets belong to, if any.
  tcCursor(const CORBA::Octet* base, CORBA::ULong size, const tcRecursion* rec = nullptr);

  // Reads the byte-order octet at the cursor (0 or 1, else BAD_TYPECODE),
  // takes that byte order and steps over the 3 octets of padding that follow
  // when they are there. Returns the byte order the cursor had.
  CORBA::Boolean begin();
  // Reads an encapsulation length (aligned ULong), limits the cursor to the
  // encapsulation and begins it. Returns what leave() restores.
  Saved enter();
  // Moves to the end of the encapsulation entered and restores the
  // enclosing end and byte order.
  void leave(const Saved& saved);

  CORBA::ULong offset() const { return pd_pos; }
  CORBA::ULong end() const { return pd_end; }
  CORBA::ULong remaining() const { return pd_end - pd_pos; }
  // Moves to offset p of the outermost encapsulation; beyond the current end:
  // CORBA::MARSHAL (0, COMPLETED_NO).
  void seek(CORBA::ULong p);
  CORBA::Boolean byteOrder() const { return pd_byteorder; }
  void byteOrder(CORBA::Boolean b) { pd_byteorder = b; }
  const CORBA::Octet* base() const { return pd_base; }
  // Where the encapsulation the cursor is in begins.
  CORBA::ULong start() const { return pd_start; }
  const tcRecursion* recursion() const { return pd_rec; }
  // A cursor standing just past the kind of the target at position at (as
  // listed in the recursion table; tcWholeTypeCode: at offset 0 of the
  // outermost encapsulation, as a new cursor stands); kind set to the
  // target's. No such target: BAD_TYPECODE.
  tcCursor follow(CORBA::Long at, CORBA::ULong& kind) const;

  void align(CORBA::ULong boundary);
  void skip(CORBA::ULong n);
  CORBA::Octet getOctet();
  CORBA::UShort getUShort();
  CORBA::ULong getULong();
  CORBA::Long getLong() { return static_cast<CORBA::Long>(getULong()); }
  CORBA::ULongLong getULongLong();
  // A string: its length (not 0, within what remains), its octets, of which
  // the last must be the NUL. Returns the characters, pointing into the
  // octets.
  const char* getString();
  // A kind, aligned ULong; a kind not known: BAD_TYPECODE. The indirection
  // kind is known in a recursive TypeCode only.
  CORBA::ULong getKind();
  // Steps over one TypeCode in wire form without looking inside its
  // encapsulation (a placeholder not yet resolved too); returns its kind.
  CORBA::ULong skipTypeCode();
  // Steps over the rest of a TypeCode whose kind was just read.
  void skipTypeCodeBody(CORBA::ULong kind);
  // A union label of the alias-expanded discriminator kind, widened to a
  // ULongLong (booleans and chars are one octet, shorts two, longs and
  // enums four, long longs eight); another kind: BAD_TYPECODE.
  CORBA::ULongLong getLabel(CORBA::ULong discriminatorKind);

 private:
  const CORBA::Octet* take(CORBA::ULong boundary, CORBA::ULong n);

  const CORBA::Octet* pd_base = nullptr;
  CORBA::ULong pd_pos = 0;
  CORBA::ULong pd_end = 0;
  CORBA::Boolean pd_byteorder = 0;
  CORBA::ULong pd_start = 0;  // where the encapsulation the cursor is in begins
  const tcRecursion* pd_rec = nullptr;
};

// Whether the kind is one this runtime carries: 0 to 28 (tk_null to
// tk_fixed).
inline bool tcIsKnownKind(CORBA::ULong kind) { return kind <= 28; }
// Whether the kind is a string kind, tk_string or tk_wstring: its one
// parameter, the bound, is a ULong.
inline bool tcIsStringKind(CORBA::ULong kind) { return kind == 18 || kind == 27; }
// Whether the kind has simple parameters kept as a TypeCode's bound: the
// bound of a string kind, the digits and scale of tk_fixed.
inline bool tcHasBound(CORBA::ULong kind) { return tcIsStringKind(kind) || kind == 28; }
// A tk_fixed TypeCode's digits and scale as its bound, and back.
inline CORBA::ULong tcFixedBound(CORBA::UShort digits, CORBA::Short scale) {
  return (static_cast<CORBA::ULong>(digits) << 16) | static_cast<CORBA::UShort>(scale);
}
inline CORBA::UShort tcFixedDigits(CORBA::ULong bound) { return static_cast<CORBA::UShort>(bound >> 16); }
inline CORBA::Short tcFixedScale(CORBA::ULong bound) { return static_cast<CORBA::Short>(bound & 0xffff); }
// Whether kind has a parameter encapsulation (objref, struct, union, enum,
// sequence, array, alias, except).
inline bool tcIsComplex(CORBA::ULong kind) { return kind >= 14 && kind <= 22 && kind != 18; }
// The width of a union label of that (alias-expanded) discriminator kind; 0
// for a kind that cannot discriminate.
CORBA::ULong tcLabelWidth(CORBA::ULong kind);

}  // namespace korvo

#endif  // KORVOORB_TC_CURSOR_H
