// Reads basic values and enums from arbitrary octets through a memory stream.
// Input: octet 0 bit 0 is the data's byte order, bits 1..3 the number of
// leading octets to skip; octet 1 is the script length k; octets 2..k+1 are
// the script (one type per octet); the rest is the CDR data. The script is
// replayed until the data runs out. Every value read is written again and must
// read back with the same bits, at the offset NP_alignedSize predicts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "korvoORB/cdr.h"
#include "korvoORB/mem_buffered_stream.h"

namespace fz {
enum Kind18 : CORBA::ULong { first = 0, last = 17 };
KORVO_CDR_ENUM_OPERATORS(Kind18, 18)
}  // namespace fz

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void step(MemBufferedStream& in, MemBufferedStream& out) {
  const CORBA::ULong before = in.alreadyRead();
  T v;
  v <<= in;
  require(in.alreadyRead() == korvo::NP_alignedSize<T>(before));
  const CORBA::ULong wbefore = out.alreadyWritten();
  v >>= out;
  require(out.alreadyWritten() == korvo::NP_alignedSize<T>(wbefore));
  T back;
  back <<= out;
  require(std::memcmp(&back, &v, sizeof(T)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const CORBA::Boolean order = data[0] & 1;
  const unsigned int lead = (data[0] >> 1) & 7;
  std::size_t k = data[1];
  if (k == 0 || 2 + k > size) return 0;
  const std::uint8_t* script = data + 2;
  const std::uint8_t* payload = script + k;
  const std::size_t n = size - 2 - k;

  MemBufferedStream in;
  if (n) in.put_char_array(reinterpret_cast<const CORBA::Char*>(payload), static_cast<int>(n));
  in.byteOrder(order);
  MemBufferedStream out;  // written in host order and read back in it
  try {
    in.skip(lead);
    for (unsigned int round = 0; round < 4096; ++round) {
      switch (script[round % k] % 10) {
        case 0: step<CORBA::Octet>(in, out); break;
        case 1: step<CORBA::Char>(in, out); break;
        case 2: step<CORBA::Short>(in, out); break;
        case 3: step<CORBA::UShort>(in, out); break;
        case 4: step<CORBA::Long>(in, out); break;
        case 5: step<CORBA::ULong>(in, out); break;
        case 6: step<CORBA::Float>(in, out); break;
        case 7: step<CORBA::Double>(in, out); break;
        case 8: step<fz::Kind18>(in, out); break;
        case 9: in.skip(script[round % k] >> 4, korvo::alignment_t(1u << ((script[round % k] >> 2) & 3))); break;
      }
      require(in.alreadyRead() <= in.alreadyWritten());
    }
  } catch (const CORBA::MARSHAL&) {
    require(in.unRead() <= n);
  }
  return 0;
}
