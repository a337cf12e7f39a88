// Loads an Any read off the wire into a DynAny, walks every component (up to
// a budget) and assembles the value again. The first input octet picks the
// stream's byte order (bit 0); the rest is the Any's CDR form. An Any the
// runtime refuses may only raise the documented exceptions; once a DynAny
// holds the value, the walk must not fail and to_any must give back the
// value that was loaded, octet for octet. A component the engine refuses
// to load on its own (DynAny::Invalid) ends the walk. A union then gets a
// discriminator written after its member, and what it assembles must read
// back alike at both 8-octet phases.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "korvoORB/any.h"
#include "korvoORB/dynany.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/orb.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/tc_parse_engine.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

CORBA::ORB_ptr theOrb() {
  static CORBA::ORB_ptr o = [] {
    int argc = 1;
    static char name[] = "fuzz_dynany";
    static char* argv[] = {name, nullptr};
    return CORBA::ORB_init(argc, argv, "korvoORB2");
  }();
  return o;
}

// The value of a as CDR re-encoded for tc, so that two Anys of alias-equal
// types compare by value whatever their filler.
std::string canonical(const CORBA::Any& a, CORBA::TypeCode_ptr tc) {
  MemBufferedStream src;
  a.NP_getBuffer(src);
  if (tc->kind() == CORBA::tk_except) {
    // The repository id in front of an exception's members.
    CORBA::ULong len;
    len <<= src;
    src.skip(len);
  }
  MemBufferedStream dst;
  tcParseEngine e(tc, &src);
  e.parse(dst, 0);
  return std::string(static_cast<const char*>(dst.startofstream()), dst.alreadyWritten());
}

// Reads every component of d, descending into composite ones, while the
// budget lasts.
void walk(CORBA::DynAny_ptr d, int depth, int& budget) {
  if (depth > 40 || --budget <= 0) return;
  CORBA::TypeCode_var t = d->type();
  switch (t->kind()) {
    case CORBA::tk_short: d->get_short(); break;
    case CORBA::tk_long: d->get_long(); break;
    case CORBA::tk_ushort: d->get_ushort(); break;
    case CORBA::tk_ulong: d->get_ulong(); break;
    case CORBA::tk_float: d->get_float(); break;
    case CORBA::tk_double: d->get_double(); break;
    case CORBA::tk_boolean: d->get_boolean(); break;
    case CORBA::tk_char: d->get_char(); break;
    case CORBA::tk_octet: d->get_octet(); break;
    case CORBA::tk_string:
      // A received string may be longer than its bound.
      try {
        CORBA::string_free(d->get_string());
      } catch (const CORBA::DynAny::TypeMismatch&) {
      }
      break;
    case CORBA::tk_TypeCode: CORBA::release(d->get_typecode()); break;
    case CORBA::tk_any: delete d->get_any(); break;
    case CORBA::tk_enum: {
      CORBA::DynEnum_var e = CORBA::DynEnum::_narrow(d);
      const CORBA::ULong v = e->value_as_ulong();
      if (v < t->member_count()) CORBA::string_free(e->value_as_string());
      break;
    }
    case CORBA::tk_union: {
      CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
      CORBA::DynAny_var disc = u->discriminator();
      walk(disc, depth + 1, budget);
      CORBA::DynAny_var m = u->member();
      if (!CORBA::is_nil(m.in())) walk(m, depth + 1, budget);
      break;
    }
    case CORBA::tk_struct:
    case CORBA::tk_except:
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
      if (!d->seek(0)) break;
      do {
        CORBA::DynAny_var c = d->current_component();
        require(!CORBA::is_nil(c.in()));
        walk(c, depth + 1, budget);
      } while (budget > 0 && d->next());
      break;
    }
    default:
      break;
  }
}

// Extracts the label as T (through wrap, for the octet-sized kinds) and
// writes it with the union's insert operation.
template <class T, class Wrap>
bool insertAs(CORBA::DynUnion_ptr u, const CORBA::Any& label, void (CORBA::DynAny::*insert)(T), Wrap wrap) {
  T v{};
  require(label >>= wrap(v));
  (u->*insert)(v);
  return true;
}

template <class T>
T& same(T& v) {
  return v;
}

// Writes the discriminator value the Any label holds through the union's
// own cursor (component 0); false for a kind the union cursor cannot write.
bool insertDiscriminator(CORBA::DynUnion_ptr u, const CORBA::Any& label) {
  using D = CORBA::DynAny;
  using A = CORBA::Any;
  CORBA::TypeCode_var t = label.type();
  u->seek(0);
  switch (t->kind()) {
    case CORBA::tk_short: return insertAs(u, label, &D::insert_short, same<CORBA::Short>);
    case CORBA::tk_long: return insertAs(u, label, &D::insert_long, same<CORBA::Long>);
    case CORBA::tk_ushort: return insertAs(u, label, &D::insert_ushort, same<CORBA::UShort>);
    case CORBA::tk_ulong: return insertAs(u, label, &D::insert_ulong, same<CORBA::ULong>);
    case CORBA::tk_boolean:
      return insertAs(u, label, &D::insert_boolean, [](CORBA::Boolean& v) { return A::to_boolean(v); });
    case CORBA::tk_char: return insertAs(u, label, &D::insert_char, [](CORBA::Char& v) { return A::to_char(v); });
    case CORBA::tk_octet: return insertAs(u, label, &D::insert_octet, [](CORBA::Octet& v) { return A::to_octet(v); });
    default: return false;
  }
}

// The value of a after its CDR form is written behind prefix octets and
// read back.
std::string atPhase(const CORBA::Any& a, CORBA::TypeCode_ptr tc, int prefix) {
  MemBufferedStream out;
  for (int i = 0; i < prefix; ++i) CORBA::Octet(0) >>= out;
  a >>= out;
  MemBufferedStream in(out);
  in.skip(static_cast<CORBA::ULong>(prefix));
  CORBA::Any back;
  back <<= in;
  require(in.unRead() == 0);
  return canonical(back, tc);
}

// A union whose member was written first gets, through its own cursor, the
// label of each other member as discriminator: the value assembled either
// is refused (Invalid: the member now selected is unset) or reads back the
// same at both 8-octet phases; it never pairs a discriminator with another
// member's octets.
void discriminatorAfterMember(CORBA::ORB_ptr orb, const CORBA::Any& value, CORBA::TypeCode_ptr tc) {
  CORBA::TypeCode_var u = tc->NP_aliasExpand();
  if (u->kind() != CORBA::tk_union) return;
  const CORBA::ULong n = u->member_count();
  for (CORBA::ULong i = 0; i < n && i < 8; ++i) {
    if (static_cast<CORBA::Long>(i) == u->default_index()) continue;
    CORBA::DynUnion_var d = CORBA::DynUnion::_narrow(CORBA::DynAny_var(orb->create_dyn_any(value)));
    CORBA::Any_var label = u->member_label(i);
    if (!insertDiscriminator(d, label.in())) return;
    CORBA::Any_var assembled;
    try {
      assembled = d->to_any();
    } catch (const CORBA::DynAny::Invalid&) {
      continue;
    }
    try {
      const std::string at0 = atPhase(assembled.in(), tc, 0);
      require(at0 == atPhase(assembled.in(), tc, 4));
      require(at0 == canonical(assembled.in(), tc));
    } catch (const CORBA::BAD_TYPECODE&) {
      // The member now selected has a malformed TypeCode (a struct of no
      // members) that the received value did not use.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  CORBA::ORB_ptr orb = theOrb();
  MemBufferedStream in;
  in.put_char_array(reinterpret_cast<const CORBA::Char*>(data + 1), static_cast<int>(size - 1));
  in.byteOrder(data[0] & 1);
  CORBA::Any original;
  CORBA::DynAny_var d;
  try {
    original <<= in;
    d = orb->create_dyn_any(original);
  } catch (const CORBA::SystemException&) {
    return 0;
  } catch (const CORBA::DynAny::Invalid&) {
    return 0;
  }
  CORBA::TypeCode_var tc = d->type();
  std::string want;
  try {
    want = canonical(original, tc);
  } catch (const CORBA::SystemException&) {
    std::abort();
  }
  int budget = 2000;
  try {
    walk(d, 0, budget);
  } catch (const CORBA::DynAny::Invalid&) {
    // A component that cannot be a value of its type (a bounded sequence
    // over its bound, elements that take no octets) is refused when the
    // walk reaches it.
    return 0;
  } catch (const CORBA::BAD_TYPECODE&) {
    // A query met a malformed part of the TypeCode that loading did not need.
    return 0;
  }
  CORBA::Any_var back = d->to_any();
  CORBA::TypeCode_var bt = back->type();
  require(bt->NP_expandEqual(tc, 1));
  require(canonical(back, tc) == want);
  // Loading the assembled value again gives the same value.
  CORBA::DynAny_var again = orb->create_dyn_any(back);
  CORBA::Any_var third = again->to_any();
  require(canonical(third, tc) == want);
  discriminatorAfterMember(orb, back.in(), tc);
  return 0;
}
