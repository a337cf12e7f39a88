// A scripted far end for engine tests: a thread that owns nothing but uses
// one connected stream socket (a socketpair end now, a TCP socket as well)
// and plays a script of steps against it: read exactly the expected octets,
// read one whole GIOP message, send octets, or wait for the other side to
// close. Every read and write is bounded in time; on any mismatch, early
// close or timeout the peer records why, shuts the socket down (so the side
// under test sees a broken connection instead of waiting) and stops.
//
// giopMessage builds the octets of a GIOP message in either byte order, with
// alignment counted from the message start and the size field filled in.
#ifndef KORVO_TESTS_SUPPORT_SCRIPTED_PEER_H
#define KORVO_TESTS_SUPPORT_SCRIPTED_PEER_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/marshal_bytes.h"

namespace korvotest {

class giopMessage {
 public:
  // A message of the given type in the given byte order (1 little-endian).
  explicit giopMessage(std::uint8_t type, bool littleEndian = true);

  giopMessage& octet(std::uint8_t v);
  giopMessage& octets(const Bytes& b);
  giopMessage& ulong(std::uint32_t v);  // aligned to 4 from the message start
  // A CDR string: length with the NUL, the characters, the NUL.
  giopMessage& string(const std::string& s);
  giopMessage& align(unsigned int boundary);
  // Replaces octets 0..7 of the header (magic, version, flag, type).
  giopMessage& headerBlock(const Bytes& b);

  // The message; sizeField, if given, is written instead of the real size.
  Bytes bytes(std::optional<std::uint32_t> sizeField = std::nullopt) const;
  bool littleEndian() const { return pd_le; }

 private:
  bool pd_le;
  Bytes pd_head;  // the 8-octet header block
  Bytes pd_body;  // everything after the size field
};

// A Reply header (no service contexts) in the given order, ready for a body.
giopMessage replyTo(std::uint32_t requestId, std::uint32_t status, bool littleEndian = true);
// A LocateReply header in the given order.
giopMessage locateReplyTo(std::uint32_t requestId, std::uint32_t status, bool littleEndian = true);

class scriptedPeer {
 public:
  explicit scriptedPeer(int fd, std::chrono::milliseconds ioBound = std::chrono::seconds(10));
  // Waits for a started script (bounded).
  ~scriptedPeer();
  scriptedPeer(const scriptedPeer&) = delete;
  scriptedPeer& operator=(const scriptedPeer&) = delete;

  scriptedPeer& expect(const Bytes& octets);
  scriptedPeer& expectMessage();  // kept in messages()
  scriptedPeer& send(const Bytes& octets);
  scriptedPeer& expectClose();    // succeeds when the other side closes, fails on any octet
  scriptedPeer& hangUp();         // shuts the socket down in both directions

  void start();
  // Waits for the script's end: true if every step passed.
  bool finish();
  std::string failure() const;
  std::vector<Bytes> messages() const;

 private:
  struct Step {
    enum Kind { Expect, Message, Send, Close, HangUp } kind;
    Bytes octets;
  };
  void run();
  bool readExactly(std::uint8_t* p, std::size_t n, bool eofIsOk = false);
  bool writeAll(const Bytes& b);
  void fail(const std::string& why);

  int pd_fd;
  std::chrono::milliseconds pd_bound;
  std::vector<Step> pd_steps;
  std::thread pd_thread;
  mutable std::mutex pd_m;
  std::string pd_failure;
  std::vector<Bytes> pd_messages;
  bool pd_finished = false;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_SCRIPTED_PEER_H
