// ice_echo_client: the load driver (harness/load_harness.h) making twoway
// echoString calls through ZeroC Ice (C++11 mapping). By default the client
// threads share one proxy and so one connection; --conn-per-thread gives
// each thread a proxy with its own connection id, hence its own connection.
// --target names the file holding the stringified proxy. --structs calls
// echoItems with a sequence of structs {int, double, string} instead (--items
// of them, 1,000 unless given).
#include <Ice/Ice.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "BenchEcho.h"
#include "harness/load_harness.h"

namespace {

class IceCaller : public bench::Caller {
 public:
  IceCaller(std::shared_ptr<BenchEcho::EchoPrx> prx, const std::string& payload)
      : pd_prx(std::move(prx)), pd_payload(payload) {}

  void call() override {
    if (pd_prx->echoString(pd_payload) != pd_payload) throw std::runtime_error("echoString answered a different string");
  }

 private:
  std::shared_ptr<BenchEcho::EchoPrx> pd_prx;
  const std::string pd_payload;
};

class IceStructCaller : public bench::Caller {
 public:
  IceStructCaller(std::shared_ptr<BenchEcho::EchoPrx> prx, int items) : pd_prx(std::move(prx)) {
    pd_sent.resize(static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i) pd_sent[i] = BenchEcho::Item{i, i * 0.5, "item-" + std::to_string(i)};
  }

  void call() override {
    const BenchEcho::ItemSeq r = pd_prx->echoItems(pd_sent);
    if (r.size() != pd_sent.size()) throw std::runtime_error("echoItems answered a different length");
    for (std::size_t i = 0; i < r.size(); ++i)
      if (r[i].id != pd_sent[i].id || r[i].weight != pd_sent[i].weight || r[i].label != pd_sent[i].label)
        throw std::runtime_error("echoItems answered a different item");
  }

 private:
  std::shared_ptr<BenchEcho::EchoPrx> pd_prx;
  BenchEcho::ItemSeq pd_sent;
};

}  // namespace

int main(int argc, char** argv) {
  const bench::Options opts = bench::parseOptions(argc, argv);
  const std::string text = bench::readSmallFile(opts.target);
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  init.properties->setProperty("Ice.MessageSizeMax", "8192");
  Ice::CommunicatorHolder ich(init);
  auto base = Ice::checkedCast<BenchEcho::EchoPrx>(ich->stringToProxy(text));
  if (!base) {
    std::fprintf(stderr, "ice_echo_client: not an Echo proxy\n");
    return 2;
  }
  if (opts.quit) {
    base->echoString("\x01quit");
    return 0;
  }
  const int rc = bench::runLoad("ice", opts, [&](int index, const std::string& payload) {
    auto prx = base;
    if (opts.connPerThread) prx = base->ice_connectionId("t" + std::to_string(index));
    prx->ice_ping();
    if (opts.structsArg) return std::unique_ptr<bench::Caller>(std::make_unique<IceStructCaller>(prx, opts.items));
    return std::unique_ptr<bench::Caller>(std::make_unique<IceCaller>(prx, payload));
  });
  std::fflush(stdout);
  // Leave without tearing the communicator down: its destruction is not measured.
  std::_Exit(rc);
}
