// The TypeCode-driven value copier. See tc_parse_engine.h for the contract;
// the notes here say how the walk stays bounded.
//
// The cursor stands in the TypeCode's encapsulation. A complex member is
// opened (its encapsulation entered, or at the top the byte-order octet
// read) and closed again, which leaves the cursor just past it. Enumerator
// names are never walked per value: closing an enum jumps over them. The
// members of a union are indexed once per engine, so choosing the member of
// one value costs one lookup.
#include "typed/typecode/tc_parse_engine.h"

#include <cstring>
#include <memory>
#include <unordered_map>

#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fixed.h"
#include "korvoORB/iop.h"
#include "korvoORB/log.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/tunables.h"
#include "korvoORB/wide_cdr.h"
#include "korvoORB/wstring.h"
#include "typed/typecode/tc_access.h"
#include "typed/typecode/tc_copy_plan.h"
#include "typed/typecode/tc_member_index.h"
#include "typed/typecode/tc_parse_any.h"
#include "typed/typecode/tc_recursion.h"
#include "typed/typecode/typed_nesting.h"

namespace korvo {

// The member choice of one union TypeCode: for each label the kind of its
// member and the cursor offset just past that kind; the default member too.
struct tcUnionTable {
  struct Member {
    CORBA::ULong kind;
    CORBA::ULong offset;
  };
  CORBA::ULong discKind = 0;
  bool hasDefault = false;
  Member defaultMember{0, 0};
  std::unordered_map<CORBA::ULongLong, Member> byLabel;
};

// The tables of one engine, by the offset at which each union's
// encapsulation begins.
class tcUnionTables {
 public:
  std::unordered_map<CORBA::ULong, std::unique_ptr<tcUnionTable>> tables;
};

}  // namespace korvo

namespace {

using korvo::tcCursor;

[[noreturn]] void badTypeCode() { throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO); }

// The count of value steps that read nothing may exceed the size of the
// input by this much.
constexpr std::uint64_t kEmptyStepAllowance = 1024;

using korvo::tcCopyAvailable;
using korvo::tcCopyOctets;
using korvo::tcCopyRequire;

template <class T, class S>
void copyBasic(S& src, MemBufferedStream& dest) {
  korvo::cdr_put<T>(korvo::cdr_get<T>(src), dest);
}

// Calls f with a value of the unsigned type of a label of that width.
template <class F>
void withLabelType(CORBA::ULong width, F&& f) {
  switch (width) {
    case 1:
      f(CORBA::Octet());
      break;
    case 2:
      f(CORBA::UShort());
      break;
    case 4:
      f(CORBA::ULong());
      break;
    default:
      f(CORBA::ULongLong());
  }
}

template <class S>
CORBA::Octet* readLabel(CORBA::TCKind kind, S& s, CORBA::ULong& size, std::uint64_t available) {
  const CORBA::ULong width = korvo::tcLabelWidth(kind);
  if (width == 0 || available < width) badTypeCode();
  std::unique_ptr<CORBA::Octet[]> label(new CORBA::Octet[width]);
  if (kind == CORBA::tk_wchar) {
    // A wchar in the stream's form; as a label, its one UTF-16 unit.
    const CORBA::WChar c = korvo::cdr_get_wchar(s);
    if (static_cast<std::uint32_t>(c) > 0xffff) _CORBA_marshal_error();
    const CORBA::UShort unit = static_cast<CORBA::UShort>(c);
    std::memcpy(label.get(), &unit, width);
  } else {
    withLabelType(width, [&](auto t) {
      const auto v = korvo::cdr_get<decltype(t)>(s);
      std::memcpy(label.get(), &v, width);
    });
  }
  size = width;
  return label.release();
}

// A label widened to a ULongLong, as the union tables hold them.
CORBA::ULongLong widened(const CORBA::Octet* label, CORBA::ULong width) {
  CORBA::ULongLong w = 0;
  withLabelType(width, [&](auto t) {
    decltype(t) v;
    std::memcpy(&v, label, width);
    w = v;
  });
  return w;
}

// Writes a discriminator of that kind and width in host byte order (a
// wchar in dest's form).
void putLabel(CORBA::ULong kind, const CORBA::Octet* label, CORBA::ULong width, MemBufferedStream& dest) {
  if (kind == CORBA::tk_wchar) {
    CORBA::UShort unit;
    std::memcpy(&unit, label, sizeof unit);
    korvo::cdr_put_wchar(static_cast<CORBA::WChar>(unit), dest);
    return;
  }
  withLabelType(width, [&](auto t) {
    decltype(t) v;
    std::memcpy(&v, label, width);
    korvo::cdr_put(v, dest);
  });
}

}  // namespace

tcParseEngine::tcParseEngine(CORBA::TypeCode* tc, MemBufferedStream* source)
    : pd_mem_source(source),
      pd_net_source(nullptr),
      pd_from_net(0),
      pd_cur_kind(tc->kind()),
      pd_tc_view(korvo::tcAccess::cursor(*tc)),
      pd_mem_align(0),
      pd_tc(tc),
      pd_empty_steps_left(0),
      pd_held_allowance(0),
      pd_unions(std::make_unique<korvo::tcUnionTables>()) {}

tcParseEngine::tcParseEngine(CORBA::TypeCode* tc, NetBufferedStream* source)
    : pd_mem_source(nullptr),
      pd_net_source(source),
      pd_from_net(1),
      pd_cur_kind(tc->kind()),
      pd_tc_view(korvo::tcAccess::cursor(*tc)),
      pd_mem_align(0),
      pd_tc(tc),
      pd_empty_steps_left(0),
      pd_held_allowance(0),
      pd_unions(std::make_unique<korvo::tcUnionTables>()) {}

tcParseEngine::~tcParseEngine() = default;

CORBA::ULong tcParseEngine::parse(MemBufferedStream& dest, CORBA::Boolean memAlign) {
  // Back at rest afterwards, however the copy ends.
  struct rest {
    tcParseEngine& e;
    ~rest() {
      e.pd_cur_kind = e.pd_tc->kind();
      e.pd_tc_view = korvo::tcAccess::cursor(*e.pd_tc);
      e.pd_mem_align = 0;
    }
  } atRest{*this};
  pd_mem_align = memAlign;
  if (pd_from_net) {
    PR_parse(*pd_net_source, dest);
  } else {
    PR_parse(*pd_mem_source, dest);
  }
  return dest.alreadyWritten();
}

CORBA::Octet* tcParseEngine::getUnionLabel(CORBA::TCKind kind, MemBufferedStream& s, CORBA::ULong& size) {
  return readLabel(kind, s, size, tcCopyAvailable(s));
}

CORBA::Octet* tcParseEngine::getUnionLabel(CORBA::TCKind kind, NetBufferedStream& s, CORBA::ULong& size) {
  return readLabel(kind, s, size, s.RdMessageUnRead());
}

template <class S>
void tcParseEngine::PR_parse(S& src, MemBufferedStream& dest) {
  if (korvo::tcIsComplex(pd_cur_kind) && pd_tc_view.end() == 0) badTypeCode();
  const std::uint64_t budget = tcCopyAvailable(src) + pd_held_allowance + pd_tc_view.end() + kEmptyStepAllowance;
  pd_empty_steps_left = budget;
  parseTC(src, dest);
}

void tcParseEngine::NP_heldSource() { pd_held_allowance = korvoORB::MaxMessageSize(); }

void tcParseEngine::PR_chargeEmptyStep() {
  if (pd_empty_steps_left == 0) _CORBA_marshal_error();
  --pd_empty_steps_left;
}

void tcParseEngine::setTCKind(CORBA::ULong k) {
  if (!korvo::tcIsKnownKind(k)) {
    if (k == 0xffffffffu && korvoORB::traceLevel >= 10) {
      korvoORB::log << "\nIndirection TypeCodes not yet handled.\n";
      korvoORB::log.flush();
    }
    badTypeCode();
  }
  pd_cur_kind = static_cast<CORBA::TCKind>(k);
}

void tcParseEngine::setTCPos(CORBA::ULong p) { pd_tc_view.seek(p); }

CORBA::ULong tcParseEngine::PR_cursorOffset() const { return pd_tc_view.offset(); }

CORBA::Boolean tcParseEngine::setByteOrder() { return pd_tc_view.begin(); }

void tcParseEngine::unsetByteOrder(CORBA::Octet b) { pd_tc_view.byteOrder(b); }

CORBA::Boolean tcParseEngine::skipInitialStrings() {
  const CORBA::Boolean before = pd_tc_view.byteOrder();
  pd_tc_view.getString();
  pd_tc_view.getString();
  return before;
}

namespace {

// Opens the complex TypeCode whose kind the cursor has just passed (or, at
// offset 0, the outermost one) and closes it again on the way out, the
// cursor then standing just past it.
class openedTypeCode {
 public:
  explicit openedTypeCode(tcCursor& c) : pd_c(c) {
    if (c.offset() == 0) {
      pd_saved = tcCursor::Saved{c.end(), c.byteOrder(), 0};
      c.begin();
    } else {
      pd_saved = c.enter();
    }
  }
  void close() { pd_c.leave(pd_saved); }

 private:
  tcCursor& pd_c;
  tcCursor::Saved pd_saved{0, 0, 0};
};

}  // namespace

template <class S>
void tcParseEngine::parseTC(S& src, MemBufferedStream& dest) {
  switch (pd_cur_kind) {
    case CORBA::tk_null:
    case CORBA::tk_void:
      PR_chargeEmptyStep();
      break;
    case CORBA::tk_short:
    case CORBA::tk_ushort:
      copyBasic<CORBA::UShort>(src, dest);
      break;
    case CORBA::tk_long:
    case CORBA::tk_ulong:
    case CORBA::tk_float:
      copyBasic<CORBA::ULong>(src, dest);
      break;
    case CORBA::tk_double:
    case CORBA::tk_longlong:
    case CORBA::tk_ulonglong:
      parseEightAligned<CORBA::ULongLong>(src, dest);
      break;
    case CORBA::tk_longdouble:
      parseEightAligned<korvo::binary128>(src, dest);
      break;
    case CORBA::tk_boolean:
    case CORBA::tk_char:
    case CORBA::tk_octet:
      copyBasic<CORBA::Octet>(src, dest);
      break;
    case CORBA::tk_any:
      parseAny(src, dest);
      break;
    case CORBA::tk_TypeCode: {
      CORBA::TypeCode tc(CORBA::tk_null);
      tc <<= src;
      tc >>= dest;
      break;
    }
    case CORBA::tk_Principal:
      parsePrincipal(src, dest);
      break;
    case CORBA::tk_string:
      parseString(src, dest);
      break;
    case CORBA::tk_wchar:
      korvo::cdr_put_wchar(korvo::cdr_get_wchar(src), dest);
      break;
    case CORBA::tk_wstring:
      parseWstring(src, dest);
      break;
    case CORBA::tk_fixed:
      parseFixed(src, dest);
      break;
    default: {
      // The complex kinds: one level of nesting each.
      korvo::typedNestingGuard level;
      switch (pd_cur_kind) {
        case CORBA::tk_objref:
          parseObjectRef(src, dest);
          break;
        case CORBA::tk_struct:
        case CORBA::tk_except:
          parseStructExcept(src, dest);
          break;
        case CORBA::tk_union:
          parseUnion(src, dest);
          break;
        case CORBA::tk_enum:
          parseEnum(src, dest);
          break;
        case CORBA::tk_sequence:
        case CORBA::tk_array:
          parseSeqArray(src, dest);
          break;
        case CORBA::tk_alias:
          parseAlias(src, dest);
          break;
        default:
          badTypeCode();
      }
    }
  }
}

template <class S>
void tcParseEngine::parseNested(S& src, MemBufferedStream& dest) {
  const CORBA::ULong k = pd_tc_view.getULong();
  if (k != korvo::tcIndirectionKind || !pd_tc_view.recursion()) {
    setTCKind(k);
    parseTC(src, dest);
    return;
  }
  // Resume at the TypeCode the indirection points back to, then here.
  const CORBA::Long field = static_cast<CORBA::Long>(pd_tc_view.offset());
  const CORBA::Long target = field + pd_tc_view.getLong();
  const tcCursor back = pd_tc_view;
  CORBA::ULong kind;
  pd_tc_view = back.follow(target, kind);
  pd_cur_kind = static_cast<CORBA::TCKind>(kind);
  parseTC(src, dest);
  pd_tc_view = back;
}

template <class T, class S>
void tcParseEngine::parseEightAligned(S& src, MemBufferedStream& dest) {
  korvo::tcCopyEightAligned<T>(src, dest, pd_mem_align);
}

template <class S>
void tcParseEngine::parseAny(S& src, MemBufferedStream& dest) {
  korvo::tcCopyAny(src, dest, pd_mem_align, pd_held_allowance != 0);
}

template <class S>
void tcParseEngine::parsePrincipal(S& src, MemBufferedStream& dest) {
  const CORBA::ULong len = korvo::cdr_get<CORBA::ULong>(src);
  tcCopyRequire(src, len);
  len >>= dest;
  tcCopyOctets(src, dest, len);
}

template <class S>
void tcParseEngine::parseString(S& src, MemBufferedStream& dest) {
  const CORBA::ULong len = korvo::cdr_get<CORBA::ULong>(src);
  if (len == 0) _CORBA_marshal_error();
  tcCopyRequire(src, len);
  len >>= dest;
  tcCopyOctets(src, dest, len);
  // A nested string TypeCode carries its bound in the cursor.
  if (pd_tc_view.offset() != 0) pd_tc_view.getULong();
}

template <class S>
void tcParseEngine::parseWstring(S& src, MemBufferedStream& dest) {
  // A nested wstring TypeCode carries its bound in the cursor.
  const CORBA::ULong bound = pd_tc_view.offset() != 0 ? pd_tc_view.getULong() : pd_tc->length();
  // Decoded and encoded again: the source and dest forms may differ.
  CORBA::WString_var s(korvo::cdr_get_wstring(src, bound));
  korvo::cdr_put_wstring(s.in(), dest);
}

template <class S>
void tcParseEngine::parseFixed(S& src, MemBufferedStream& dest) {
  // A nested fixed TypeCode carries its digits and scale in the cursor.
  CORBA::UShort digits;
  CORBA::Short scale;
  if (pd_tc_view.offset() != 0) {
    digits = pd_tc_view.getUShort();
    scale = static_cast<CORBA::Short>(pd_tc_view.getUShort());
  } else {
    digits = pd_tc->fixed_digits();
    scale = pd_tc->fixed_scale();
  }
  korvo::tcCopyFixed(src, dest, digits, static_cast<CORBA::UShort>(scale));
}

template <class S>
void tcParseEngine::parseObjectRef(S& src, MemBufferedStream& dest) {
  openedTypeCode opened(pd_tc_view);
  const CORBA::ULong len = korvo::cdr_get<CORBA::ULong>(src);
  if (len <= 1) {
    // The nil reference: an empty type id.
    if (len == 1 && korvo::cdr_get<CORBA::Octet>(src) != 0) _CORBA_marshal_error();
    CORBA::ULong(1) >>= dest;
    CORBA::Octet(0) >>= dest;
  } else {
    tcCopyRequire(src, len);
    len >>= dest;
    CORBA::Octet* id = static_cast<CORBA::Octet*>(dest.align_and_put_bytes(korvo::ALIGN_1, len));
    src.get_char_array(reinterpret_cast<CORBA::Char*>(id), static_cast<int>(len));
    if (id[len - 1] != 0) _CORBA_marshal_error();
  }
  IOP::TaggedProfileList profiles;
  profiles <<= src;
  profiles >>= dest;
  opened.close();
}

template <class S>
void tcParseEngine::parseStructExcept(S& src, MemBufferedStream& dest) {
  const CORBA::TCKind kind = pd_cur_kind;
  openedTypeCode opened(pd_tc_view);
  skipInitialStrings();
  const CORBA::ULong n = korvo::tcGetCount(pd_tc_view, 9);
  if (n == 0) {
    if (kind == CORBA::tk_struct) badTypeCode();
    PR_chargeEmptyStep();
  }
  for (CORBA::ULong i = 0; i < n; ++i) {
    pd_tc_view.getString();
    parseNested(src, dest);
  }
  opened.close();
}

template <class S>
void tcParseEngine::parseUnion(S& src, MemBufferedStream& dest) {
  openedTypeCode opened(pd_tc_view);
  const CORBA::ULong start = pd_tc_view.offset();
  skipInitialStrings();

  std::unique_ptr<korvo::tcUnionTable>& slot = pd_unions->tables[start];
  if (!slot) {
    auto table = std::make_unique<korvo::tcUnionTable>();
    pd_tc_view.align(4);
    table->discKind = korvo::tcExpandedKind(pd_tc_view);
    if (korvo::tcLabelWidth(table->discKind) == 0) badTypeCode();
    pd_tc_view.skipTypeCode();
    const CORBA::Long def = korvo::tcGetDefaultIndex(pd_tc_view);
    const CORBA::ULong n = korvo::tcGetCount(pd_tc_view, 9);
    if (n == 0) badTypeCode();
    for (CORBA::ULong i = 0; i < n; ++i) {
      const CORBA::ULongLong label = pd_tc_view.getLabel(table->discKind);
      pd_tc_view.getString();
      const CORBA::ULong kind = pd_tc_view.getKind();
      korvo::tcUnionTable::Member m{kind, pd_tc_view.offset()};
      pd_tc_view.skipTypeCodeBody(kind);
      if (static_cast<CORBA::Long>(i) == def) {
        table->hasDefault = true;
        table->defaultMember = m;
      } else {
        // Of two members with the same label the first one is selected,
        // as DynAny selects it.
        table->byLabel.emplace(label, m);
      }
    }
    slot = std::move(table);
  }
  const korvo::tcUnionTable& table = *slot;

  CORBA::ULong width = 0;
  std::unique_ptr<CORBA::Octet[]> disc(
      pd_from_net ? getUnionLabel(static_cast<CORBA::TCKind>(table.discKind), *pd_net_source, width)
                  : getUnionLabel(static_cast<CORBA::TCKind>(table.discKind), *pd_mem_source, width));
  if (width == 8) {
    // A 64-bit discriminator is placed as every 8-aligned value is.
    CORBA::ULongLong v;
    std::memcpy(&v, disc.get(), 8);
    korvo::tcPutEightAligned(v, dest, pd_mem_align);
  } else {
    putLabel(table.discKind, disc.get(), width, dest);
  }

  const auto found = table.byLabel.find(widened(disc.get(), width));
  const korvo::tcUnionTable::Member* chosen = nullptr;
  if (found != table.byLabel.end()) {
    chosen = &found->second;
  } else if (table.hasDefault) {
    chosen = &table.defaultMember;
  }
  if (chosen) {
    // Back to the member's kind, which may be an indirection.
    setTCPos(chosen->offset - 4);
    parseNested(src, dest);
  }
  opened.close();
}

template <class S>
void tcParseEngine::parseEnum(S& src, MemBufferedStream& dest) {
  openedTypeCode opened(pd_tc_view);
  copyBasic<CORBA::ULong>(src, dest);
  opened.close();
}

template <class S>
void tcParseEngine::parseSeqArray(S& src, MemBufferedStream& dest) {
  const bool array = pd_cur_kind == CORBA::tk_array;
  openedTypeCode opened(pd_tc_view);
  tcCursor probe = pd_tc_view;
  probe.skipTypeCode();
  const CORBA::ULong elementEnd = probe.offset();

  CORBA::ULong n;
  if (array) {
    n = probe.getULong();
    if (n == 0) PR_chargeEmptyStep();
  } else {
    n = korvo::cdr_get<CORBA::ULong>(src);
    n >>= dest;
  }
  // Every element but those of no octets reads from the source; those few
  // cannot justify a larger count either.
  const std::uint64_t slack = korvo::tcCopySlack + pd_held_allowance;
  tcCopyRequire(src, n > slack ? n - slack : 0);

  pd_tc_view.align(4);
  const CORBA::ULong elementAt = pd_tc_view.offset();
  const CORBA::ULong elementKind = n > 0 ? pd_tc_view.getULong() : 0;
  if (n > 0 && elementKind == korvo::tcIndirectionKind && pd_tc_view.recursion()) {
    // Elements of a recursive type: each one through the indirection.
    for (CORBA::ULong i = 0; i < n; ++i) {
      setTCPos(elementAt);
      parseNested(src, dest);
    }
  } else if (n > 0) {
    setTCKind(elementKind);
    const CORBA::ULong p = pd_tc_view.offset();
    const CORBA::TCKind kind = pd_cur_kind;
    // More than one element: the element TypeCode compiled once, unless it
    // has a kind the plan leaves to the engine or may be too deep for what
    // nesting is left.
    std::unique_ptr<korvo::tcCopyPlan> plan;
    if (n > 1 && !(kind == CORBA::tk_boolean || kind == CORBA::tk_char || kind == CORBA::tk_octet)) {
      plan = korvo::tcCopyPlan::compile(kind, pd_tc_view);
      if (plan && korvo::typedNestingGuard::depth() + plan->depth() > korvo::typedNestingLimit) plan.reset();
    }
    if (kind == CORBA::tk_boolean || kind == CORBA::tk_char || kind == CORBA::tk_octet) {
      tcCopyOctets(src, dest, n);
    } else if (plan) {
      for (CORBA::ULong i = 0; i < n; ++i) plan->copy(src, dest, pd_mem_align);
    } else {
      for (CORBA::ULong i = 0; i < n; ++i) {
        setTCKind(kind);
        setTCPos(p);
        parseTC(src, dest);
      }
    }
  }
  setTCPos(elementEnd);
  pd_tc_view.getULong();
  opened.close();
}

template <class S>
void tcParseEngine::parseAlias(S& src, MemBufferedStream& dest) {
  openedTypeCode opened(pd_tc_view);
  skipInitialStrings();
  parseNested(src, dest);
  opened.close();
}
