// The record format of the naming log: the octets of its header and of
// each record, and their checksums. Pure functions over values; no state.
#ifndef KORVO_SERVICES_NAMING_LOG_FORMAT_H
#define KORVO_SERVICES_NAMING_LOG_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "naming_server/naming_graph.h"

namespace korvo_naming {

// The octets of the log file.
//
// Header, 32 octets: "KVNAMLOG", version u32 (1), port u16, reserved u16 (0),
// root context key (12 octets), crc32 u32 of the 28 octets before it.
//
// Record: length u32, crc32 u32, payload of `length` octets (1 to
// kMaxRecordOctets). The crc covers the four length octets and the payload.
// Payload: op u8 (NamingOp), then by op:
//   new_context, destroy   key
//   bind, rebind           key, id, kind, target
//   unbind                 key, id, kind
//   bind_new_context       key, id, kind, new key
// where a key is 12 octets, id and kind are strings (length u32, octets), and
// a target is type u8 (0 object, 1 context), form u8 (0 reference text, then a
// string; 1 local context, then a key). Integers are little-endian.
namespace naming_log_format {

constexpr char kMagic[8] = {'K', 'V', 'N', 'A', 'M', 'L', 'O', 'G'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderOctets = 32;
constexpr std::size_t kFrameOctets = 8;
constexpr std::uint32_t kMaxRecordOctets = 16 * 1024 * 1024;

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc = 0);
std::string header(std::uint16_t port, const ContextKey& root);
std::string payload(const NamingMutation& m);
// Length, crc and payload.
std::string frame(const std::string& payload);

// Little-endian integers read from p, which holds enough octets.
inline std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace naming_log_format

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_LOG_FORMAT_H
