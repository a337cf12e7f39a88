/*
 * Walks the octets of one TypeCode and throws BAD_TYPECODE at the first thing malformed, gathering
 * the recursion table on the way. Control alternates between two methods: one reads the parameters
 * that a kind calls for, the other reads a nested TypeCode and, if it has parameters, enters its
 * encapsulation and goes back to the first. Both share a stack of the TypeCodes still open,
 * against which an indirection's offset is matched. The table is taken once, after the walk,
 * because taking it moves it out of the checker.
 */
#include "typed/typecode/tc_validate.h"

#include <algorithm>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/fixed.h"
#include "typed/typecode/tc_access.h"
#include "typed/typecode/tc_cursor.h"
#include "typed/typecode/tc_member_index.h"
#include "typed/typecode/typed_nesting.h"

namespace korvo {

namespace {

[[noreturn]] void badTypeCode() { throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO); }

class tcChecker {
 public:
  tcChecker(CORBA::ULong size, bool placeholders) : pd_placeholders(placeholders) {
    pd_rec.targets.reserve(4);
    pd_size = size;
  }

  void whole(const CORBA::TypeCode& tc) {
    typedNestingGuard level;
    tcCursor c = tcAccess::cursor(tc);
    // The outermost kind and length are not in the octets walked, so its entry sits at -8. An
    // indirection whose offset field is at 40 reaches it with offset -48.
    pd_open.push_back(Open{tcWholeTypeCode, tc.kind(), 0, 0, pd_size});
    c.begin();
    body(tc.kind(), c);
  }

  std::unique_ptr<tcRecursion> table() {
    // Null tells callers that there is nothing to follow, so an ordinary TypeCode carries no
    // table.
    if (pd_rec.links.empty() && !pd_rec.unresolved) return nullptr;
    auto rec = std::make_unique<tcRecursion>(std::move(pd_rec));
    // tcRecursion::find does a binary search by position and needs this order. Sorting also brings
    // together the repeated targets, one pushed per link, that the erase below removes.
    std::sort(rec->targets.begin(), rec->targets.end(),
              [](const tcRecursion::Target& a, const tcRecursion::Target& b) { return a.at < b.at; });
    rec->targets.erase(std::unique(rec->targets.begin(), rec->targets.end(),
                                   [](const tcRecursion::Target& a, const tcRecursion::Target& b) {
                                     return a.at == b.at;
                                   }),
                       rec->targets.end());
    return rec;
  }

 private:
  // An enclosing TypeCode: where its kind is and what its container is.
  struct Open {
    CORBA::Long at;
    CORBA::ULong kind;
    CORBA::Boolean containerOrder;
    CORBA::ULong containerStart;
    CORBA::ULong containerEnd;
  };

  // One TypeCode in wire form at c; c moves past it.
  void wire(tcCursor& c) {
    const CORBA::ULong kind = c.getULong();
    const CORBA::ULong at = c.offset() - 4;
    if (kind == tcIndirectionKind) {
      indirection(at, c);
      return;
    }
    // Without leave for placeholders this kind falls through to the test for known kinds.
    if (kind == tcPlaceholderKind && pd_placeholders) {
      const tcCursor::Saved saved = c.enter();
      c.getULong();
      c.getString();
      c.leave(saved);
      pd_rec.unresolved = true;
      return;
    }
    if (!tcIsKnownKind(kind)) badTypeCode();
    if (tcIsStringKind(kind)) {
      c.getULong();
    } else if (kind == CORBA::tk_fixed) {
      const CORBA::UShort digits = c.getUShort();
      if (!CORBA::Fixed::NP_validType(digits, static_cast<CORBA::Short>(c.getUShort()))) badTypeCode();
    } else if (tcIsComplex(kind)) {
      // One level per nested encapsulation, which bounds how deep the input can drive the
      // recursion.
      typedNestingGuard level;
      // Pushed before enter(), while c still describes the encapsulation that the kind lies in. A
      // cursor resuming at this kind needs those bounds and that byte order, not the ones of its
      // parameters.
      pd_open.push_back(Open{static_cast<CORBA::Long>(at), kind, c.byteOrder(), c.start(), c.end()});
      const tcCursor::Saved saved = c.enter();
      body(kind, c);
      c.leave(saved);
      pd_open.pop_back();
    }
  }

  // An indirection whose kind is at position at: back to an enclosing
  // TypeCode, with a sequence on the loop.
  void indirection(CORBA::ULong at, tcCursor& c) {
    const CORBA::ULong field = c.offset();
    const CORBA::Long offset = c.getLong();
    if (offset >= 0) badTypeCode();
    // Summed in 64 bits, so that a far negative offset cannot wrap round to a valid position.
    const long long target = static_cast<long long>(field) + offset;
    bool sequence = false;
    // Searched from the innermost outwards, noting any sequence passed, the target included. For a
    // struct holding a sequence of itself, the sequence entry sets the flag before the struct
    // matches; a struct holding itself directly matches with the flag still false and is refused.
    for (auto it = pd_open.rbegin(); it != pd_open.rend(); ++it) {
      sequence = sequence || it->kind == CORBA::tk_sequence;
      if (it->at != target) continue;
      if (!sequence) badTypeCode();
      pd_rec.targets.push_back(
          tcRecursion::Target{it->at, it->kind, it->containerOrder, it->containerStart, it->containerEnd});
      pd_rec.links.push_back(tcRecursion::Link{at, it->at});
      return;
    }
    badTypeCode();
  }

  void body(CORBA::ULong kind, tcCursor& c) {
    switch (kind) {
      case CORBA::tk_objref:
        c.getString();
        c.getString();
        break;
      case CORBA::tk_struct:
      case CORBA::tk_except: {
        c.getString();
        c.getString();
        // A member takes at least 9 octets: 4 for the name's length, 1 for its NUL and 4 for a
        // kind. An enumerator, further down, has no kind and takes at least 5.
        const CORBA::ULong n = tcGetCount(c, 9);
        for (CORBA::ULong i = 0; i < n; ++i) {
          c.getString();
          wire(c);
        }
        break;
      }
      case CORBA::tk_union: {
        c.getString();
        c.getString();
        c.align(4);
        // A copy of the cursor, since wire() moves c past the discriminator. Its kind is looked up
        // only after wire() has checked those octets.
        const tcCursor disc = c;
        wire(c);
        const CORBA::ULong discKind = tcExpandedKind(disc);
        if (tcLabelWidth(discKind) == 0) badTypeCode();
        const CORBA::Long def = tcGetDefaultIndex(c);
        const CORBA::ULong n = tcGetCount(c, 9);
        // A negative index means no default member; otherwise, with 3 members, only 0 to 2 pass.
        if (def >= 0 && static_cast<CORBA::ULong>(def) >= n) badTypeCode();
        for (CORBA::ULong i = 0; i < n; ++i) {
          const CORBA::ULongLong label = c.getLabel(discKind);
          // A wchar label is one UTF-16 unit: a surrogate alone is no
          // character, and the label could not be read as a wchar.
          if (discKind == CORBA::tk_wchar && label >= 0xd800 && label <= 0xdfff) badTypeCode();
          c.getString();
          wire(c);
        }
        break;
      }
      case CORBA::tk_enum: {
        c.getString();
        c.getString();
        const CORBA::ULong n = tcGetCount(c, 5);
        for (CORBA::ULong i = 0; i < n; ++i) c.getString();
        break;
      }
      case CORBA::tk_sequence:
      case CORBA::tk_array:
        wire(c);
        c.getULong();
        break;
      case CORBA::tk_alias:
        c.getString();
        c.getString();
        wire(c);
        break;
      default:
        badTypeCode();
    }
  }

  bool pd_placeholders;
  CORBA::ULong pd_size = 0;
  // Innermost last. Positions share one origin, the start of the outermost encapsulation.
  std::vector<Open> pd_open;
  tcRecursion pd_rec;
};

}  // namespace

std::unique_ptr<tcRecursion> tcValidate(const CORBA::TypeCode& tc, bool placeholders) {
  if (!tcIsComplex(tc.kind())) return nullptr;
  tcChecker checker(tcAccess::params(tc).alreadyWritten(), placeholders);
  checker.whole(tc);
  return checker.table();
}

}  // namespace korvo
