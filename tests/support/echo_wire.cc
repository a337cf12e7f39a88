/*
 * Builds an echoString request and takes the text out of its reply by hand-written decoding.
 * replyReader moves one position through the message, and each failed read makes echoReplyText
 * return nothing.
 */
#include "support/echo_wire.h"

#include "support/giop_server_fixture.h"

namespace korvotest {

namespace {

// Reads the aligned fields of one message in its own byte order.
class replyReader {
 public:
  // The lowest bit of octet 6 gives the byte order. The reader keeps a reference, so the message
  // must outlive it.
  explicit replyReader(const Bytes& m) : pd_m(m), pd_little(m.size() > 6 && (m[6] & 1)) {}

  bool ulong(CORBA::ULong& v) {
    // Rounds up to a multiple of 4 from the message's start: 13 becomes 16, 12 stays.
    pd_at = (pd_at + 3) & ~std::size_t{3};
    if (pd_at + 4 > pd_m.size()) return false;
    const std::uint8_t* p = pd_m.data() + pd_at;
    v = pd_little ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<CORBA::ULong>(p[3]) << 24)
                  : (static_cast<CORBA::ULong>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    pd_at += 4;
    return true;
  }
  bool skip(std::size_t n) {
    // Comparing with what is left avoids overflow in pd_at + n, but needs pd_at within the
    // message; the check for 12 octets ensures that for seek(12).
    if (n > pd_m.size() - pd_at) return false;
    pd_at += n;
    return true;
  }
  bool text(std::string& s) {
    CORBA::ULong len = 0;
    // The length counts the NUL: "abc" has length 4, and 0 is refused before p[len - 1] is read.
    if (!ulong(len) || len == 0 || len > pd_m.size() - pd_at) return false;
    const char* p = reinterpret_cast<const char*>(pd_m.data() + pd_at);
    if (p[len - 1] != '\0') return false;
    s.assign(p, len - 1);
    pd_at += len;
    return true;
  }
  void seek(std::size_t at) { pd_at = at; }

 private:
  const Bytes& pd_m;
  bool pd_little;
  std::size_t pd_at = 0;
};

}  // namespace

Bytes echoRequest(CORBA::ULong id, const Bytes& key, const std::string& text) {
  giopMessage m = request(id, key, "echoString");
  m.string(text);
  return m.bytes();
}

std::optional<std::string> echoReplyText(const Bytes& reply, CORBA::ULong id) {
  constexpr std::uint8_t kReply = 1;
  if (reply.size() < 12 || reply[0] != 'G' || reply[1] != 'I' || reply[2] != 'O' || reply[3] != 'P' ||
      reply[7] != kReply)
    return std::nullopt;
  replyReader r(reply);
  r.seek(12);
  CORBA::ULong contexts = 0, gotId = 0, status = 0;
  if (!r.ulong(contexts)) return std::nullopt;
  // A false, huge count does no harm to memory, as the loop stops when the octets run out.
  for (CORBA::ULong i = 0; i < contexts; ++i) {
    CORBA::ULong tag = 0, len = 0;
    if (!r.ulong(tag) || !r.ulong(len) || !r.skip(len)) return std::nullopt;
  }
  std::string s;
  // Status 0 is a normal reply; exceptions and forwards give nothing.
  if (!r.ulong(gotId) || gotId != id || !r.ulong(status) || status != 0 || !r.text(s)) return std::nullopt;
  return s;
}

}  // namespace korvotest
