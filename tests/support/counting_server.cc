/*
 * Serves GIOP over loopback sockets: an accepting thread hands each connection to a thread of its
 * own, which reads whole messages, answers LocateRequests itself and passes Requests to the answer
 * function. Threads never block long in a read, because they poll in short slices and then look at
 * the shared stop flag and generation number. Going down advances the generation, which ends the
 * connections opened before it, and swaps the listening socket for a bound one on the same port.
 */
#include "support/counting_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/scripted_peer.h"

namespace korvotest {

namespace {

// Also sets the pause in down(), which must outlast one poll slice of the accepting thread.
constexpr int kWakeMs = 50;
constexpr std::uint32_t kMaxBody = 1u << 20;

// Reads n octets into p; false on close, error or once stop() says so.
bool readAll(int fd, std::uint8_t* p, std::size_t n, const std::function<bool()>& stop) {
  while (n > 0) {
    if (stop()) return false;
    pollfd q{fd, POLLIN, 0};
    const int r = ::poll(&q, 1, kWakeMs);
    if (r < 0 && errno != EINTR) return false;
    // A timeout or an interrupted poll goes back to the stop check; nothing has been read.
    if (r <= 0) continue;
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool sendAll(int fd, const Bytes& b) {
  std::size_t done = 0;
  while (done < b.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process.
    const ssize_t k = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    done += static_cast<std::size_t>(k);
  }
  return true;
}

// A CDR reader over one message, alignment counted from the message start.
struct reader {
  const Bytes& m;
  bool le;
  std::size_t at = 12;
  bool ok = true;

  std::uint32_t ulong() {
    // Rounds up to a multiple of 4: at 13 becomes 16, and 16 stays 16.
    at = (at + 3) & ~std::size_t(3);
    if (at + 4 > m.size()) {
      ok = false;
      return 0;
    }
    const std::uint8_t* p = m.data() + at;
    at += 4;
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
              : std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
  }
  void skip(std::size_t n) {
    if (at + n > m.size()) ok = false;
    // Once a read has failed, at is put at the end of the message and ok stays false, so callers
    // may chain reads and test ok once.
    at = ok ? at + n : m.size();
  }
  std::string string() {
    const std::uint32_t n = ulong();
    // The length counts the terminating null, so "hi" arrives as 3 and gives 2 characters; a
    // length of 0 is malformed.
    if (!ok || n == 0 || at + n > m.size()) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(m.data() + at), n - 1);
    at += n;
    return s;
  }
};

}  // namespace

int countingServer::bindSocket(CORBA::UShort port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // SO_REUSEADDR is set before bind so that down() can bind the same port again although
  // connections of the old socket may linger.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot bind a socket on 127.0.0.1");
  }
  return fd;
}

countingServer::countingServer(Answer answer, bool startUp) : pd_answer(std::move(answer)) {
  pd_fd = bindSocket(0);
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  ::getsockname(pd_fd, reinterpret_cast<sockaddr*>(&a), &len);
  pd_port = ntohs(a.sin_port);
  if (startUp) up();
  // Started last, since the loop uses the socket and the flags set above.
  pd_accepter = std::thread([this] { acceptLoop(); });
}

countingServer::~countingServer() {
  pd_stop = true;
  // The accepting thread is joined first: it alone adds to pd_handlers, so the vector no longer
  // changes while the handlers are joined.
  if (pd_accepter.joinable()) pd_accepter.join();
  for (auto& t : pd_handlers) t.join();
  ::close(pd_fd);
}

void countingServer::up() {
  if (pd_listening) return;
  if (::listen(pd_fd, 16) != 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  pd_listening = true;
}

void countingServer::down() {
  if (!pd_listening) return;
  pd_listening = false;
  // Each serve() compares this with the value it started with and leaves its loop on a difference.
  ++pd_generation;
  // A socket cannot stop listening: it is replaced by a bound one on the
  // same port, once the accepting thread has left its wait on the old one
  // (at most 50 ms).
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kWakeMs));
  ::close(pd_fd.exchange(-1));
  pd_fd = bindSocket(pd_port);
}

std::vector<std::string> countingServer::operations() const {
  std::lock_guard<std::mutex> g(pd_m);
  return pd_operations;
}

void countingServer::acceptLoop() {
  while (!pd_stop) {
    if (!pd_listening) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd p{pd_fd.load(), POLLIN, 0};
    // pd_listening is tested again because down() may have cleared it during the poll.
    if (::poll(&p, 1, kWakeMs) != 1 || !pd_listening) continue;
    const int c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++pd_accepted;
    pd_handlers.emplace_back([this, c] { serve(c); });
  }
}

void countingServer::serve(int fd) {
  const unsigned generation = pd_generation;
  const auto gone = [this, generation] { return pd_stop || pd_generation != generation; };
  for (;;) {
    Bytes m(12);
    if (!readAll(fd, m.data(), 12, gone)) break;
    if (m[0] != 'G' || m[1] != 'I' || m[2] != 'O' || m[3] != 'P') break;
    const bool le = (m[6] & 1) != 0;
    // The size field sits at offset 8 of the 12-octet header, in the byte order given by the
    // lowest bit of octet 6.
    reader head{m, le, 8};
    const std::uint32_t size = head.ulong();
    // Checked before the resize, so a bogus size cannot cause a huge allocation.
    if (size > kMaxBody) break;
    m.resize(12 + size);
    if (size && !readAll(fd, m.data() + 12, size, gone)) break;
    const std::uint8_t type = m[7];
    reader r{m, le};
    if (type == 3) {  // LocateRequest
      ++pd_locates;
      const std::uint32_t id = r.ulong();
      if (!sendAll(fd, locateReplyTo(id, 1, le).bytes())) break;
      continue;
    }
    if (type != 0) break;  // anything but a Request ends the connection
    const std::uint32_t contexts = r.ulong();
    // Testing r.ok ends the loop early when the count is larger than the message can hold.
    for (std::uint32_t i = 0; r.ok && i < contexts; ++i) {
      r.ulong();
      r.skip(r.ulong());
    }
    countedRequest q;
    q.id = r.ulong();
    r.skip(1);  // response expected
    r.skip(r.ulong());  // the key
    q.operation = r.string();
    // A Request whose header cannot be read closes the connection without being counted.
    if (!r.ok) break;
    q.message = m;
    {
      std::lock_guard<std::mutex> g(pd_m);
      // Index and operation are recorded under one lock, so operations()[index] is this Request
      // even with several connections.
      q.index = pd_requests++;
      pd_operations.push_back(q.operation);
    }
    // Called without the lock, so an answer function may call operations() or wait without holding
    // up other connections.
    const countedAnswer a = pd_answer(q);
    if (!a.octets.empty() && !sendAll(fd, a.octets)) break;
    if (a.hangUp) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

countedAnswer echoBack(const countedRequest& q) {
  // Walks the same header fields as serve() to reach the argument, and replies in the request's
  // byte order.
  reader r{q.message, (q.message[6] & 1) != 0};
  const std::uint32_t contexts = r.ulong();
  for (std::uint32_t i = 0; r.ok && i < contexts; ++i) {
    r.ulong();
    r.skip(r.ulong());
  }
  r.ulong();
  r.skip(1);
  r.skip(r.ulong());
  r.string();
  r.skip(r.ulong());  // the principal
  const std::string arg = r.string();
  return {replyTo(q.id, 0, r.le).string(arg).bytes()};
}

}  // namespace korvotest
