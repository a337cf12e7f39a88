// Copies values described by a TypeCode from arbitrary octets with the
// value copier, and copies each copy again: a copy of a copy must be the
// same octets (unless it is refused for counting more elements of no octets
// than the copy alone holds octets after them).
//
// Input: octet 0 bit 0 is the TypeCode's byte order, bit 1 the value data's,
// bit 2 memory-alignment mode, bits 3..5 how many octets the destination
// holds before the copy; then one TypeCode in wire form, then the value
// octets, copied one value after the other until one fails or 64 are done.
// Whatever the input, a copy raises only the system exceptions a bad value
// or TypeCode gives, and its work and output stay within a small multiple of
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "korvoORB/exceptions.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/tc_parse_engine.h"
#include "typed/typecode/typed_nesting.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool valueOrder = (data[0] >> 1) & 1;
  const CORBA::Boolean memAlign = (data[0] >> 2) & 1;
  const unsigned prefix = (data[0] >> 3) & 7;
  MemBufferedStream tcIn;
  if (size > 1) tcIn.put_char_array(reinterpret_cast<const CORBA::Char*>(data + 1), static_cast<int>(size - 1));
  tcIn.byteOrder(data[0] & 1);
  CORBA::TypeCode tc(CORBA::tk_null);
  try {
    tc <<= tcIn;
  } catch (const CORBA::SystemException&) {
    return 0;
  }
  MemBufferedStream in;
  const std::size_t used = 1 + tcIn.alreadyRead();
  if (size > used) in.put_char_array(reinterpret_cast<const CORBA::Char*>(data + used), static_cast<int>(size - used));
  in.byteOrder(valueOrder);

  MemBufferedStream out;
  for (unsigned i = 0; i < prefix; ++i) CORBA::Octet(0) >>= out;
  tcParseEngine engine(&tc, &in);
  for (int n = 0; n < 64; ++n) {
    const CORBA::ULong before = out.alreadyWritten();
    const CORBA::ULong readBefore = in.alreadyRead();
    try {
      engine.parse(out, memAlign);
    } catch (const CORBA::SystemException&) {
      break;
    }
    require(korvo::typedNestingGuard::depth() == 0);
    if (!memAlign) {
      // The copy, in host byte order at the same phase, copies to itself.
      MemBufferedStream first;
      const auto* p = static_cast<const CORBA::Char*>(out.startofstream());
      first.put_char_array(p, static_cast<int>(out.alreadyWritten()));
      first.skip(before);
      MemBufferedStream second;
      for (CORBA::ULong i = 0; i < before % 8; ++i) CORBA::Octet(0) >>= second;
      tcParseEngine again(&tc, &first);
      try {
        again.parse(second, 0);
      } catch (const CORBA::MARSHAL&) {
        // Counts of elements of no octets are bounded by the octets that
        // follow them, which the copy alone no longer has.
        break;
      }
      require(first.unRead() == 0);
      require(second.alreadyWritten() - before % 8 == out.alreadyWritten() - before);
      require(std::memcmp(static_cast<const char*>(second.startofstream()) + before % 8,
                          static_cast<const char*>(out.startofstream()) + before,
                          out.alreadyWritten() - before) == 0);
    }
    if (in.alreadyRead() == readBefore || in.unRead() == 0) break;
  }
  require(korvo::typedNestingGuard::depth() == 0);
  return 0;
}
