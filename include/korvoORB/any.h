// CORBA::Any: one value of any IDL type together with its TypeCode, and
// CORBA::Any_var, its owning holder.
//
// The value is kept marshalled: pd_value holds f filler octets, then the
// value in CDR, host byte order, alignment counted from the buffer's start
// (a "value image"). f is the TypeCode's encapsulation length modulo 4 for
// the complex kinds other than tk_string and 0 otherwise, so the value has
// the 4-octet phase it takes on the wire right after the TypeCode. tk_null
// and tk_void values have an empty buffer. A value read off a stream keeps
// the 8-octet phase it had there: when its doubles sat 4 past a multiple of
// 8, pd_value holds 4 zero octets first (pd_shift), and the value is sent
// on at that phase without being re-encoded.
//
// Ownership: an Any owns its TypeCode (never null; the nil TypeCode only when
// it was given one), its buffer and the value extraction code left with it
// (NP_holdData), one value per extracted C++ type (NP_heldData). Every
// change frees the held values first. Copies are deep: nothing is shared
// between Anys.
//
// Nesting: an Any read from a stream takes no level of the nesting shared
// with TypeCodes and the value copier (korvo::typedNestingLimit) itself:
// its TypeCode and its value count as they would alone, so an Any holds
// every type that a TypeCode parameter may carry. Anys nested in values
// count one level each; deeper input raises CORBA::BAD_TYPECODE (0,
// COMPLETED_NO).
//
// A stored value is re-encoded (for the other 8-octet phase) from a view
// bounded by the buffer: a buffer that holds no well-formed value of the
// type raises CORBA::MARSHAL (0, COMPLETED_NO) instead of being over-read.
//
// Wide characters are stored in korvo::memoryWideForm. A value that may hold
// them (a wide kind or an Any anywhere in its type) goes to a stream of
// another wide form (a GIOP 1.0 or 1.1 message) re-encoded into that form,
// and NP_alignedSize predicts that in the calling thread's sizing form;
// otherwise:
// Marshalling appends the stored value octets unchanged when that keeps
// every octet's residue modulo 8 (the position right after the TypeCode,
// less the filler count and the shift, is a multiple of 8) and otherwise
// appends a copy
// re-encoded for the other phase, made once and kept until the Any changes
// (its publication is atomic, so concurrent readers stay safe);
// NP_alignedSize applies the same test, so it predicts exactly what is
// written.
//
// No lock. Several threads may read one Any (type, value, extraction,
// marshalling) when no extraction code stores a held value meanwhile; a
// change needs exclusive use.
#ifndef KORVOORB_ANY_H
#define KORVOORB_ANY_H

#include <atomic>
#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"
#include "korvoORB/fixed.h"
#include "korvoORB/mem_buffered_stream.h"

class NetBufferedStream;

namespace CORBA {

class TypeCode;
typedef TypeCode* TypeCode_ptr;
class Object;
typedef Object* Object_ptr;

class KORVOORB_EXPORT Any {
 public:
  // Wrappers that select the IDL type where the argument's C++ type alone
  // cannot.
  struct from_boolean {
    explicit from_boolean(Boolean b) : val(b) {}
    Boolean val;
  };
  struct from_char {
    explicit from_char(Char c) : val(c) {}
    Char val;
  };
  struct from_octet {
    explicit from_octet(Octet o) : val(o) {}
    Octet val;
  };
  // bound 0: unbounded. nocopy: the Any takes the string over and frees it
  // (array delete) once copied.
  struct from_string {
    from_string(char* s, ULong b, Boolean nocopy = 0) : val(s), bound(b), nc(nocopy) {}
    from_string(const char* s, ULong b) : val(const_cast<char*>(s)), bound(b), nc(0) {}
    char* val;
    ULong bound;
    Boolean nc;
  };
  struct from_wchar {
    explicit from_wchar(WChar c) : val(c) {}
    WChar val;
  };
  // As from_string; nocopy frees with CORBA::wstring_free.
  struct from_wstring {
    from_wstring(WChar* s, ULong b, Boolean nocopy = 0) : val(s), bound(b), nc(nocopy) {}
    from_wstring(const WChar* s, ULong b) : val(const_cast<WChar*>(s)), bound(b), nc(0) {}
    WChar* val;
    ULong bound;
    Boolean nc;
  };
  struct to_boolean {
    explicit to_boolean(Boolean& b) : ref(b) {}
    Boolean& ref;
  };
  struct to_char {
    explicit to_char(Char& c) : ref(c) {}
    Char& ref;
  };
  struct to_octet {
    explicit to_octet(Octet& o) : ref(o) {}
    Octet& ref;
  };
  struct to_string {
    to_string(char*& s, ULong b) : ref(s), bound(b) {}
    char*& ref;
    ULong bound;
  };
  struct to_wchar {
    explicit to_wchar(WChar& c) : ref(c) {}
    WChar& ref;
  };
  struct to_wstring {
    to_wstring(WChar*& s, ULong b) : ref(s), bound(b) {}
    WChar*& ref;
    ULong bound;
  };
  struct to_object {
    explicit to_object(Object_ptr& o) : ref(o) {}
    Object_ptr& ref;
  };
  // A Fixed as, or out of, a fixed<digits, scale>.
  struct from_fixed {
    from_fixed(const Fixed& f, UShort d, UShort s) : val(f), digits(d), scale(s) {}
    const Fixed& val;
    UShort digits;
    UShort scale;
  };
  struct to_fixed {
    to_fixed(Fixed& f, UShort d, UShort s) : val(f), digits(d), scale(s) {}
    Fixed& val;
    UShort digits;
    UShort scale;
  };

  // tk_null, empty buffer.
  Any();
  // Deep copies; assignment to itself does nothing.
  Any(const Any& a);
  Any& operator=(const Any& a);
  // An Any of type tc (copied; with adopt, its alias expansion is stored and
  // tc released) whose value is copied from the value image at value (null:
  // no value). An adopted image starts with the value, without filler. With
  // release the image is freed with array delete afterwards.
  Any(TypeCode_ptr tc, void* value, Boolean release = 0, Boolean adopt = 0);
  ~Any();

  // Insertion: the value marshalled with the predefined TypeCode.
  void operator<<=(Short s);
  void operator<<=(UShort u);
  void operator<<=(Long l);
  void operator<<=(ULong u);
  void operator<<=(Float f);
  void operator<<=(Double d);
  void operator<<=(LongLong v);
  void operator<<=(ULongLong v);
  void operator<<=(LongDouble v);
  void operator<<=(from_boolean b);
  void operator<<=(from_char c);
  void operator<<=(from_octet o);
  // The nested Any (its TypeCode and its value); a itself may be this Any.
  void operator<<=(const Any& a);
  // A TypeCode value; the caller keeps tc.
  void operator<<=(TypeCode_ptr tc);
  // The same, then *tc is released (the Any consumes it).
  void operator<<=(TypeCode_ptr* tc);
  // An unbounded string (a null pointer travels as the empty string).
  void operator<<=(const char*& s);
  // A string of the wrapper's bound: a non-zero bound shorter than the
  // string raises CORBA::BAD_PARAM (0, COMPLETED_NO).
  void operator<<=(from_string s);
  // A wide character: one beyond the Basic Multilingual Plane (or a
  // surrogate code point) raises CORBA::DATA_CONVERSION (0, COMPLETED_NO),
  // for it cannot travel as a wchar.
  void operator<<=(from_wchar c);
  // An unbounded wide string (null travels as the empty string), and one of
  // the wrapper's bound, as for strings; a character UTF-16 cannot carry
  // raises CORBA::DATA_CONVERSION (0, COMPLETED_NO).
  void operator<<=(const WChar* s);
  void operator<<=(from_wstring s);
  // A fixed<digits, scale> TypeCode of digits and scale that are no IDL fixed
  // type: BAD_PARAM; a value whose integer part does not fit: DATA_CONVERSION.
  void operator<<=(from_fixed f);
  // An object reference of type "IDL:omg.org/CORBA/Object:1.0" (nil
  // included); the caller keeps obj.
  void operator<<=(Object_ptr obj);
  // The same, then *obj is released.
  void operator<<=(Object_ptr* obj);

  // Extraction: true and the target set when the Any's TypeCode matches the
  // target's, aliases looked through; otherwise false and the target
  // untouched (a string target is set to null).
  Boolean operator>>=(Short& s) const;
  Boolean operator>>=(UShort& u) const;
  Boolean operator>>=(Long& l) const;
  Boolean operator>>=(ULong& u) const;
  Boolean operator>>=(Float& f) const;
  Boolean operator>>=(Double& d) const;
  Boolean operator>>=(LongLong& v) const;
  Boolean operator>>=(ULongLong& v) const;
  Boolean operator>>=(LongDouble& v) const;
  Boolean operator>>=(to_boolean b) const;
  Boolean operator>>=(to_char c) const;
  Boolean operator>>=(to_octet o) const;
  // An unbounded string, new (CORBA::string_alloc), owned by the caller. A
  // length beyond the buffer raises CORBA::MARSHAL (0, COMPLETED_NO).
  Boolean operator>>=(char*& s) const;
  // A string of exactly the wrapper's bound, as above.
  Boolean operator>>=(to_string s) const;
  Boolean operator>>=(to_wchar c) const;
  // Wide strings as strings: new (CORBA::wstring_alloc), owned by the caller.
  Boolean operator>>=(WChar*& s) const;
  Boolean operator>>=(to_wstring s) const;
  Boolean operator>>=(to_fixed f) const;
  // A new TypeCode owned by the caller.
  Boolean operator>>=(TypeCode_ptr& tc) const;
  // The nested Any overwrites a (which may be this Any).
  Boolean operator>>=(Any& a) const;
  // A reference of any interface (the type, aliases stripped, is tk_objref),
  // new, owned by the caller.
  Boolean operator>>=(to_object o) const;

  // A copy of the TypeCode, owned by the caller (the nil TypeCode when nil).
  TypeCode_ptr type() const;
  // The value image: the buffer's start, valid until the Any changes.
  const void* value() const;
  // New type tc (copied, not expanded) and value copied from the image
  // (null: empty buffer).
  void replace(TypeCode_ptr tc, void* value, Boolean release = 0);

  // Wire form: the TypeCode, then the value. Marshalling an empty buffer of
  // a kind that needs a value raises CORBA::MARSHAL (0, COMPLETED_NO).
  void operator>>=(NetBufferedStream& s) const;
  void operator>>=(MemBufferedStream& s) const;
  // Reads a TypeCode and copies the value after it into the buffer. On a
  // failure part way the Any is left as a valid empty tk_null Any and the
  // stream where reading stopped.
  void operator<<=(NetBufferedStream& s);
  void operator<<=(MemBufferedStream& s);
  // Writes the Any with its value re-encoded so that every double lands 4
  // past a multiple of 8 of s: for an Any nested in a value that is itself
  // being re-encoded that way.
  void NP_memAlignMarshal(MemBufferedStream& s) const;
  // The offset reached after writing the Any at initialoffset on a
  // NetBufferedStream: exactly what operator>>=(NetBufferedStream&) writes.
  CORBA::ULong NP_alignedSize(CORBA::ULong initialoffset) const;

  // Installs s (which begins with the filler for the stored TypeCode, as
  // TypeCode::NP_fillInit writes it) as the buffer, with tc's complete
  // expansion under korvoORB::tcAliasExpand, else its alias expansion, as
  // the type. The caller keeps tc and s. An exception's value is its
  // repository id (a CDR string) followed by its members, as it travels.
  void NP_replaceData(TypeCode_ptr tc, const MemBufferedStream& s);
  // The same, taking s's octets over instead of copying them: s is left
  // empty.
  void NP_replaceData(TypeCode_ptr tc, MemBufferedStream&& s);
  // s becomes a read-only view of the buffer positioned after the filler.
  void NP_getBuffer(MemBufferedStream& s) const;
  // Leaves data with the Any until its next change or destruction, when
  // free(data) is called. An earlier held value stays held beside it, so
  // every pointer extraction handed out stays valid until then.
  void NP_holdData(void* data, void (*free)(void*)) const;
  // The value held with this free function (one per extracted C++ type),
  // null when none: extraction code hands that pointer out again instead of
  // holding one more copy of the same value.
  void* NP_heldData(void (*free)(void*)) const;

 private:
  // Writes count filler octets to s.
  void PR_fill(unsigned short count, MemBufferedStream& s) const;
  // The filler count of the stored TypeCode.
  unsigned short PR_filler() const;
  // The octets of pd_value before the value: the shift and the filler.
  unsigned int PR_prefix() const { return pd_shift + PR_filler(); }
  // Frees the held value.
  void PR_freeHeld() const;
  // Releases the TypeCode and stores tc (taken over).
  void PR_setType(TypeCode_ptr tc);
  // Whether the Any marshals as its TypeCode alone; MARSHAL when a kind
  // that needs a value has none.
  Boolean PR_valueless() const;
  template <class S>
  void PR_unmarshal(S& s);
  // The value, after the filler, re-encoded from the buffer into d.
  void PR_writeValue(MemBufferedStream& d, Boolean memAlign) const;
  // True when the stored octets can be appended at a destination whose
  // position right after the TypeCode is p.
  Boolean PR_appendsAt(CORBA::ULong p) const;
  // The value re-encoded for the other 8-octet phase: f filler octets, then
  // the value with its doubles 4 past a multiple of 8 (shift 0) or at
  // multiples of 8 (shift 4, which makes it the value image). Made on first
  // need and kept until the Any changes.
  const MemBufferedStream& PR_reencoded() const;
  void PR_dropReencoded();
  // The octets that go to a position p right after the TypeCode: those of
  // the buffer after its prefix, or of the re-encoded copy after its filler.
  const CORBA::Octet* PR_octetsFor(CORBA::ULong p, CORBA::ULong& length) const;
  template <class S>
  void PR_putValue(S& d, CORBA::ULong p) const;
  // The value re-encoded into d for wide-character form f, after as many
  // zero octets as put d's start at phase p of the destination.
  void PR_writeInForm(MemBufferedStream& d, CORBA::ULong p, const korvo::wideCharForm& f) const;
  // Writes the value so re-encoded to d, at phase p, in d's wide form.
  template <class S>
  void PR_putInForm(S& d, CORBA::ULong p) const;
  // Before and after an unmarshal: room for a large value made at once,
  // and room not used given back.
  void PR_reserveFor(CORBA::ULong remaining);
  void PR_compact();
  // Extraction of one basic value: true when the TypeCode matches tc.
  Boolean PR_matches(TypeCode_ptr tc) const;

  mutable void* pd_held_data;
  mutable void (*pd_held_free)(void*);
  TypeCode_ptr pd_type;
  MemBufferedStream pd_value;
  // The value copier filled pd_value (from a stream or an image): the value
  // is complete even when it takes no octets.
  Boolean pd_copied;
  // 0, or 4 when pd_value starts with 4 octets that keep the phase the
  // value was read at.
  CORBA::Octet pd_shift;
  // PR_reencoded's copy, published once by whichever reader makes it first.
  mutable std::atomic<MemBufferedStream*> pd_reencoded;
};

class KORVOORB_EXPORT Any_var {
 public:
  Any_var() : pd_data(nullptr) {}
  // Adopts p.
  Any_var(Any* p) : pd_data(p) {}
  // A deep copy of the other's Any (null stays null).
  Any_var(const Any_var& v);
  ~Any_var();
  // Deletes the held Any and adopts p.
  Any_var& operator=(Any* p);
  Any_var& operator=(const Any_var& v);

  Any* operator->() { return pd_data; }
  const Any* operator->() const { return pd_data; }
  operator Any&() { return *pd_data; }
  operator const Any&() const { return *pd_data; }
  const Any& in() const { return *pd_data; }
  Any& inout() { return *pd_data; }
  // Gives the held Any up to the caller; the holder keeps null.
  Any* _retn() {
    Any* p = pd_data;
    pd_data = nullptr;
    return p;
  }

  Boolean operator>>=(Short& s) const { return *pd_data >>= s; }
  Boolean operator>>=(UShort& u) const { return *pd_data >>= u; }
  Boolean operator>>=(Long& l) const { return *pd_data >>= l; }
  Boolean operator>>=(ULong& u) const { return *pd_data >>= u; }
  Boolean operator>>=(Any::to_boolean b) const { return *pd_data >>= b; }
  Boolean operator>>=(Any::to_char c) const { return *pd_data >>= c; }
  Boolean operator>>=(Any::to_octet o) const { return *pd_data >>= o; }
  Boolean operator>>=(Any::to_wchar c) const { return *pd_data >>= c; }

 private:
  Any* pd_data;
};

}  // namespace CORBA

#endif  // KORVOORB_ANY_H
