// grpc_echo_client: the load driver (harness/load_harness.h) making
// synchronous unary EchoString calls. By default the client threads share
// one channel (one HTTP/2 connection); --conn-per-thread gives each thread
// its own channel with a local subchannel pool, hence its own connection.
// --target names the file holding the server's port. --structs calls
// EchoItems with a list of structs {int32, double, string} instead (--items
// of them, 1,000 unless given).
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_echo.grpc.pb.h"
#include "harness/load_harness.h"

namespace {

// Returns a channel only once it is connected, so the first calls do not pay for connection
// set-up. Both limits are 8 << 20 = 8,388,608 bytes, as on the server; gRPC's default receive
// limit is 4 MiB. index matters only when own is true.
std::shared_ptr<grpc::Channel> makeChannel(const std::string& address, int index, bool own) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(8 << 20);
  args.SetMaxSendMessageSize(8 << 20);
  if (own) {
    // Without a local pool, channels to the same address can share a subchannel from gRPC's global
    // pool, and with it one connection.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt("bench.client_thread", index);
  }
  auto ch = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  if (!ch->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10)))
    throw std::runtime_error("cannot connect to the gRPC server");
  return ch;
}

class GrpcCaller : public bench::Caller {
 public:
  GrpcCaller(std::shared_ptr<grpc::Channel> ch, const std::string& payload)
      : pd_stub(benchecho::Echo::NewStub(ch)), pd_payload(payload) {
    pd_request.set_mesg(payload);
  }

  void call() override {
    // A ClientContext serves a single RPC, so each call makes a fresh one, while pd_request is
    // filled once and reused.
    grpc::ClientContext ctx;
    benchecho::EchoMessage reply;
    const grpc::Status s = pd_stub->EchoString(&ctx, pd_request, &reply);
    if (!s.ok()) throw std::runtime_error("EchoString failed: " + s.error_message());
    if (reply.mesg() != pd_payload) throw std::runtime_error("EchoString answered a different string");
  }

  void quit() {
    grpc::ClientContext ctx;
    benchecho::EchoMessage req, reply;
    // The hex escape stops at q, which is no hex digit, so the text is byte 1 followed by quit.
    // makePayload yields only the letters a to z, so a benchmark payload cannot match it.
    req.set_mesg("\x01quit");
    pd_stub->EchoString(&ctx, req, &reply);
  }

 private:
  std::unique_ptr<benchecho::Echo::Stub> pd_stub;
  const std::string pd_payload;
  benchecho::EchoMessage pd_request;
};

// Resends a list built once in the constructor: with 4 items the last has id 3, weight 1.5 and
// label item-3. Halves are exact in a double, so call() can compare weights with !=.
class GrpcStructCaller : public bench::Caller {
 public:
  GrpcStructCaller(std::shared_ptr<grpc::Channel> ch, int items) : pd_stub(benchecho::Echo::NewStub(ch)) {
    for (int i = 0; i < items; ++i) {
      benchecho::Item* item = pd_request.add_items();
      item->set_id(i);
      item->set_weight(i * 0.5);
      item->set_label("item-" + std::to_string(i));
    }
  }

  void call() override {
    grpc::ClientContext ctx;
    benchecho::ItemList reply;
    const grpc::Status s = pd_stub->EchoItems(&ctx, pd_request, &reply);
    if (!s.ok()) throw std::runtime_error("EchoItems failed: " + s.error_message());
    // The lengths must match before the loop, which indexes both lists by the reply's count.
    if (reply.items_size() != pd_request.items_size()) throw std::runtime_error("EchoItems answered a different length");
    for (int i = 0; i < reply.items_size(); ++i) {
      const benchecho::Item& a = reply.items(i);
      const benchecho::Item& b = pd_request.items(i);
      if (a.id() != b.id() || a.weight() != b.weight() || a.label() != b.label())
        throw std::runtime_error("EchoItems answered a different item");
    }
  }

 private:
  std::unique_ptr<benchecho::Echo::Stub> pd_stub;
  benchecho::ItemList pd_request;
};

}  // namespace

int main(int argc, char** argv) {
  const bench::Options opts = bench::parseOptions(argc, argv);
  const std::string address = "127.0.0.1:" + bench::readSmallFile(opts.target);
  if (opts.quit) {
    GrpcCaller(makeChannel(address, 0, false), std::string()).quit();
    return 0;
  }
  std::shared_ptr<grpc::Channel> shared;
  // Connected before any client thread exists; the factory below runs on those threads and only
  // copies this pointer.
  if (!opts.connPerThread) shared = makeChannel(address, 0, false);
  return bench::runLoad("grpc", opts, [&](int index, const std::string& payload) -> std::unique_ptr<bench::Caller> {
    // An exception thrown here is caught by runLoad and reported as this thread's setup error.
    auto ch = opts.connPerThread ? makeChannel(address, index, true) : shared;
    if (opts.structsArg) return std::make_unique<GrpcStructCaller>(ch, opts.items);
    return std::make_unique<GrpcCaller>(ch, payload);
  });
}
