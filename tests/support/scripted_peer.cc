/*
 * Builds GIOP messages octet by octet and plays a list of steps against a connected socket on a
 * thread of its own. The step methods only append to pd_steps; start() launches run(), which goes
 * through them in order and returns at the first failure. The thread reads pd_steps without a
 * lock, so the script must be complete before start(). pd_m guards what both sides touch later:
 * the failure text, the messages read and the finished flag. The descriptor is borrowed and must
 * stay open until finish() has joined the thread.
 */
#include "support/scripted_peer.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace korvotest {

// Only eight header octets are set here; the size is known once the body is complete, so bytes()
// adds it.
giopMessage::giopMessage(std::uint8_t type, bool littleEndian)
    : pd_le(littleEndian), pd_head{'G', 'I', 'O', 'P', 1, 0, std::uint8_t(littleEndian ? 1 : 0), type} {}

giopMessage& giopMessage::octet(std::uint8_t v) {
  pd_body.push_back(v);
  return *this;
}

giopMessage& giopMessage::octets(const Bytes& b) {
  pd_body.insert(pd_body.end(), b.begin(), b.end());
  return *this;
}

// The 12 stands for the header in front of the body. With an empty body, align(8) adds four zeros
// to get from offset 12 to 16; with 5 octets, align(4) adds three (17 to 20). The boundary must
// not be 0.
giopMessage& giopMessage::align(unsigned int boundary) {
  while ((12 + pd_body.size()) % boundary) pd_body.push_back(0);
  return *this;
}

giopMessage& giopMessage::ulong(std::uint32_t v) {
  align(4);
  return octets(ulongIn(v, pd_le));
}

giopMessage& giopMessage::string(const std::string& s) {
  // The length counts the NUL: "ping" is written as 5, four characters and a zero.
  ulong(static_cast<std::uint32_t>(s.size() + 1));
  octets(Bytes(s.begin(), s.end()));
  return octet(0);
}

// The byte order of numbers and of the size field stays that of the constructor, whatever flag
// octet b carries.
giopMessage& giopMessage::headerBlock(const Bytes& b) {
  pd_head = b;
  return *this;
}

Bytes giopMessage::bytes(std::optional<std::uint32_t> sizeField) const {
  return cat({pd_head, ulongIn(sizeField ? *sizeField : static_cast<std::uint32_t>(pd_body.size()), pd_le), pd_body});
}

giopMessage replyTo(std::uint32_t requestId, std::uint32_t status, bool littleEndian) {
  giopMessage m(1, littleEndian);
  m.ulong(0).ulong(requestId).ulong(status);
  return m;
}

giopMessage locateReplyTo(std::uint32_t requestId, std::uint32_t status, bool littleEndian) {
  giopMessage m(4, littleEndian);
  m.ulong(requestId).ulong(status);
  return m;
}

scriptedPeer::scriptedPeer(int fd, std::chrono::milliseconds ioBound) : pd_fd(fd), pd_bound(ioBound) {}

// Destroying a std::thread that is still joinable would terminate the process.
scriptedPeer::~scriptedPeer() {
  if (pd_thread.joinable()) finish();
}

scriptedPeer& scriptedPeer::expect(const Bytes& octets) {
  pd_steps.push_back({Step::Expect, octets});
  return *this;
}

scriptedPeer& scriptedPeer::expectMessage() {
  pd_steps.push_back({Step::Message, {}});
  return *this;
}

scriptedPeer& scriptedPeer::send(const Bytes& octets) {
  pd_steps.push_back({Step::Send, octets});
  return *this;
}

scriptedPeer& scriptedPeer::expectClose() {
  pd_steps.push_back({Step::Close, {}});
  return *this;
}

scriptedPeer& scriptedPeer::hangUp() {
  pd_steps.push_back({Step::HangUp, {}});
  return *this;
}

void scriptedPeer::start() { pd_thread = std::thread([this] { run(); }); }

// Every step of the thread is bounded by pd_bound, so the join is too.
bool scriptedPeer::finish() {
  // The test allows a second call, and a call without start(), which returns false because
  // pd_finished is still unset.
  if (pd_thread.joinable()) pd_thread.join();
  std::lock_guard<std::mutex> g(pd_m);
  return pd_finished && pd_failure.empty();
}

std::string scriptedPeer::failure() const {
  std::lock_guard<std::mutex> g(pd_m);
  return pd_failure;
}

std::vector<Bytes> scriptedPeer::messages() const {
  std::lock_guard<std::mutex> g(pd_m);
  return pd_messages;
}

void scriptedPeer::fail(const std::string& why) {
  {
    std::lock_guard<std::mutex> g(pd_m);
    // The first reason is kept, so a later error cannot hide the cause.
    if (pd_failure.empty()) pd_failure = why;
  }
  ::shutdown(pd_fd, SHUT_RDWR);
}

bool scriptedPeer::readExactly(std::uint8_t* p, std::size_t n, bool eofIsOk) {
  // One deadline covers the whole read, so octets trickling in do not extend it. With n at 0 the
  // socket is not touched and the result is true, as for a message without a body.
  const auto deadline = std::chrono::steady_clock::now() + pd_bound;
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fail("timed out reading");
      return false;
    }
    pollfd pfd{pd_fd, POLLIN, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A poll that ran out of time goes back to the deadline test, which reports it.
    if (r <= 0) continue;
    // MSG_DONTWAIT keeps the bound even if the readiness poll reported is gone by now; recv would
    // otherwise block.
    const ssize_t k = ::recv(pd_fd, p, n, MSG_DONTWAIT);
    if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (k <= 0) {
      if (!eofIsOk) fail("connection closed while reading");
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool scriptedPeer::writeAll(const Bytes& b) {
  const auto deadline = std::chrono::steady_clock::now() + pd_bound;
  std::size_t done = 0;
  while (done < b.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fail("timed out writing");
      return false;
    }
    pollfd pfd{pd_fd, POLLOUT, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a SIGPIPE
    // that would end the test process.
    const ssize_t k = ::send(pd_fd, b.data() + done, b.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (k <= 0) {
      fail("connection closed while writing");
      return false;
    }
    done += static_cast<std::size_t>(k);
  }
  return true;
}

void scriptedPeer::run() {
  int index = 0;
  for (const Step& s : pd_steps) {
    const std::string at = "step " + std::to_string(index++) + ": ";
    switch (s.kind) {
      case Step::Expect: {
        Bytes got(s.octets.size());
        // The full count is awaited before comparing, so an answer that is too short ends in a
        // timeout or early close, not in a mismatch.
        if (!readExactly(got.data(), got.size())) return;
        if (got != s.octets) {
          // Both vectors have the same length and differ, so this search stops inside them.
          std::size_t i = 0;
          while (got[i] == s.octets[i]) ++i;
          fail(at + "octet " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
               std::to_string(s.octets[i]));
          return;
        }
        break;
      }
      case Step::Message: {
        Bytes m(12);
        if (!readExactly(m.data(), 12)) return;
        if (std::memcmp(m.data(), "GIOP", 4) != 0) {
          fail(at + "no GIOP header");
          return;
        }
        const Bytes field(m.begin() + 8, m.end());
        std::uint32_t size = 0;
        // Octet 6 is the byte order flag. Size 300 arrives as 44 1 0 0 when it is set and as 0 0 1
        // 44 when it is 0; either way i = 0 picks 44 and i = 1 picks 1, giving 44 + 256.
        for (int i = 0; i < 4; ++i) size |= std::uint32_t(field[m[6] ? i : 3 - i]) << (8 * i);
        // The limit of 16 MiB keeps a garbled size field from causing a huge allocation.
        if (size > (1u << 24)) {
          fail(at + "message size out of test range");
          return;
        }
        m.resize(12 + size);
        if (!readExactly(m.data() + 12, size)) return;
        // Locked only after the read, so messages() does not wait on the network.
        std::lock_guard<std::mutex> g(pd_m);
        pd_messages.push_back(std::move(m));
        break;
      }
      case Step::Send:
        if (!writeAll(s.octets)) return;
        break;
      case Step::HangUp:
        ::shutdown(pd_fd, SHUT_RDWR);
        break;
      case Step::Close: {
        std::uint8_t c;
        // False means either that the connection ended or that time ran out. Only the timeout
        // records a failure, hence the check below; failure() locks pd_m itself, so the mutex must
        // not be held here.
        if (readExactly(&c, 1, true)) {
          fail(at + "octets arrived where the connection should close");
          return;
        }
        if (!failure().empty()) return;
        break;
      }
    }
  }
  // Reached only when no step returned early.
  std::lock_guard<std::mutex> g(pd_m);
  pd_finished = true;
}

}  // namespace korvotest
