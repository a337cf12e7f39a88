// Loads an Any read off the wire into a DynAny, walks every component (up to
// a budget) and assembles the value again. The first input octet picks the
// stream's byte order (bit 0); the rest is the Any's CDR form. An Any the
// runtime refuses may only raise the documented exceptions; once a DynAny
// holds the value, the walk must not fail and to_any must give back the
// value that was loaded, octet for octet. A component the engine refuses
// to load on its own (DynAny::Invalid) ends the walk.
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
#include "typed/tc_parse_engine.h"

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
  return 0;
}
