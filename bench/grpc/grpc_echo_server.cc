// grpc_echo_server: the gRPC peer's synchronous unary echo server on
// 127.0.0.1 at an ephemeral port (written to --port-file, aside and renamed).
// The message "\x01quit" ends it after the reply, printing its heap
// allocation count (bench malloc shim preloaded); it also ends after
// --lifetime seconds.
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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
  grpc::Status EchoItems(grpc::ServerContext*, const benchecho::ItemList* in, benchecho::ItemList* out) override {
    *out = *in;
    return grpc::Status::OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bench::ServerArgs args = bench::parseServerArgs(argc, argv, "--port-file");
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
  bench::publishAddress(args.addressFile, std::to_string(port));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(args.lifetime);
  while (!quitAsked && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (quitAsked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("SERVER system=grpc heap_allocations=%lld\n", allocsAtQuit.load());
  }
  std::fflush(stdout);
  std::_Exit(0);
}
