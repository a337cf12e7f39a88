/*
 * Builds and parses the octets of a POA object key: the adapter mark, a kind octet, the POA's own
 * mark, the number of path names, each name behind its length, then the object id. poaKeyPrefix
 * writes all that precedes the id and parsePoaKey reads the same layout back, so the two must
 * change together. Marks for transient POAs join a stamp shared by the whole process with a serial
 * number.
 */
#include "poa/poa_key.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "objects/adapter_key.h"

namespace {

constexpr std::size_t kMarkOffset = sizeof korvo::adapterKeyMark + 1;
// The last 4 octets are the path count, which parsePoaKey therefore reads at kHeaderSize - 4.
constexpr std::size_t kHeaderSize = kMarkOffset + std::tuple_size<korvo::poaMark>::value + 4;

void putULong(std::string& out, CORBA::ULong v) {
  // Most significant octet first, whatever the host's byte order: 258 becomes 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

CORBA::ULong getULong(const CORBA::Octet* p) {
  return (CORBA::ULong(p[0]) << 24) | (CORBA::ULong(p[1]) << 16) | (CORBA::ULong(p[2]) << 8) | CORBA::ULong(p[3]);
}

// Eight octets that another process on this host, or this program run
// again, draws differently: the clock, the process id and the system's
// random source together.
std::array<CORBA::Octet, 8> processOctets() {
  std::random_device random;
  const unsigned long long clock =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count());
  unsigned long long v = clock ^ (static_cast<unsigned long long>(::getpid()) << 40) ^
                         (static_cast<unsigned long long>(random()) << 32) ^ random();
  std::array<CORBA::Octet, 8> out{};
  for (auto& o : out) {
    o = static_cast<CORBA::Octet>(v & 0xff);
    v >>= 8;
  }
  return out;
}

}  // namespace

namespace korvo {

const std::array<CORBA::Octet, 8>& processStamp() {
  // Drawn once, on the first call; initialisation of a local static is thread-safe, so concurrent
  // callers see the same stamp.
  static const std::array<CORBA::Octet, 8> stamp = processOctets();
  return stamp;
}

poaMark newTransientMark() {
  const std::array<CORBA::Octet, 8>& process = processStamp();
  static std::atomic<CORBA::ULong> serial{0};
  // Relaxed order is enough, since only the distinctness of the numbers matters; they start at 1.
  const CORBA::ULong n = serial.fetch_add(1, std::memory_order_relaxed) + 1;
  poaMark mark{};
  std::memcpy(mark.data(), process.data(), process.size());
  for (int i = 0; i < 4; ++i) mark[8 + i] = static_cast<CORBA::Octet>((n >> (24 - 8 * i)) & 0xff);
  return mark;
}

std::string poaKeyPrefix(bool persistent, const poaMark& mark, const std::vector<std::string>& path) {
  std::string out(reinterpret_cast<const char*>(adapterKeyMark), sizeof adapterKeyMark);
  out.push_back(persistent ? 'P' : 'T');
  out.append(reinterpret_cast<const char*>(mark.data()), mark.size());
  putULong(out, static_cast<CORBA::ULong>(path.size()));
  for (const std::string& name : path) {
    putULong(out, static_cast<CORBA::ULong>(name.size()));
    out += name;
  }
  return out;
}

bool parsePoaKey(const CORBA::Octet* key, std::size_t length, poaKey& out) {
  if (length < kHeaderSize || !isAdapterKey(key, length)) return false;
  const CORBA::Octet kind = key[sizeof adapterKeyMark];
  if (kind != 'T' && kind != 'P') return false;
  // From here on out is written, so a false return can leave it partly filled.
  out.persistent = kind == 'P';
  std::memcpy(out.mark.data(), key + kMarkOffset, out.mark.size());
  std::size_t at = kHeaderSize;
  const CORBA::ULong count = getULong(key + at - 4);
  // Each component takes four octets at least: a count beyond what is left
  // is refused before anything is allocated for it.
  if (count > (length - at) / 4) return false;
  out.path.clear();
  out.path.reserve(count);
  for (CORBA::ULong i = 0; i < count; ++i) {
    if (length - at < 4) return false;
    const CORBA::ULong n = getULong(key + at);
    at += 4;
    // Compared with what is left, not as at + n, so that a huge length cannot overflow the sum.
    if (n > length - at) return false;
    out.path.emplace_back(reinterpret_cast<const char*>(key + at), n);
    at += n;
  }
  // The id carries no length: it is whatever follows the path, possibly empty.
  out.objectId.assign(reinterpret_cast<const char*>(key + at), length - at);
  return true;
}

}  // namespace korvo
