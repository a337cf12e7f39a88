#include "korvoORB/object_key.h"

#include <chrono>
#include <cstdint>

#include "korvothread/korvothread.h"

#ifdef _WIN32
#include <process.h>
#define KORVO_GETPID _getpid
#else
#include <unistd.h>
#define KORVO_GETPID getpid
#endif

namespace korvoORB {

korvoObjectKey seed = {{0, 0, 0}};
CORBA::ULong hash_table_size = korvo::defaultHashTableSize;

}  // namespace korvoORB

namespace {

korvo_mutex& seedLock() {
  // Built on first use so that keys can be generated during another
  // library's static initialisation; never destroyed, since detached threads
  // may still create objects while the process exits.
  static korvo_mutex* lock = new korvo_mutex;
  return *lock;
}

// The seeding time of the last seed drawn, in milliseconds since the epoch;
// guarded by the seed lock. Every new seed takes a strictly later time, so two
// seeds of this process never share words 0 and 1 even when they are drawn
// within one millisecond or the clock steps back.
std::uint64_t lastSeedMillis = 0;

void drawSeed() {
  using namespace std::chrono;
  std::uint64_t now =
      static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  if (now <= lastSeedMillis) now = lastSeedMillis + 1;
  lastSeedMillis = now;
  const CORBA::ULong secs = static_cast<CORBA::ULong>(now / 1000);
  const CORBA::ULong millis = static_cast<CORBA::ULong>(now % 1000);
  korvoORB::seed.value(0, secs);
  korvoORB::seed.value(1, static_cast<CORBA::ULong>(KORVO_GETPID()) + millis);
  korvoORB::seed.value(2, 0);
}

}  // namespace

CORBA::ULong korvoObjectKey::value(int word) const {
  const CORBA::Octet* p = octets() + 4 * word;
  return (CORBA::ULong(p[0]) << 24) | (CORBA::ULong(p[1]) << 16) | (CORBA::ULong(p[2]) << 8) | CORBA::ULong(p[3]);
}

void korvoObjectKey::value(int word, CORBA::ULong v) {
  CORBA::Octet* p = octets() + 4 * word;
  p[0] = static_cast<CORBA::Octet>(v >> 24);
  p[1] = static_cast<CORBA::Octet>(v >> 16);
  p[2] = static_cast<CORBA::Octet>(v >> 8);
  p[3] = static_cast<CORBA::Octet>(v);
}

namespace korvoORB {

void generateNewKey(korvoObjectKey& k) {
  korvo_mutex_lock guard(seedLock());
  if (seed.words[0] == 0 && seed.words[1] == 0) drawSeed();
  CORBA::ULong serial = seed.value(2) + 1;
  if (serial == 0) {
    // The serial has run through all 2^32 values: a new seed keeps the keys
    // unique instead of repeating those of the first round.
    drawSeed();
    serial = 1;
  }
  seed.value(2, serial);
  k = seed;
}

korvoObjectKey nullkey() { return korvoObjectKey{{0, 0, 0}}; }

CORBA::ULong hash(const korvoObjectKey& k) {
  return korvo::hash(k, hash_table_size ? hash_table_size : korvo::defaultHashTableSize);
}

}  // namespace korvoORB

namespace korvo {

void resetKeySeed() {
  korvo_mutex_lock guard(seedLock());
  korvoORB::seed.words[0] = 0;
  korvoORB::seed.words[1] = 0;
}

}  // namespace korvo
