// The two sides the GIOP fuzz targets drive over an in-memory transport: the
// server engine reading message after message in front of the object table,
// and the client engine running exchanges whose replies the input supplies.
// A broken invariant aborts.
#ifndef KORVO_TESTS_SUPPORT_FUZZ_GIOP_SIDES_H
#define KORVO_TESTS_SUPPORT_FUZZ_GIOP_SIDES_H

#include <cstdint>

#include "korvoORB/exceptions.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/rope.h"
#include "korvoORB/strand.h"
#include "objects/object_table_targets.h"
#include "support/client_exchange.h"

namespace korvotest {

// Up to 256 messages on strand, held as a worker holds its connection, until
// one ends the connection; a message handled to its end leaves it live.
inline void fuzzServerSide(Strand* strand) {
  Strand::Sync worker(strand, 0, 0);
  for (int k = 0; k < 256; ++k) {
    try {
      GIOP_S::dispatcher(strand, korvo::objectTableTargets());
    } catch (const CORBA::SystemException&) {
      break;
    }
    fuzzRequire(!worker.strandIsDying());
  }
}

// Up to 64 exchanges on rope, of the kinds the four 2-bit fields of kinds
// give in turn, each engine prepared by prepare, until the rope has no live
// strand.
template <class Prepare>
void fuzzClientSide(Rope* rope, std::uint8_t kinds, Prepare&& prepare) {
  for (int k = 0; k < 64; ++k)
    if (!clientExchange(rope, (kinds >> ((k % 4) * 2)) & 3, prepare)) break;
}

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_FUZZ_GIOP_SIDES_H
