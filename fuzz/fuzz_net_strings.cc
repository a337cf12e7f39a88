// Unmarshals strings and sequences from arbitrary octets arriving over a
// connection: a reliable stream strand whose transport is an in-memory byte
// source, read through a network stream with a known message size.
//
// Input: octet 0 bit 0 is the data's byte order, bits 1..3 pick the type
// (string, octet sequence, string sequence, ulong sequence, double sequence),
// bits 4..5 the strand's buffer size; octet 1 caps how many octets one
// transport read delivers (0: no cap). The rest is the message body, read
// value after value until it fails. Each value read is written out again
// through a second stream, whose count must grow by its aligned size, and the
// read accounting must always add up to the announced size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "korvoORB/exceptions.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/rope.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"
#include "support/memory_strand.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

using korvotest::memoryRope;
using korvotest::memoryStrand;

void checkAccounting(const NetBufferedStream& in, CORBA::ULong size) {
  require(in.RdMessageSizeKnown());
  require(in.RdMessageAlreadyRead() <= size);
  require(in.RdMessageAlreadyRead() + in.RdMessageUnRead() == size);
}

template <class V>
void readAll(NetBufferedStream& in, NetBufferedStream& out, CORBA::ULong size) {
  for (int i = 0; i < 1024; ++i) {
    V v;
    try {
      v <<= in;
    } catch (const CORBA::MARSHAL&) {
      checkAccounting(in, size);
      return;
    }
    checkAccounting(in, size);
    const CORBA::ULong before = out.WrMessageAlreadyWritten();
    v >>= out;
    require(out.WrMessageAlreadyWritten() == v.NP_alignedSize(before));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const unsigned int bufsizes[] = {8192 + 8, 64, reliableStreamStrand::minBufferSize, 200};
  const CORBA::Boolean order = data[0] & 1;
  const int kind = (data[0] >> 1) & 7;
  const unsigned int bufsize = bufsizes[(data[0] >> 4) & 3];
  const std::size_t cap = data[1];
  const std::uint8_t* body = data + 2;
  const CORBA::ULong bodySize = static_cast<CORBA::ULong>(size - 2);

  Anchor anchor;
  auto rope = std::make_unique<memoryRope>(&anchor, 1);
  memoryStrand* strand;
  {
    korvo_mutex_lock g(rope->pd_lock);
    strand = new memoryStrand(body, bodySize, cap, bufsize, rope.get());
  }
  {
    NetBufferedStream in(strand, 1, 0);
    NetBufferedStream out(strand, 0, 1);
    in.RdMessageSize(bodySize, order);
    try {
      switch (kind % 5) {
        case 0: readAll<CORBA::String_member>(in, out, bodySize); break;
        case 1: readAll<_CORBA_Unbounded_Sequence__Octet>(in, out, bodySize); break;
        case 2: readAll<_CORBA_Unbounded_Sequence<CORBA::String_member>>(in, out, bodySize); break;
        case 3: readAll<_CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::ULong, 4, 4>>(in, out, bodySize); break;
        case 4: readAll<_CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::Double, 8, 8>>(in, out, bodySize); break;
      }
      // Whatever is left of the message can be skipped exactly.
      in.skip(in.RdMessageUnRead());
      require(in.RdMessageUnRead() == 0 && in.RdMessageAlreadyRead() == bodySize);
      out.flush(1);
    } catch (const CORBA::COMM_FAILURE&) {
      require(false);  // the message is all there: nothing may read beyond it
    }
  }
  rope.reset();
  return 0;
}
