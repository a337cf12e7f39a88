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
#include <cstdlib>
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
};

}  // namespace

int main(int argc, char** argv) {
  std::string proxyFile;
  long lifetime = 900;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--proxy-file") == 0) proxyFile = argv[i + 1];
    else if (std::strcmp(argv[i], "--lifetime") == 0) lifetime = std::strtol(argv[i + 1], nullptr, 10);
  }
  if (proxyFile.empty() || lifetime <= 0) {
    std::fprintf(stderr, "usage: %s --proxy-file PATH [--lifetime SECONDS]\n", argv[0]);
    return 2;
  }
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
  const std::string tmp = proxyFile + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0 || std::rename(tmp.c_str(), proxyFile.c_str()) != 0) {
    std::fprintf(stderr, "cannot write %s\n", proxyFile.c_str());
    return 2;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  while (!quitAsked && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (quitAsked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("SERVER system=ice heap_allocations=%lld\n", allocsAtQuit.load());
  }
  std::fflush(stdout);
  std::_Exit(0);
}
