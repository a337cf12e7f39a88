// raw_tcp_client: the load driver (harness/load_harness.h) over plain TCP
// sockets, one connection per client thread with TCP_NODELAY, each call one
// request frame of --req-bytes octets sent in one piece and one reply frame
// of --rep-bytes octets read back: the byte counts of the ORB's echoString
// request and reply. --target names the file holding the server's port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/load_harness.h"
#include "rawtcp/raw_frame.h"

namespace {

class RawCaller : public bench::Caller {
 public:
  RawCaller(unsigned port, const std::string& payload, std::size_t req, std::size_t rep)
      : pd_req(req), pd_rep(rep), pd_payload(payload) {
    pd_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (pd_fd < 0 || ::connect(pd_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (pd_fd >= 0) ::close(pd_fd);
      throw std::runtime_error("cannot connect to the raw TCP server");
    }
    const int one = 1;
    ::setsockopt(pd_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    rawtcp::Header h{{'P', 'I', 'N', 'G'}, static_cast<std::uint32_t>(rep), static_cast<std::uint32_t>(req - sizeof h)};
    pd_out.resize(req);
    std::memcpy(pd_out.data(), &h, sizeof h);
    // The payload sits where the ORB's string argument ends: the tail of the message.
    const std::size_t n = std::min(payload.size(), req - sizeof h);
    std::memcpy(pd_out.data() + req - n, payload.data(), n);
    pd_in.resize(rep);
  }
  ~RawCaller() override { ::close(pd_fd); }
  int fd() const { return pd_fd; }

  void call() override {
    if (!rawtcp::sendAll(pd_fd, pd_out.data(), pd_req) || !rawtcp::recvAll(pd_fd, pd_in.data(), pd_rep))
      throw std::runtime_error("raw TCP exchange failed");
    // The reply body copies the request body: the payload is at the same offset.
    const std::size_t n = std::min(pd_payload.size(), pd_req - sizeof(rawtcp::Header));
    const std::size_t at = pd_req - n;
    if (at + n <= pd_rep && std::memcmp(pd_in.data() + at, pd_payload.data(), n) != 0)
      throw std::runtime_error("raw TCP reply differs");
  }

 private:
  int pd_fd = -1;
  std::size_t pd_req, pd_rep;
  const std::string pd_payload;
  std::vector<char> pd_out, pd_in;
};

}  // namespace

int main(int argc, char** argv) {
  const bench::Options opts = bench::parseOptions(argc, argv);
  const std::size_t req = opts.reqBytes ? opts.reqBytes : opts.size + 12;
  const std::size_t rep = opts.repBytes ? opts.repBytes : opts.size + 12;
  const unsigned port = static_cast<unsigned>(std::stoul(bench::readSmallFile(opts.target)));
  if (opts.quit) {
    // One QUIT frame: ends the server cleanly (instruction and allocation counts).
    RawCaller c(port, std::string(), 12, 12);
    rawtcp::Header h{{'Q', 'U', 'I', 'T'}, 12, 0};
    rawtcp::sendAll(c.fd(), &h, sizeof h);
    rawtcp::recvAll(c.fd(), &h, sizeof h);
    return 0;
  }
  return bench::runLoad("rawtcp", opts, [&](int, const std::string& payload) {
    return std::make_unique<RawCaller>(port, payload, req, rep);
  });
}
