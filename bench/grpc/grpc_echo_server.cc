// grpc_echo_server: the gRPC peer's synchronous unary echo server on
// 127.0.0.1 at an ephemeral port (written to --port-file, aside and renamed).
// The message "\x01quit" ends it after the reply, printing its heap
// allocation count (bench malloc shim preloaded); it also ends after
// --lifetime seconds.
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench_echo.grpc.pb.h"
#include "harness/load_harness.h"

namespace {

std::atomic<bool> quitAsked{false};
std::atomic<long long> allocsAtQuit{-1};

class EchoImpl final : public benchecho::Echo::Service {
  grpc::Status EchoString(grpc::ServerContext*, const benchecho::EchoMessage* in,
                          benchecho::EchoMessage* out) override {
    if (!in->mesg().empty() && in->mesg()[0] == '\x01' && in->mesg() == "\x01quit") {
      allocsAtQuit = bench::heapAllocations();
      quitAsked = true;
    }
    out->set_mesg(in->mesg());
    return grpc::Status::OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string portFile;
  long lifetime = 900;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port-file") == 0) portFile = argv[i + 1];
    else if (std::strcmp(argv[i], "--lifetime") == 0) lifetime = std::strtol(argv[i + 1], nullptr, 10);
  }
  if (portFile.empty() || lifetime <= 0) {
    std::fprintf(stderr, "usage: %s --port-file PATH [--lifetime SECONDS]\n", argv[0]);
    return 2;
  }
  EchoImpl service;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.SetMaxReceiveMessageSize(8 << 20);
  builder.SetMaxSendMessageSize(8 << 20);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "grpc_echo_server: cannot listen\n");
    return 2;
  }
  const std::string tmp = portFile + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f || std::fprintf(f, "%d\n", port) < 0 || std::fclose(f) != 0 || std::rename(tmp.c_str(), portFile.c_str()) != 0) {
    std::fprintf(stderr, "cannot write %s\n", portFile.c_str());
    return 2;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  while (!quitAsked && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (quitAsked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("SERVER system=grpc heap_allocations=%lld\n", allocsAtQuit.load());
  }
  std::fflush(stdout);
  std::_Exit(0);
}
