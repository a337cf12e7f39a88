#include "support/tcp_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace korvotest {

tcpRelay::tcpRelay(CORBA::UShort serverPort) : pd_serverPort(serverPort) {
  pd_thread = std::thread([this] { run(); });
}

tcpRelay::~tcpRelay() {
  pd_stop = true;
  pd_thread.join();
}

std::vector<std::uint8_t> tcpRelay::clientMessageTypes() {
  std::lock_guard<std::mutex> g(pd_m);
  return pd_types;
}

std::vector<tcpRelay::segment> tcpRelay::segments() {
  std::lock_guard<std::mutex> g(pd_m);
  return pd_segments;
}

std::vector<std::vector<std::uint8_t>> splitGiopMessages(const std::vector<std::uint8_t>& stream) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t at = 0;
  while (stream.size() - at >= 12) {
    const bool le = stream[at + 6] & 1;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= std::uint32_t(stream[at + 8 + (le ? i : 3 - i)]) << (8 * i);
    const std::size_t end = at + 12 + std::size_t(size);
    if (end > stream.size()) break;
    out.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(end));
    at = end;
  }
  if (at < stream.size()) out.emplace_back(stream.begin() + static_cast<long>(at), stream.end());
  return out;
}

std::vector<std::vector<std::uint8_t>> tcpRelay::messages(int connection, bool fromClient) {
  std::vector<std::uint8_t> all;
  for (const segment& s : segments())
    if (s.connection == connection && s.fromClient == fromClient) all.insert(all.end(), s.octets.begin(), s.octets.end());
  return splitGiopMessages(all);
}

// Reads need not match message boundaries: one may end inside a message or hold several, so octets
// gather in l.pending and whole messages are cut from its front.
void tcpRelay::record(link& l, const std::uint8_t* p, std::size_t n) {
  {
    std::lock_guard<std::mutex> g(pd_m);
    pd_segments.push_back({l.index, true, std::vector<std::uint8_t>(p, p + n)});
  }
  l.pending.insert(l.pending.end(), p, p + n);
  while (l.pending.size() >= 12) {
    const bool le = l.pending[6] & 1;
    std::uint32_t size = 0;
    // Bit 0 of octet 6 gives the byte order of the size in octets 8 to 11, which excludes the
    // 12-octet header. Big-endian 00 00 01 02 takes 2 from octet 11 and 1 << 8 from octet 10: 258,
    // a message of 270 octets.
    for (int i = 0; i < 4; ++i) size |= std::uint32_t(l.pending[8 + (le ? i : 3 - i)]) << (8 * i);
    if (l.pending.size() < 12 + std::size_t(size)) break;
    {
      std::lock_guard<std::mutex> g(pd_m);
      pd_types.push_back(l.pending[7]);
    }
    l.pending.erase(l.pending.begin(), l.pending.begin() + 12 + size);
  }
}

namespace {

// Passes n octets on to fd, waiting for room in bounded polls: a peer that
// stops reading must not keep the relay from stopping (stop is checked
// between polls), and one that reads nothing for 10 s ends its link.
bool sendAll(int fd, const std::uint8_t* p, std::size_t n, const std::atomic<bool>& stop) {
  int idle = 0;
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stop || ++idle > 200) return false;
      pollfd w{fd, POLLOUT, 0};
      ::poll(&w, 1, 50);
      continue;
    }
    if (k <= 0) return false;
    idle = 0;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

}  // namespace

void tcpRelay::run() {
  std::vector<link> links;
  while (!pd_stop) {
    std::vector<pollfd> fds;
    fds.push_back({pd_listener.fd(), POLLIN, 0});
    for (const link& l : links) {
      fds.push_back({l.client, POLLIN, 0});
      fds.push_back({l.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    const std::size_t polled = links.size();
    if (fds[0].revents & POLLIN) {
      const int c = pd_listener.acceptOne(std::chrono::milliseconds(0));
      if (c >= 0) {
        try {
          links.push_back({pd_accepted.load(), c, connectPlain(pd_serverPort), {}});
          ++pd_accepted;
        } catch (const std::exception&) {
          ::close(c);
        }
      }
    }
    std::vector<link> kept;
    for (std::size_t i = 0; i < links.size(); ++i) {
      link& l = links[i];
      if (i >= polled) {
        // Accepted in this round: polled from the next one on.
        kept.push_back(std::move(l));
        continue;
      }
      bool alive = true;
      std::uint8_t buf[65536];
      if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t k = ::recv(l.client, buf, sizeof(buf), MSG_DONTWAIT);
        if (k > 0) {
          record(l, buf, static_cast<std::size_t>(k));
          alive = sendAll(l.server, buf, static_cast<std::size_t>(k), pd_stop);
        } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
          alive = false;
        }
      }
      if (alive && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t k = ::recv(l.server, buf, sizeof(buf), MSG_DONTWAIT);
        if (k > 0) {
          {
            std::lock_guard<std::mutex> g(pd_m);
            pd_segments.push_back({l.index, false, std::vector<std::uint8_t>(buf, buf + k)});
          }
          alive = sendAll(l.client, buf, static_cast<std::size_t>(k), pd_stop);
        } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
          alive = false;
        }
      }
      if (alive) {
        kept.push_back(std::move(l));
      } else {
        ::close(l.client);
        ::close(l.server);
      }
    }
    links.swap(kept);
  }
  for (const link& l : links) {
    ::close(l.client);
    ::close(l.server);
  }
}

}  // namespace korvotest
