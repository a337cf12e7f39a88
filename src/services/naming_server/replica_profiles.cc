/*
 * Encodes and decodes the IIOP profile bodies that carry a replica's address. replicaProfiles
 * builds one body per address through bodyWriter, all with the same key; namesReplica goes the
 * other way, taking host and port out with bodyReader and comparing them with the listed
 * addresses. parseReplicaAddress makes such an address from text. Both body classes count
 * alignment from the body's first octet, so they agree on where each field lies.
 */
#include "naming_server/replica_profiles.h"

#include <cstddef>
#include <cstring>

namespace korvo_naming {

namespace {

// An IIOP 1.0 profile body, written big-endian (byte-order octet 0): the
// version, the host as a CDR string, the port, the key as an octet sequence.
class bodyWriter {
 public:
  void octet(std::uint8_t v) { pd_out.push_back(v); }
  // Padding counts from the start of pd_out, so the byte-order octet has to be written first:
  // after the three leading octets, ulong adds one zero and writes at offset 4.
  void align(std::size_t n) {
    while (pd_out.size() % n) pd_out.push_back(0);
  }
  void ulong(std::uint32_t v) {
    align(4);
    for (int shift = 24; shift >= 0; shift -= 8) pd_out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  void ushort(std::uint16_t v) {
    align(2);
    pd_out.push_back(static_cast<std::uint8_t>(v >> 8));
    pd_out.push_back(static_cast<std::uint8_t>(v));
  }
  void octets(const std::uint8_t* p, std::size_t n) { pd_out.insert(pd_out.end(), p, p + n); }
  const std::vector<std::uint8_t>& out() const { return pd_out; }

 private:
  std::vector<std::uint8_t> pd_out;
};

// Reads the start of an IIOP profile body (any version): the host and the
// port, in the byte order its first octet gives.
class bodyReader {
 public:
  bodyReader(const std::uint8_t* p, std::size_t n) : pd_p(p), pd_n(n) {}
  bool address(std::string* host, std::uint16_t* port) {
    if (pd_n < 1) return false;
    pd_little = pd_p[0] & 1;
    pd_at = 3;  // byte order, major and minor version
    std::uint32_t length = 0;
    // The length of a CDR string includes its NUL, so 0 is malformed and would make length - 1
    // wrap. A successful read leaves pd_at at or below pd_n, so the subtraction cannot wrap.
    if (!ulong(&length) || length == 0 || length > pd_n - pd_at) return false;
    if (pd_p[pd_at + length - 1] != 0) return false;
    host->assign(reinterpret_cast<const char*>(pd_p + pd_at), length - 1);
    pd_at += length;
    return ushort(port);
  }

 private:
  bool take(std::size_t size, std::uint32_t* v) {
    // Rounds up to a multiple of size, 3 to 4 for a ulong. The result may lie past the end, hence
    // the comparison before the subtraction.
    pd_at = (pd_at + size - 1) / size * size;
    if (pd_at > pd_n || pd_n - pd_at < size) return false;
    *v = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // The most significant octet comes first in either order: little-endian f9 0a is taken as
      // 0a, then f9, giving 2809.
      const std::uint32_t octet = pd_p[pd_at + (pd_little ? size - 1 - i : i)];
      *v = *v << 8 | octet;
    }
    pd_at += size;
    return true;
  }
  bool ulong(std::uint32_t* v) { return take(4, v); }
  bool ushort(std::uint16_t* v) {
    std::uint32_t w = 0;
    if (!take(2, &w)) return false;
    *v = static_cast<std::uint16_t>(w);
    return true;
  }

  const std::uint8_t* pd_p;
  std::size_t pd_n;
  std::size_t pd_at = 0;
  bool pd_little = false;
};

}  // namespace

bool namesReplica(const IOP::TaggedProfile& profile, const std::vector<ReplicaAddress>& replicas) {
  if (profile.tag != IOP::TAG_INTERNET_IOP) return false;
  std::string host;
  std::uint16_t port = 0;
  bodyReader r(profile.profile_data.NP_data(), profile.profile_data.length());
  if (!r.address(&host, &port)) return false;
  for (const ReplicaAddress& a : replicas)
    if (a.port == port && a.host == host) return true;
  return false;
}

bool parseReplicaAddress(const std::string& text, ReplicaAddress* out) {
  const std::size_t colon = text.rfind(':');
  // At most five digits, so port cannot exceed 99999 before its range is checked.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() - colon - 1 > 5) return false;
  const std::string host = text.substr(0, colon);
  // The split is at the last colon, so one left in host means several, as in ::1:2809.
  if (host.find_first_of(": \t") != std::string::npos) return false;
  unsigned long port = 0;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  if (port == 0 || port > 65535) return false;
  out->host = host;
  out->port = static_cast<std::uint16_t>(port);
  return true;
}

std::unique_ptr<IOP::TaggedProfileList> replicaProfiles(const std::vector<ReplicaAddress>& replicas,
                                                        const ContextKey& key) {
  auto list = std::make_unique<IOP::TaggedProfileList>();
  list->length(static_cast<CORBA::ULong>(replicas.size()));
  for (std::size_t i = 0; i < replicas.size(); ++i) {
    bodyWriter w;
    w.octet(0);  // big-endian
    w.octet(1);
    w.octet(0);
    // The length counts the NUL. Host "a.b" gives length 4 at offset 4, the text at 8 to 11, the
    // port at 12, two zeros, the key's length at 16 and the key from 20.
    w.ulong(static_cast<std::uint32_t>(replicas[i].host.size() + 1));
    w.octets(reinterpret_cast<const std::uint8_t*>(replicas[i].host.c_str()), replicas[i].host.size() + 1);
    w.ushort(replicas[i].port);
    w.ulong(static_cast<std::uint32_t>(key.size()));
    w.octets(key.data(), key.size());
    IOP::TaggedProfile& p = (*list)[static_cast<CORBA::ULong>(i)];
    p.tag = IOP::TAG_INTERNET_IOP;
    p.profile_data.length(static_cast<CORBA::ULong>(w.out().size()));
    std::memcpy(p.profile_data.NP_data(), w.out().data(), w.out().size());
  }
  return list;
}

}  // namespace korvo_naming
