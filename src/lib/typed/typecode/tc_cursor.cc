/*
 * Walks CDR octets within a window, from pd_start to pd_end, that narrows on enter() and widens
 * again on leave(). The field reads go through take(), which aligns against pd_start, checks the
 * window and advances pd_pos; the byte order in force then decides how the octets combine. Offsets
 * count from pd_base at any depth, so they stay usable across nested encapsulations. follow()
 * jumps to a target listed in the recursion table, bringing that target's own window and byte
 * order.
 */
#include "typed/typecode/tc_cursor.h"

#include <cstring>

#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "typed/typecode/tc_recursion.h"

namespace korvo {

namespace {

[[noreturn]] void badTypeCode() { throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO); }

constexpr CORBA::ULong kFixed = 28;

}  // namespace

// Aliases must be expanded by the caller first, since tk_alias itself gives 0.
CORBA::ULong tcLabelWidth(CORBA::ULong kind) {
  switch (kind) {
    case 2:  // tk_short
    case 4:  // tk_ushort
      return 2;
    case 3:   // tk_long
    case 5:   // tk_ulong
    case 17:  // tk_enum
      return 4;
    case 23:  // tk_longlong
    case 24:  // tk_ulonglong
      return 8;
    case 8:  // tk_boolean
    case 9:  // tk_char
      return 1;
    case 26:  // tk_wchar, as its UTF-16 unit
      return 2;
    default:
      return 0;
  }
}

tcCursor::tcCursor(const CORBA::Octet* base, CORBA::ULong size, const tcRecursion* rec)
    : pd_base(base), pd_pos(0), pd_end(size), pd_rec(rec) {}

tcCursor tcCursor::follow(CORBA::Long at, CORBA::ULong& kind) const {
  const tcRecursion::Target* t = pd_rec ? pd_rec->find(at) : nullptr;
  if (!t) badTypeCode();
  tcCursor c = *this;
  kind = t->kind;
  // The target is read under the limits, alignment origin and byte order of the encapsulation that
  // holds it, which may differ from those at the indirection.
  c.pd_end = t->containerEnd;
  c.pd_start = t->containerStart;
  c.pd_byteorder = t->containerOrder;
  // The 4 octets of the kind are stepped over; the outermost TypeCode has no kind in its octets,
  // so it starts at 0.
  c.pd_pos = t->at == tcWholeTypeCode ? 0 : static_cast<CORBA::ULong>(t->at) + 4;
  return c;
}

// The boundary must be a power of two for the mask to work. With pd_start 4, pd_pos 9 and boundary
// 4, the cursor is 5 into the encapsulation, so pad is 3 and the read starts at 12.
const CORBA::Octet* tcCursor::take(CORBA::ULong boundary, CORBA::ULong n) {
  const CORBA::ULong mask = boundary - 1;
  const CORBA::ULong pad = (boundary - ((pd_pos - pd_start) & mask)) & mask;
  // Two separate comparisons, because pad + n could wrap for a huge n and pass.
  if (pad > remaining() || n > remaining() - pad) badTypeCode();
  pd_pos += pad;
  const CORBA::Octet* p = pd_base + pd_pos;
  pd_pos += n;
  return p;
}

CORBA::Boolean tcCursor::begin() {
  const CORBA::Boolean before = pd_byteorder;
  const CORBA::Octet flag = *take(1, 1);
  if (flag > 1) badTypeCode();
  pd_byteorder = flag;
  // The padding up to the first aligned field; an encapsulation too short to
  // have any is left to the reads that follow.
  pd_pos = remaining() >= 3 ? pd_pos + 3 : pd_end;
  return before;
}

tcCursor::Saved tcCursor::enter() {
  const CORBA::ULong len = getULong();
  if (len == 0 || len > remaining()) badTypeCode();
  // Saved before the window narrows but after the length is read, as the length belongs to the
  // enclosing encapsulation.
  Saved saved{pd_end, pd_byteorder, pd_start};
  pd_end = pd_pos + len;
  pd_start = pd_pos;
  begin();
  return saved;
}

void tcCursor::leave(const Saved& saved) {
  // Must come before pd_end is restored: it skips whatever the caller left unread in the nested
  // encapsulation.
  pd_pos = pd_end;
  pd_end = saved.end;
  pd_byteorder = saved.byteOrder;
  pd_start = saved.start;
}

void tcCursor::seek(CORBA::ULong p) {
  // Only the upper limit is checked; moving back, even before pd_start, is allowed.
  if (p > pd_end) _CORBA_marshal_error();
  pd_pos = p;
}

void tcCursor::align(CORBA::ULong boundary) { take(boundary, 0); }

void tcCursor::skip(CORBA::ULong n) { take(1, n); }

CORBA::Octet tcCursor::getOctet() { return *take(1, 1); }

CORBA::UShort tcCursor::getUShort() {
  const CORBA::Octet* p = take(2, 2);
  CORBA::UShort v;
  if (pd_byteorder) {
    v = static_cast<CORBA::UShort>(p[0] | (p[1] << 8));
  } else {
    v = static_cast<CORBA::UShort>((p[0] << 8) | p[1]);
  }
  return v;
}

CORBA::ULong tcCursor::getULong() {
  const CORBA::Octet* p = take(4, 4);
  if (pd_byteorder) {
    return static_cast<CORBA::ULong>(p[0]) | (static_cast<CORBA::ULong>(p[1]) << 8) |
           (static_cast<CORBA::ULong>(p[2]) << 16) | (static_cast<CORBA::ULong>(p[3]) << 24);
  }
  return (static_cast<CORBA::ULong>(p[0]) << 24) | (static_cast<CORBA::ULong>(p[1]) << 16) |
         (static_cast<CORBA::ULong>(p[2]) << 8) | static_cast<CORBA::ULong>(p[3]);
}

CORBA::ULongLong tcCursor::getULongLong() {
  const CORBA::Octet* p = take(8, 8);
  CORBA::ULongLong v = 0;
  // Bits from 8 * i up come from octet i in byte order 1 and from octet 7 - i in byte order 0.
  for (int i = 0; i < 8; ++i) v |= static_cast<CORBA::ULongLong>(p[pd_byteorder ? i : 7 - i]) << (8 * i);
  return v;
}

const char* tcCursor::getString() {
  const CORBA::ULong len = getULong();
  if (len == 0 || len > remaining()) badTypeCode();
  const CORBA::Octet* p = take(1, len);
  // A string handed to callers must end inside its own length.
  if (p[len - 1] != 0) badTypeCode();
  return reinterpret_cast<const char*>(p);
}

CORBA::ULong tcCursor::getKind() {
  const CORBA::ULong kind = getULong();
  if (!tcIsKnownKind(kind) && !(kind == tcIndirectionKind && pd_rec && !pd_rec->links.empty())) badTypeCode();
  return kind;
}

CORBA::ULong tcCursor::skipTypeCode() {
  if (pd_rec && pd_rec->unresolved) {
    // A placeholder is stepped over like any TypeCode with parameters.
    tcCursor peek = *this;
    // Read through a copy, so that an ordinary kind is still unread when getKind() checks it
    // below.
    if (peek.getULong() == tcPlaceholderKind) {
      *this = peek;
      const CORBA::ULong len = getULong();
      if (len == 0 || len > remaining()) badTypeCode();
      pd_pos += len;
      return tcPlaceholderKind;
    }
  }
  const CORBA::ULong kind = getKind();
  skipTypeCodeBody(kind);
  return kind;
}

void tcCursor::skipTypeCodeBody(CORBA::ULong kind) {
  // An indirection carries one 4-octet offset, the same size as a string's bound.
  if (tcIsStringKind(kind) || kind == tcIndirectionKind) {
    take(4, 4);
  } else if (kind == kFixed) {
    take(2, 2);
    take(2, 2);
  } else if (tcIsComplex(kind)) {
    const CORBA::ULong len = getULong();
    if (len == 0 || len > remaining()) badTypeCode();
    pd_pos += len;
  }
}

// Narrow labels are widened without their sign: a short label of -1 comes back as 65535.
CORBA::ULongLong tcCursor::getLabel(CORBA::ULong discriminatorKind) {
  switch (tcLabelWidth(discriminatorKind)) {
    case 1:
      return getOctet();
    case 2:
      return getUShort();
    case 4:
      return getULong();
    case 8:
      return getULongLong();
    default:
      badTypeCode();
  }
}

}  // namespace korvo
