// korvo::tcCopyPlan: the element TypeCode of a sequence or array compiled
// into a flat list of copy steps, so that the value copier walks the
// TypeCode once per sequence instead of once per element. The steps copy
// exactly as tcParseEngine does (same reads, checks, padding and errors).
// The plan covers the basic kinds (the 64-bit ones and long double too),
// strings, fixed, enums, aliases, structs, sequences and arrays; a TypeCode
// with another kind (unions, Anys, object references, TypeCodes,
// exceptions, Principal, tk_null, tk_void) or an empty array compiles to no
// plan, and the engine copies those elements itself; so do wide characters
// and wide strings, which are re-encoded between forms.
//
// Also here: the source-bound checks and the copies of single values the
// engine and the plan share.
//
// A plan is a value built and used by one thread; it refers to nothing
// outside itself.
#ifndef KORVOORB_TC_COPY_PLAN_H
#define KORVOORB_TC_COPY_PLAN_H

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/fixed.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/tunables.h"
#include "typed/typecode/tc_cursor.h"

namespace korvo {

// Sequence counts and array lengths may exceed the octets left by this much
// (elements of no octets).
constexpr std::uint64_t tcCopySlack = 64;

// The octets the source can still supply; a memory stream over caller
// memory has no end and answers with no bound.
inline std::uint64_t tcCopyAvailable(const MemBufferedStream& s) {
  if (!s.overrun(std::numeric_limits<CORBA::ULong>::max())) return std::numeric_limits<std::uint64_t>::max() / 4;
  return s.unRead();
}

inline std::uint64_t tcCopyAvailable(const NetBufferedStream& s) {
  return s.RdMessageSizeKnown() ? s.RdMessageUnRead() : korvoORB::MaxMessageSize();
}

// CORBA::MARSHAL (0, COMPLETED_NO) unless n more octets can be read from s.
template <class S>
void tcCopyRequire(const S& s, std::uint64_t n) {
  if (n > tcCopyAvailable(s)) _CORBA_marshal_error();
}

// n octets copied from src to dest unchanged.
template <class S>
void tcCopyOctets(S& src, MemBufferedStream& dest, CORBA::ULong n) {
  if (n == 0) return;
  tcCopyRequire(src, n);
  void* p = dest.align_and_put_bytes(ALIGN_1, n);
  src.get_char_array(static_cast<CORBA::Char*>(p), static_cast<int>(n));
}

// A value of an 8-aligned kind (double, long long, unsigned long long, long
// double as T = ULongLong or binary128; a 64-bit union discriminator too),
// written, or copied from src. With memAlign it goes 4 past a multiple of 8
// of dest, which must be in host byte order.
template <class T>
void tcPutEightAligned(const T& v, MemBufferedStream& dest, bool memAlign) {
  if (!memAlign) {
    cdr_put<T>(v, dest);
    return;
  }
  if (dest.byteOrder() != myByteOrder) _CORBA_marshal_error();
  const CORBA::ULong r = (dest.alreadyWritten() + 4) % 8;
  if (r != 0) {
    static constexpr CORBA::Octet zeros[8] = {};
    copy_octets(dest.align_and_put_bytes(ALIGN_1, 8 - r), zeros, 8 - r);
  }
  std::memcpy(dest.align_and_put_bytes(ALIGN_1, sizeof(T)), &v, sizeof(T));
}

template <class T, class S>
void tcCopyEightAligned(S& src, MemBufferedStream& dest, bool memAlign) {
  tcPutEightAligned<T>(cdr_get<T>(src), dest, memAlign);
}

// A fixed-point value of that many digits: its packed-decimal octets copied
// unchanged, then read back as a value, so that a bad digit or sign nibble
// is MARSHAL.
template <class S>
void tcCopyFixed(S& src, MemBufferedStream& dest, CORBA::UShort digits, CORBA::UShort scale) {
  const CORBA::ULong n = CORBA::Fixed::NP_octets(digits);
  tcCopyRequire(src, n);
  CORBA::Octet* p = static_cast<CORBA::Octet*>(dest.align_and_put_bytes(ALIGN_1, n));
  src.get_char_array(reinterpret_cast<CORBA::Char*>(p), static_cast<int>(n));
  CORBA::Fixed::NP_fromOctets(digits, scale, p);
}

class tcCopyPlan {
 public:
  // Compiles the TypeCode of kind k whose kind c has just read (the rest of
  // it follows at c). Returns no plan for a kind not covered, and for a
  // TypeCode the cursor finds malformed: the engine then meets the fault
  // where it always did.
  static std::unique_ptr<tcCopyPlan> compile(CORBA::ULong k, tcCursor c);

  // The levels of nesting one element holds while it is copied: the engine
  // counts as many typedNestingGuard levels.
  unsigned int depth() const { return pd_depth; }

  // Copies one element from src to dest. memAlign as for
  // tcParseEngine::parse.
  template <class S>
  void copy(S& src, MemBufferedStream& dest, bool memAlign) const {
    run(src, dest, memAlign, 0, static_cast<CORBA::ULong>(pd_steps.size()));
  }

 private:
  enum class Op : CORBA::Octet { octet, ushort, ulong, eight, sixteen, string, fixed, sequence, array };
  struct Step {
    Op op;
    bool octetElements;  // sequence, array: elements of one octet, copied as a block
    CORBA::ULong count;  // array: the length; fixed: the digits
    CORBA::ULong end;    // sequence, array: index of the first step after the element's; fixed: the scale
  };

  tcCopyPlan() = default;
  bool add(CORBA::ULong k, tcCursor& c, unsigned int level);

  template <class S>
  void run(S& src, MemBufferedStream& dest, bool memAlign, CORBA::ULong first, CORBA::ULong last) const;
  template <class S>
  void elements(S& src, MemBufferedStream& dest, bool memAlign, CORBA::ULong at, CORBA::ULong n) const;

  std::vector<Step> pd_steps;
  unsigned int pd_depth = 0;
};

template <class S>
void tcCopyPlan::run(S& src, MemBufferedStream& dest, bool memAlign, CORBA::ULong first, CORBA::ULong last) const {
  for (CORBA::ULong i = first; i < last;) {
    const Step& s = pd_steps[i];
    switch (s.op) {
      case Op::octet:
        cdr_put<CORBA::Octet>(cdr_get<CORBA::Octet>(src), dest);
        break;
      case Op::ushort:
        cdr_put<CORBA::UShort>(cdr_get<CORBA::UShort>(src), dest);
        break;
      case Op::ulong:
        cdr_put<CORBA::ULong>(cdr_get<CORBA::ULong>(src), dest);
        break;
      case Op::eight:
        tcCopyEightAligned<CORBA::ULongLong>(src, dest, memAlign);
        break;
      case Op::sixteen:
        tcCopyEightAligned<binary128>(src, dest, memAlign);
        break;
      case Op::string: {
        const CORBA::ULong len = cdr_get<CORBA::ULong>(src);
        if (len == 0) _CORBA_marshal_error();
        tcCopyRequire(src, len);
        cdr_put<CORBA::ULong>(len, dest);
        tcCopyOctets(src, dest, len);
        break;
      }
      case Op::fixed:
        tcCopyFixed(src, dest, static_cast<CORBA::UShort>(s.count), static_cast<CORBA::UShort>(s.end));
        break;
      case Op::sequence: {
        const CORBA::ULong n = cdr_get<CORBA::ULong>(src);
        cdr_put<CORBA::ULong>(n, dest);
        elements(src, dest, memAlign, i, n);
        i = s.end;
        continue;
      }
      case Op::array:
        elements(src, dest, memAlign, i, s.count);
        i = s.end;
        continue;
    }
    ++i;
  }
}

template <class S>
void tcCopyPlan::elements(S& src, MemBufferedStream& dest, bool memAlign, CORBA::ULong at, CORBA::ULong n) const {
  const Step& s = pd_steps[at];
  // Every element reads from the source (a plan has no elements of no
  // octets), so the engine's count check, with the slack it allows such
  // elements, refuses no count the octets could meet.
  tcCopyRequire(src, n > tcCopySlack ? n - tcCopySlack : 0);
  if (n == 0) return;
  if (s.octetElements) {
    tcCopyOctets(src, dest, n);
    return;
  }
  for (CORBA::ULong e = 0; e < n; ++e) run(src, dest, memAlign, at + 1, s.end);
}

}  // namespace korvo

#endif  // KORVOORB_TC_COPY_PLAN_H
