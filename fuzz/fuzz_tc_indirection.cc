// Reads TypeCodes with indirections, and values of them in Anys, from
// arbitrary octets. An accepted TypeCode is walked through its member and
// content types a few levels down (each one of a recursive member is written
// out whole: it must travel and read back equal to itself), compared with its
// copy off the wire and expanded; an accepted Any is sent on at the other
// 8-octet phase and must read back to the same octets. Refusals raise only
// BAD_TYPECODE or MARSHAL and leave a blank tk_null.
//
// Input: octet 0 bit 0 is the data's byte order, bit 1 the 8-octet phase
// the Any is written at; then a TypeCode in wire form, then a value of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "korvoORB/any.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/typed_nesting.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

std::vector<unsigned char> octetsOf(const MemBufferedStream& s) {
  const auto* p = static_cast<const unsigned char*>(s.startofstream());
  return std::vector<unsigned char>(p, p + s.alreadyWritten());
}

// tc travels and reads back equal, both ways.
void travels(const CORBA::TypeCode& tc) {
  MemBufferedStream out;
  tc >>= out;
  require(out.alreadyWritten() == tc.NP_alignedSize(0));
  CORBA::TypeCode again(CORBA::tk_null);
  again <<= out;
  require(again.equal(const_cast<CORBA::TypeCode*>(&tc)));
  require(tc.equal(&again));
}

// The TypeCodes below tc, levels deep, while budget lasts.
void walk(const CORBA::TypeCode& tc, int levels, int& budget) {
  if (levels == 0 || budget <= 0) return;
  std::vector<CORBA::TypeCode_var> below;
  switch (tc.kind()) {
    case CORBA::tk_struct:
    case CORBA::tk_except:
    case CORBA::tk_union: {
      const CORBA::ULong n = tc.member_count();
      for (CORBA::ULong i = 0; i < n && budget > 0; ++i, --budget) below.emplace_back(tc.member_type(i));
      break;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array:
    case CORBA::tk_alias:
      below.emplace_back(tc.content_type());
      --budget;
      break;
    default:
      return;
  }
  for (const CORBA::TypeCode_var& t : below) {
    travels(*t);
    walk(*t, levels - 1, budget);
  }
}

void work(const CORBA::TypeCode& tc) {
  travels(tc);
  CORBA::TypeCode copy(tc);
  require(copy.equal(const_cast<CORBA::TypeCode*>(&tc)));
  try {
    int budget = 256;
    walk(tc, 6, budget);
  } catch (const CORBA::BAD_TYPECODE&) {
    // A query may refuse what the whole check took (an empty struct), and a
    // member written out whole may nest past the limit.
  }
  try {
    CORBA::TypeCode_var a = tc.NP_aliasExpand();
    CORBA::TypeCode_var c = tc.NP_completeExpand();
    require(a->NP_expandEqual(const_cast<CORBA::TypeCode*>(&tc), 1));
    require(c->NP_expandEqual(const_cast<CORBA::TypeCode*>(&tc), 1));
    require(tc.NP_expandEqual(c, 1));
    travels(*c);
  } catch (const CORBA::BAD_TYPECODE&) {
    // An expansion may nest deeper than the limit the original kept to.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool phase4 = (data[0] >> 1) & 1;
  MemBufferedStream in;
  if (size > 1) in.put_char_array(reinterpret_cast<const CORBA::Char*>(data + 1), static_cast<int>(size - 1));
  in.byteOrder(data[0] & 1);

  {
    MemBufferedStream tcIn(in, 0);
    CORBA::TypeCode tc(CORBA::tk_null);
    try {
      tc <<= tcIn;
    } catch (const CORBA::BAD_TYPECODE&) {
      require(tc.kind() == CORBA::tk_null);
      return 0;
    } catch (const CORBA::MARSHAL&) {
      return 0;
    }
    work(tc);
  }

  CORBA::Any a;
  try {
    a <<= in;
  } catch (const CORBA::SystemException&) {
    CORBA::TypeCode_var t = a.type();
    require(t->kind() == CORBA::tk_null);
    return 0;
  }
  // Read back with as many spare octets after it as the input had: the
  // copier bounds a count of elements of no octets by what the source holds.
  const CORBA::ULong spare = in.unRead();
  MemBufferedStream out;
  if (phase4) CORBA::ULong(0) >>= out;
  a >>= out;
  require(out.alreadyWritten() == a.NP_alignedSize(phase4 ? 4 : 0));
  for (CORBA::ULong i = 0; i < spare; ++i) CORBA::Octet(0) >>= out;
  if (phase4) out.skip(4);
  CORBA::Any b;
  b <<= out;
  require(out.unRead() == spare);
  MemBufferedStream first, second;
  a >>= first;
  b >>= second;
  require(octetsOf(first) == octetsOf(second));
  require(korvo::typedNestingGuard::depth() == 0);
  return 0;
}
