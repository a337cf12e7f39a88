// tcParseEngine: copies one value, described by a TypeCode, from a source
// stream (memory or connection) into a destination memory stream,
// re-encoding it: every primitive is read in the source's byte order and
// alignment and written in host byte order with the destination's alignment.
// Wide characters are read in the source's wide form and written in the
// destination's (korvoORB/wide_cdr.h), so a value read off a GIOP 1.1
// message is held in the memory form and sent in the form of its message.
//
// The engine walks the TypeCode's parameter encapsulation with a read cursor
// (pd_tc_view) instead of building TypeCode objects for the path: a nested
// TypeCode is stepped into, the cursor taking that encapsulation's byte order
// and giving it back on the way out. Members are walked once per value; the
// members of each union are indexed once per engine.
//
// Bounds: a sequence count or array length larger than the octets the source
// still holds plus a small constant is MARSHAL (0, COMPLETED_NO), and so is a
// copy whose count of value steps that read nothing from the source (empty
// exceptions, tk_null and tk_void members) exceeds what its input can
// justify; so the work of one copy is linear in the size of its input. Value
// nesting counts against korvo::typedNestingLimit.
//
// Ownership: the engine owns neither the TypeCode nor the streams; the
// TypeCode must outlive the engine and stay unchanged meanwhile. One engine,
// its source and its destination belong to one thread; the TypeCode is only
// read, so other threads may read it at the same time.
#ifndef KORVOORB_TC_PARSE_ENGINE_H
#define KORVOORB_TC_PARSE_ENGINE_H

#include <cstdint>
#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/tc_cursor.h"

class NetBufferedStream;

namespace korvo {
class tcUnionTables;
}  // namespace korvo

class tcParseEngine {
 public:
  tcParseEngine(CORBA::TypeCode* tc, MemBufferedStream* source);
  tcParseEngine(CORBA::TypeCode* tc, NetBufferedStream* source);
  virtual ~tcParseEngine();
  tcParseEngine(const tcParseEngine&) = delete;
  tcParseEngine& operator=(const tcParseEngine&) = delete;

  // Copies one value from the source to dest and returns
  // dest.alreadyWritten(). memAlign: every 8-aligned value (double, long
  // long, unsigned long long, long double) is placed 4 past a multiple of 8
  // of dest, which must then be in host byte order (else MARSHAL), and
  // nested Anys are written with CORBA::Any::NP_memAlignMarshal. Afterwards,
  // normally or by exception, the engine is back at rest and may parse the
  // next value; the source and dest stay where the copy left them.
  CORBA::ULong parse(MemBufferedStream& dest, CORBA::Boolean memAlign = 0);

  // The source is a buffer this process holds a whole value in (an Any's
  // own): every read stays bounded by the buffer's end (MARSHAL past it),
  // while counts of elements of no octets and value steps that read nothing
  // are allowed what the largest message accepted could justify, since the
  // value may have been read off such a message.
  void NP_heldSource();

  // Reads one union label or discriminator of the (alias-expanded) kind from
  // s: a new array (array delete by the caller) of size octets in host byte
  // order, 2 for short and ushort, 4 for long, ulong and enum, 1 for boolean
  // and char. Another kind, or fewer octets left than the width:
  // BAD_TYPECODE (0, COMPLETED_NO).
  static CORBA::Octet* getUnionLabel(CORBA::TCKind kind, MemBufferedStream& s, CORBA::ULong& size);
  static CORBA::Octet* getUnionLabel(CORBA::TCKind kind, NetBufferedStream& s, CORBA::ULong& size);

 private:
  template <class S>
  void PR_parse(S& src, MemBufferedStream& dest);
  template <class S>
  void parseTC(S& src, MemBufferedStream& dest);
  // Reads a nested TypeCode's kind at the cursor and copies one value of
  // it; an indirection is followed to the TypeCode it points to.
  template <class S>
  void parseNested(S& src, MemBufferedStream& dest);
  // A value of an 8-aligned type (double, the long longs, long double); in
  // memory-alignment mode placed 4 past a multiple of 8 of dest.
  template <class T, class S>
  void parseEightAligned(S& src, MemBufferedStream& dest);
  template <class S>
  void parseAny(S& src, MemBufferedStream& dest);
  template <class S>
  void parsePrincipal(S& src, MemBufferedStream& dest);
  template <class S>
  void parseObjectRef(S& src, MemBufferedStream& dest);
  template <class S>
  void parseStructExcept(S& src, MemBufferedStream& dest);
  template <class S>
  void parseUnion(S& src, MemBufferedStream& dest);
  template <class S>
  void parseEnum(S& src, MemBufferedStream& dest);
  template <class S>
  void parseString(S& src, MemBufferedStream& dest);
  // A wide string within its bound (MARSHAL beyond it), re-encoded.
  template <class S>
  void parseWstring(S& src, MemBufferedStream& dest);
  // Packed decimal, checked digit by digit (MARSHAL).
  template <class S>
  void parseFixed(S& src, MemBufferedStream& dest);
  template <class S>
  void parseSeqArray(S& src, MemBufferedStream& dest);
  template <class S>
  void parseAlias(S& src, MemBufferedStream& dest);

  // Cursor operations.
  CORBA::Boolean skipInitialStrings();
  CORBA::Boolean setByteOrder();
  void unsetByteOrder(CORBA::Octet b);
  void setTCKind(CORBA::ULong k);
  void setTCPos(CORBA::ULong p);
  CORBA::ULong PR_cursorOffset() const;
  // Charges one value step that read nothing from the source.
  void PR_chargeEmptyStep();

  MemBufferedStream* pd_mem_source;
  NetBufferedStream* pd_net_source;
  CORBA::Boolean pd_from_net;
  CORBA::TCKind pd_cur_kind;
  korvo::tcCursor pd_tc_view;
  CORBA::Boolean pd_mem_align;
  CORBA::TypeCode* pd_tc;
  std::uint64_t pd_empty_steps_left;
  // Beyond the octets the source holds: 0, or for a held source the largest
  // message size.
  std::uint64_t pd_held_allowance;
  std::unique_ptr<korvo::tcUnionTables> pd_unions;
};

#endif  // KORVOORB_TC_PARSE_ENGINE_H
