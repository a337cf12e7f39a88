/*
 * Each probe sends one GIOP message through its own client and reads the reply's status at a fixed
 * offset, giving nothing if sending fails or the reply is too short. listInit then walks the body
 * with an offset that stringAt advances.
 */
#include "support/boot_probe.h"

#include "support/giop_server_fixture.h"
#include "support/scripted_server.h"

namespace korvotest {

namespace {

const Bytes kInit = {'I', 'N', 'I', 'T'};

std::string stringAt(const Bytes& m, std::size_t& off) {
  // Strings start with a four-byte aligned length: offset 41 becomes 44.
  off = (off + 3) & ~std::size_t(3);
  const std::uint32_t len = messageULong(m, off);
  off += 4;
  // The length counts the terminating null, which is dropped below.
  if (len == 0 || off + len > m.size()) return {};
  std::string s(reinterpret_cast<const char*>(m.data() + off), len - 1);
  off += len;
  return s;
}

}  // namespace

std::uint32_t messageULong(const Bytes& m, std::size_t offset) {
  if (offset + 4 > m.size() || m.size() < 8) return 0xffffffffu;
  const bool le = m[6] != 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // Takes the least significant byte first: for i = 0 that is offset + 0 in little-endian,
    // offset + 3 in big-endian.
    const std::uint32_t b = m[offset + static_cast<std::size_t>(le ? i : 3 - i)];
    v |= b << (8 * i);
  }
  return v;
}

std::optional<std::uint32_t> locateInit(CORBA::UShort port) {
  rawClient c(port);
  if (!c.send(locateRequestTo(1, kInit))) return std::nullopt;
  std::optional<Bytes> reply = c.message();
  if (!reply || reply->size() < 20) return std::nullopt;
  return messageULong(*reply, 16);
}

std::optional<initListAnswer> listInit(CORBA::UShort port) {
  rawClient c(port);
  if (!c.send(request(1, kInit, "list").bytes())) return std::nullopt;
  std::optional<Bytes> reply = c.message();
  if (!reply || reply->size() < 24) return std::nullopt;
  initListAnswer a;
  // Offset 20 follows the 12-byte header, the count of an empty service context list and the
  // request id.
  a.status = messageULong(*reply, 20);
  std::size_t off = 24;
  if (a.status == 0) {
    const std::uint32_t n = messageULong(*reply, off);
    off += 4;
    // A cut-off count reads as 0xffffffff, so the offset check is what ends the loop.
    for (std::uint32_t i = 0; i < n && off < reply->size(); ++i) a.names.push_back(stringAt(*reply, off));
  } else if (a.status == 2) {
    a.exceptionId = stringAt(*reply, off);
  }
  return a;
}

}  // namespace korvotest
