// ice_echo_server: the ZeroC Ice peer's Echo server (C++11 mapping) on
// 127.0.0.1 at an ephemeral port; the stringified proxy goes to --proxy-file
// (aside and renamed). The server thread pool may grow to 64 threads, one
// per client connection of the largest run. The message "\x01quit" ends it
// after the reply, printing its heap allocation count (bench malloc shim
// preloaded); it also ends after --lifetime seconds.
#include <Ice/Ice.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "BenchEcho.h"
#include "harness/load_harness.h"

namespace {

std::atomic<bool> quitAsked{false};
std::atomic<long long> allocsAtQuit{-1};

class EchoI : public BenchEcho::Echo {
 public:
  std::string echoString(std::string mesg, const Ice::Current&) override {
    if (!mesg.empty() && mesg[0] == '\x01' && mesg == "\x01quit") {
      allocsAtQuit = bench::heapAllocations();
      quitAsked = true;
    }
    return mesg;
  }
  BenchEcho::ItemSeq echoItems(BenchEcho::ItemSeq items, const Ice::Current&) override { return items; }
};

}  // namespace

int main(int argc, char** argv) {
  const bench::ServerArgs args = bench::parseServerArgs(argc, argv, "--proxy-file");
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  init.properties->setProperty("Ice.MessageSizeMax", "8192");
  init.properties->setProperty("Ice.ThreadPool.Server.Size", "8");
  init.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "64");
  Ice::CommunicatorHolder ich(init);
  auto adapter = ich->createObjectAdapterWithEndpoints("Bench", "tcp -h 127.0.0.1 -p 0");
  auto prx = adapter->add(std::make_shared<EchoI>(), Ice::stringToIdentity("echo"));
  adapter->activate();
  const std::string text = ich->proxyToString(prx);
  bench::publishAddress(args.addressFile, text);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(args.lifetime);
  while (!quitAsked && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (quitAsked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("SERVER system=ice heap_allocations=%lld\n", allocsAtQuit.load());
  }
  std::fflush(stdout);
  std::_Exit(0);
}
