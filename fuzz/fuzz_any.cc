// Unmarshals Anys from arbitrary octets, from a memory stream or over a
// connection (a reliable stream strand over an in-memory byte source, read
// through a network stream with a known message size), and marshals each
// one back.
//
// Input: octet 0 bit 0 is the data's byte order, bit 1 picks the stream
// (0 memory, 1 connection), bits 2..4 the offset (0..7) at which the Anys
// start, bits 5..6 the strand's buffer size, bit 7 the wide form of the
// connection streams (0: GIOP 1.1, 1: GIOP 1.2; memory streams take
// korvo::memoryWideForm); octet 1 caps how many octets one transport read
// delivers (0: no cap). The rest is the data: the offset's
// octets (skipped), then Anys read one after the other until one fails. Each Any read is written again at the
// same phase: the size written must be what NP_alignedSize predicted, on a
// memory stream and on a connection stream, and the octets read back must
// give an Any that writes exactly the same octets (the same value). A wchar
// beyond the Basic Multilingual Plane may be read (a surrogate pair) but
// written in no form: then both writes must refuse it alike. A failed read
// must leave an empty Any that still marshals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "korvoORB/any.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/rope.h"
#include "korvoORB/typecode.h"
#include "korvoORB/wide_cdr.h"
#include "support/memory_strand.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

using korvotest::memoryRope;
using korvotest::memoryStrand;

void pad(MemBufferedStream& s, unsigned n) {
  for (unsigned i = 0; i < n; ++i) CORBA::Octet(0) >>= s;
}

// The Any written at phase, read back and written again: same octets. The
// copy read back is followed by as many spare octets as the input had: the
// copier bounds a count of elements that take no octets by what the source
// still holds, and the Any was read with the rest of the input after it.
void roundTrip(const CORBA::Any& a, unsigned phase, NetBufferedStream& net, CORBA::ULong spare) {
  MemBufferedStream first;
  pad(first, phase);
  try {
    a >>= first;
  } catch (const CORBA::DATA_CONVERSION&) {
    bool refused = false;
    try {
      a >>= net;
    } catch (const CORBA::DATA_CONVERSION&) {
      refused = true;
    }
    require(refused);
    return;
  }
  const CORBA::ULong written = first.alreadyWritten();
  require(written == a.NP_alignedSize(phase));

  const CORBA::ULong before = net.WrMessageAlreadyWritten();
  a >>= net;
  korvo::setWideSizingForm(net.wideForm());
  const CORBA::ULong netSize = a.NP_alignedSize(before);
  korvo::setWideSizingForm(korvo::memoryWideForm);
  require(net.WrMessageAlreadyWritten() == netSize);

  MemBufferedStream readBack(first);
  pad(readBack, spare);
  readBack.skip(phase);
  CORBA::Any b;
  b <<= readBack;
  require(readBack.unRead() == spare);
  MemBufferedStream second;
  pad(second, phase);
  b >>= second;
  require(second.alreadyWritten() == written);
  require(std::memcmp(second.startofstream(), first.startofstream(), written) == 0);
}

// A failed read leaves an Any that marshals as tk_null.
void checkEmpty(const CORBA::Any& a) {
  CORBA::TypeCode_var t(a.type());
  require(t->kind() == CORBA::tk_null);
  MemBufferedStream s;
  a >>= s;
  require(s.alreadyWritten() == 4);
}

template <class S>
void readAll(S& in, unsigned phase, NetBufferedStream& net, CORBA::ULong spare) {
  for (int i = 0; i < 64; ++i) {
    CORBA::Any a;
    try {
      a <<= in;
    } catch (const CORBA::SystemException&) {
      checkEmpty(a);
      return;
    }
    roundTrip(a, phase, net, spare);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const unsigned int bufsizes[] = {8192 + 8, 64, reliableStreamStrand::minBufferSize, 200};
  const CORBA::Boolean order = data[0] & 1;
  const bool overConnection = (data[0] >> 1) & 1;
  const unsigned phase = (data[0] >> 2) & 7;
  const unsigned int bufsize = bufsizes[(data[0] >> 5) & 3];
  const korvo::wideCharForm netForm = {static_cast<CORBA::Octet>(1 + (data[0] >> 7)), CONV_FRAME::UTF16,
                                       CORBA::COMPLETED_NO};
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
    NetBufferedStream out(strand, 0, 1);
    out.wideForm(netForm);
    for (unsigned i = 0; i < phase; ++i) CORBA::Octet(0) >>= out;
    try {
      if (overConnection) {
        NetBufferedStream in(strand, 1, 0);
        in.wideForm(netForm);
        in.RdMessageSize(bodySize, order);
        if (phase <= bodySize) {
          in.skip(phase);
          readAll(in, phase, out, bodySize);
        }
      } else if (phase <= bodySize) {
        MemBufferedStream in;
        if (bodySize) in.put_char_array(reinterpret_cast<const CORBA::Char*>(body), static_cast<int>(bodySize));
        in.byteOrder(order);
        in.skip(phase);
        readAll(in, phase, out, bodySize);
      }
    } catch (const CORBA::COMM_FAILURE&) {
      // The in-memory transport ran dry.
    }
  }
  rope.reset();
  return 0;
}
