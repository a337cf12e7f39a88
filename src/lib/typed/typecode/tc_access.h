// korvo::tcAccess: the typed-value code's way into a TypeCode's CDR form,
// and korvo::tcRef, one TypeCode seen through a cursor: a whole TypeCode
// object or one nested in another's encapsulation. Both only read; they do
// not own the octets, which must outlive them unchanged.
#ifndef KORVO_TYPED_TC_ACCESS_H
#define KORVO_TYPED_TC_ACCESS_H

#include "korvoORB/basetypes.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/tc_cursor.h"
#include "typed/typecode/tc_recursion.h"

namespace korvo {

class tcAccess {
 public:
  static const MemBufferedStream& params(const CORBA::TypeCode& tc) { return tc.pd_params; }
  static MemBufferedStream& params(CORBA::TypeCode& tc) { return tc.pd_params; }
  static CORBA::ULong bound(const CORBA::TypeCode& tc) { return tc.pd_bound; }
  // Makes tc the TypeCode of that kind, bound and encapsulation octets
  // (copied; byte order from their first octet). No check; mayRecurse: the
  // octets come from a TypeCode with a recursion table (they may hold
  // indirections), so tc's is built.
  static void assign(CORBA::TypeCode& tc, CORBA::ULong kind, CORBA::ULong bound, const CORBA::Octet* octets,
                     CORBA::ULong len, bool mayRecurse);
  // Writes tc nested in an encapsulation being built: as its wire form, or
  // as a placeholder (which a plain marshal refuses). Returns whether tc has
  // a recursion table (indirections or placeholders in it).
  static bool putNested(const CORBA::TypeCode& tc, MemBufferedStream& s);
  // A cursor over tc's encapsulation, standing at its start.
  static tcCursor cursor(const CORBA::TypeCode& tc) {
    return tcCursor(static_cast<const CORBA::Octet*>(tc.pd_params.startofstream()), tc.pd_params.alreadyWritten(),
                    tc.pd_recursion.get());
  }
  // The recursion table of tc; null for a TypeCode without indirections
  // or placeholders.
  static const tcRecursion* recursion(const CORBA::TypeCode& tc) { return tc.pd_recursion.get(); }
};

// One TypeCode: its kind, its bound (tk_string), and for a complex kind a
// cursor standing just after its encapsulation's byte-order octet and
// padding. An indirection is followed: the TypeCode is the one it points to.
struct tcRef {
  CORBA::ULong kind = 0;
  CORBA::ULong bound = 0;
  tcCursor cur;
  // Where the encapsulation's octets lie in cur's octets.
  CORBA::ULong encStart = 0;
  CORBA::ULong encLen = 0;
  // Where the kind lies in cur's octets; tcWholeTypeCode for the outermost.
  CORBA::Long at = -8;
  // Reached through an indirection.
  bool viaIndirection = false;

  static tcRef of(const CORBA::TypeCode& tc);
  // The TypeCode in wire form at c, which moves past it.
  static tcRef fromWire(tcCursor& c);
  // The TypeCode whose kind stands at position at of c's octets, a target
  // of c's recursion table.
  static tcRef target(const tcCursor& c, CORBA::Long at);
  // One alias level stripped: the aliased TypeCode.
  tcRef aliased() const;
  // Every outer alias level stripped.
  tcRef expanded() const;
  // A new TypeCode holding a copy of this one, whole: an indirection that
  // points outside it is replaced by what it points to.
  CORBA::TypeCode_ptr toTypeCode() const;
};

// The offset just past the TypeCode in wire form at offset start of c (c is
// not moved).
CORBA::ULong tcWireEnd(tcCursor c);

// A new TypeCode copied from the wire form at c, which moves past it.
CORBA::TypeCode_ptr tcFromWire(tcCursor& c);

}  // namespace korvo

#endif  // KORVO_TYPED_TC_ACCESS_H
