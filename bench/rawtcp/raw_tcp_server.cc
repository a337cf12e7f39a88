// raw_tcp_server: the raw TCP ping-pong server. Listens on 127.0.0.1 at an
// ephemeral port (written to --port-file, aside and renamed), runs one
// detached thread per accepted connection with TCP_NODELAY, and answers each
// request frame with a reply frame of the size the request asks for, its
// body a copy of the request body (as an echo copies its argument). A QUIT
// frame makes the server print its heap allocation count (with the bench
// malloc shim preloaded) and end; it also ends after --lifetime seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness/load_harness.h"
#include "rawtcp/raw_frame.h"

namespace {

std::atomic<bool> quitAsked{false};
std::atomic<long long> allocsAtQuit{-1};

void serve(int fd) {
  std::vector<char> in, out;
  rawtcp::Header h{};
  while (rawtcp::recvAll(fd, &h, sizeof h)) {
    if (h.bodySize > rawtcp::kMaxFrame || h.replySize > rawtcp::kMaxFrame || h.replySize < sizeof h) break;
    if (in.size() < h.bodySize) in.resize(h.bodySize);
    if (!rawtcp::recvAll(fd, in.data(), h.bodySize)) break;
    if (std::memcmp(h.tag, "QUIT", 4) == 0) {
      allocsAtQuit = bench::heapAllocations();
      quitAsked = true;
    }
    const std::size_t body = h.replySize - sizeof h;
    if (out.size() < h.replySize) out.resize(h.replySize);
    rawtcp::Header r{{'P', 'O', 'N', 'G'}, h.replySize, static_cast<std::uint32_t>(body)};
    std::memcpy(out.data(), &r, sizeof r);
    std::memcpy(out.data() + sizeof r, in.data(), std::min<std::size_t>(body, h.bodySize));
    if (!rawtcp::sendAll(fd, out.data(), h.replySize)) break;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::ServerArgs args = bench::parseServerArgs(argc, argv, "--port-file");
  const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 256) != 0 ||
      ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("raw_tcp_server: listen");
    return 2;
  }
  bench::publishAddress(args.addressFile, std::to_string(ntohs(a.sin_port)));
  std::thread([ls] {
    const int on = 1;
    for (;;) {
      const int fd = ::accept(ls, nullptr, nullptr);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread(serve, fd).detach();
    }
  }).detach();

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(args.lifetime);
  while (!quitAsked && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (quitAsked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("SERVER system=rawtcp heap_allocations=%lld\n", allocsAtQuit.load());
  }
  std::fflush(stdout);
  std::_Exit(0);
}
