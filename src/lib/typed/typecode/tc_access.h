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

namespace korvo {

class tcAccess {
 public:
  static const MemBufferedStream& params(const CORBA::TypeCode& tc) { return tc.pd_params; }
  static MemBufferedStream& params(CORBA::TypeCode& tc) { return tc.pd_params; }
  static CORBA::ULong bound(const CORBA::TypeCode& tc) { return tc.pd_bound; }
  // Makes tc the TypeCode of that kind, bound and encapsulation octets
  // (copied; byte order from their first octet). No check.
  static void assign(CORBA::TypeCode& tc, CORBA::ULong kind, CORBA::ULong bound, const CORBA::Octet* octets,
                     CORBA::ULong len);
  // A cursor over tc's encapsulation, standing at its start.
  static tcCursor cursor(const CORBA::TypeCode& tc) {
    return tcCursor(static_cast<const CORBA::Octet*>(tc.pd_params.startofstream()), tc.pd_params.alreadyWritten());
  }
};

// One TypeCode: its kind, its bound (tk_string), and for a complex kind a
// cursor standing just after its encapsulation's byte-order octet and
// padding.
struct tcRef {
  CORBA::ULong kind = 0;
  CORBA::ULong bound = 0;
  tcCursor cur;
  // Where the encapsulation's octets lie in cur's octets.
  CORBA::ULong encStart = 0;
  CORBA::ULong encLen = 0;

  static tcRef of(const CORBA::TypeCode& tc);
  // The TypeCode in wire form at c, which moves past it.
  static tcRef fromWire(tcCursor& c);
  // One alias level stripped: the aliased TypeCode.
  tcRef aliased() const;
  // Every outer alias level stripped.
  tcRef expanded() const;
  // A new TypeCode holding a copy of this one.
  CORBA::TypeCode_ptr toTypeCode() const;
};

// The offset just past the TypeCode in wire form at offset start of c (c is
// not moved).
CORBA::ULong tcWireEnd(tcCursor c);

// A new TypeCode copied from the wire form at c, which moves past it.
CORBA::TypeCode_ptr tcFromWire(tcCursor& c);

}  // namespace korvo

#endif  // KORVO_TYPED_TC_ACCESS_H
