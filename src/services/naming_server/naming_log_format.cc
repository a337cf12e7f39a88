/*
 * Turns naming mutations and the log's opening fields into the octets stored in the log. A record
 * takes two steps: payload() writes the operation and its fields, then frame() puts the length and
 * checksum in front of that result. The put_ helpers append to a growing string, and integers go
 * out low octet first whatever the machine's own byte order.
 */
#include "naming_server/naming_log_format.h"

#include <array>

namespace korvo_naming {

namespace naming_log_format {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Each entry is one octet pushed through eight shifts, low bit first, so crc32 can advance a
    // whole octet per lookup.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_key(std::string& out, const ContextKey& k) { out.append(reinterpret_cast<const char*>(k.data()), k.size()); }

void put_string(std::string& out, const std::string& s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

}  // namespace

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // This inversion undoes the one on return, so an earlier result can be passed in to continue:
  // the crc of A followed by B is crc32(B, crc32(A)).
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::string header(std::uint16_t port, const ContextKey& root) {
  std::string h(kMagic, sizeof kMagic);
  put_u32(h, kVersion);
  put_u16(h, port);
  put_u16(h, 0);
  put_key(h, root);
  // The checksum is computed before its own octets are appended, so it covers 8 + 4 + 2 + 2 + 12 =
  // 28 octets.
  put_u32(h, crc32(h.data(), h.size()));
  return h;
}

std::string payload(const NamingMutation& m) {
  std::string p;
  p.push_back(static_cast<char>(m.op));
  put_key(p, m.context);
  switch (m.op) {
    case NamingOp::new_context:
    case NamingOp::destroy:
      break;
    case NamingOp::bind:
    case NamingOp::rebind:
      put_string(p, m.name.id);
      put_string(p, m.name.kind);
      p.push_back(static_cast<char>(m.target.type));
      p.push_back(m.target.local ? 1 : 0);
      if (m.target.local)
        put_key(p, m.target.key);
      else
        put_string(p, m.target.reference);
      break;
    case NamingOp::unbind:
      put_string(p, m.name.id);
      put_string(p, m.name.kind);
      break;
    case NamingOp::bind_new_context:
      put_string(p, m.name.id);
      put_string(p, m.name.kind);
      put_key(p, m.new_key);
      break;
  }
  return p;
}

std::string frame(const std::string& payload) {
  std::string f;
  f.reserve(kFrameOctets + payload.size());
  put_u32(f, static_cast<std::uint32_t>(payload.size()));
  // Covering the length as well exposes a damaged length field. A 13-octet payload (operation and
  // key) gives a 21-octet frame.
  std::uint32_t crc = crc32(f.data(), 4);
  crc = crc32(payload.data(), payload.size(), crc);
  put_u32(f, crc);
  f.append(payload);
  return f;
}

}  // namespace naming_log_format

}  // namespace korvo_naming
