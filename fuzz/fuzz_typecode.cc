// Reads TypeCodes from arbitrary octets and works every one that is
// accepted: every query on every member (the member index makes that walk
// linear), every parameter, comparison with itself and with its copy off the
// wire, both expansions, the filler, the aligned size.
//
// Input: octet 0 bit 0 is the data's byte order; the rest is TypeCodes in
// wire form read one after the other until one is refused. A refused one
// must raise BAD_TYPECODE or MARSHAL and leave a blank tk_null.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "korvoORB/any.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/typed_nesting.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void work(const CORBA::TypeCode& tc) {
  require(tc.equal(const_cast<CORBA::TypeCode*>(&tc)));
  require(tc.NP_expandEqual(const_cast<CORBA::TypeCode*>(&tc), 1));
  MemBufferedStream out;
  tc >>= out;
  require(out.alreadyWritten() == tc.NP_alignedSize(0));
  CORBA::TypeCode again(CORBA::tk_null);
  again <<= out;
  require(again.equal(const_cast<CORBA::TypeCode*>(&tc)));

  // Queries may still refuse what the whole check let through (an empty
  // struct, say), but only with the exceptions they are allowed.
  try {
    const CORBA::Long params = tc.param_count();
    for (CORBA::Long i = 0; i < params; ++i) delete tc.parameter(i);
  } catch (const CORBA::TypeCode::Bounds&) {
  } catch (const CORBA::BAD_TYPECODE&) {
  }
  try {
    CORBA::TypeCode_var a = tc.NP_aliasExpand();
    CORBA::TypeCode_var c = tc.NP_completeExpand();
    require(a->NP_expandEqual(const_cast<CORBA::TypeCode*>(&tc), 1));
    require(c->NP_expandEqual(const_cast<CORBA::TypeCode*>(&tc), 1));
    MemBufferedStream filler;
    tc.NP_fillInit(filler);
    require(filler.alreadyWritten() < 4);
  } catch (const CORBA::BAD_TYPECODE&) {
    // Expansion rebuilds and nests one level deeper than the original at most.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  MemBufferedStream in;
  if (size > 1) in.put_char_array(reinterpret_cast<const CORBA::Char*>(data + 1), static_cast<int>(size - 1));
  in.byteOrder(data[0] & 1);
  for (int n = 0; n < 64 && in.unRead() > 0; ++n) {
    CORBA::TypeCode tc(CORBA::tk_null);
    try {
      tc <<= in;
    } catch (const CORBA::BAD_TYPECODE&) {
      require(tc.kind() == CORBA::tk_null);
      break;
    } catch (const CORBA::MARSHAL&) {
      break;
    }
    work(tc);
  }
  require(korvo::typedNestingGuard::depth() == 0);
  return 0;
}
