// korvo::tcRecursion: what a recursive TypeCode holds beside its octets.
//
// A recursive TypeCode stays in CDR form: a member that refers back to an
// enclosing TypeCode is an indirection, the kind 0xffffffff followed by a
// long offset relative to the offset field itself, pointing at the kind of
// the TypeCode it stands for. Offsets are relative, and every nested TypeCode
// with parameters is an encapsulation of its own, so the octets of a
// TypeCode can be copied into another one unchanged and stay valid: a
// recursive TypeCode owns a plain buffer, no graph, and no reference cycle
// exists to leak.
//
// The table here lists, for one TypeCode, where each indirection in its
// encapsulation stands, and what cursors need to resume at its target: the
// target's kind and the end, start and byte order of the encapsulation the
// target's kind lies in. Position -8 (tcWholeTypeCode) is the TypeCode
// itself, whose kind and length precede the encapsulation. The table is
// built by the check that every TypeCode read from a stream or built with
// indirections passes (typed/typecode/tc_validate.h), then only read.
//
// Locally built TypeCodes may also hold placeholders: what
// CORBA::ORB::create_recursive_tc and create_recursive_sequence_tc return
// stands for a TypeCode not built yet. A placeholder is written into an
// encapsulation as the kind tcPlaceholderKind, a length and an encapsulation
// with a level (0: find the target by repository id; n: the n-th enclosing
// struct or union) and a repository id. The constructor of the struct or
// union it names turns it into an indirection. A placeholder never travels:
// marshalling a TypeCode that still holds one, and every query that meets
// one, raises CORBA::BAD_TYPECODE (0, COMPLETED_NO).
//
// No lock: a table belongs to its TypeCode and is read only.
#ifndef KORVO_TYPED_TC_RECURSION_H
#define KORVO_TYPED_TC_RECURSION_H

#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"

namespace korvo {

struct tcRef;

constexpr CORBA::ULong tcIndirectionKind = 0xffffffffu;
constexpr CORBA::ULong tcPlaceholderKind = 0xfffffffeu;
constexpr CORBA::Long tcWholeTypeCode = -8;

class tcRecursion {
 public:
  struct Target {
    CORBA::Long at;  // the target's kind, or tcWholeTypeCode
    CORBA::ULong kind;
    CORBA::Boolean containerOrder;  // of the encapsulation the kind lies in
    CORBA::ULong containerStart;
    CORBA::ULong containerEnd;
  };
  struct Link {
    CORBA::ULong at;  // the indirection's kind
    CORBA::Long target;
  };

  // Sorted by position; a target once however many links point to it.
  std::vector<Target> targets;
  std::vector<Link> links;
  // Placeholders not yet turned into indirections.
  bool unresolved = false;
  // The TypeCode is itself a placeholder (its encapsulation holds the level
  // and the id).
  bool placeholder = false;

  // The target at that position; null when there is none.
  const Target* find(CORBA::Long at) const;
  // Whether an indirection within [from, to) points before from: a copy of
  // just those octets would not be whole.
  bool leaves(CORBA::Long from, CORBA::Long to) const;
};

// Whether octets (an encapsulation) may hold an indirection or a
// placeholder: some 4-aligned word reads 0xffffffff or 0xfffffffe. A quick
// test that lets ordinary TypeCodes skip the table.
bool tcMayRecurse(const CORBA::Octet* octets, CORBA::ULong len);

// Writes a placeholder in wire form to s.
void tcPutPlaceholder(CORBA::ULong level, const char* repoId, MemBufferedStream& s);

// A new TypeCode, whole, written afresh in host byte order from r: every
// indirection that points outside r is replaced by the TypeCode it points
// to (written out once, its own recursion again an indirection), every
// placeholder that an enclosing struct or union written here answers
// becomes an indirection to it, and with expandAliases every alias but
// those of union discriminators is replaced by the type it names.
CORBA::TypeCode_ptr tcRewrite(const tcRef& r, bool expandAliases);

}  // namespace korvo

#endif  // KORVO_TYPED_TC_RECURSION_H
