// korvo_bench_client: the load driver (harness/load_harness.h) calling
// Echo::echoString on the object whose stringified reference is in the file
// named by --target. Each client thread narrows its own reference; they share
// the runtime's rope to the server, which opens at most
// korvoORB::maxTcpConnectionPerServer connections, so --conn-per-thread
// raises that tunable to the thread count. --sizes prints the GIOP request
// and reply sizes of one call, for the raw TCP ping-pong to copy.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "echo/echo.h"
#include "harness/load_harness.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/invocation.h"
#include "korvoORB/object_key.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"

namespace {

const char kOperation[] = "echoString";

class KorvoCaller : public bench::Caller {
 public:
  KorvoCaller(CORBA::ORB_ptr orb, const std::string& ior, const std::string& payload) : pd_payload(payload) {
    CORBA::Object_var obj = orb->string_to_object(ior.c_str());
    pd_echo = Echo::_narrow(obj);
    if (CORBA::is_nil(pd_echo)) throw std::runtime_error("the reference is not an Echo");
  }

  // One call with the control message that ends the benchmark server.
  void quitServer() { CORBA::String_var r = pd_echo->echoString("\x01quit"); }

  void call() override {
    CORBA::String_var r;
    try {
      r = pd_echo->echoString(pd_payload.c_str());
    } catch (const CORBA::SystemException& e) {
      throw std::runtime_error(std::string("echoString raised ") + e.NP_RepositoryId());
    }
    const char* s = r.in();
    if (std::strlen(s) != pd_payload.size() || std::memcmp(s, pd_payload.data(), pd_payload.size()) != 0)
      throw std::runtime_error("echoString answered a different string");
  }

 private:
  const std::string pd_payload;
  Echo_var pd_echo;
};

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  const bench::Options opts = bench::parseOptions(argc, argv);

  if (opts.sizesOnly) {
    const std::string payload = bench::makePayload(opts.size);
    const CORBA::ULong req =
        korvo::stringArgSize(GIOP_C::RequestHeaderSize(korvoObjectKey::size, sizeof(kOperation)),
                             korvo::cdr_string_length(payload.c_str()));
    const CORBA::ULong rep = korvo::stringArgSize(GIOP_S::ReplyHeaderSize(), korvo::cdr_string_length(payload.c_str()));
    std::printf("SIZES size=%zu req_bytes=%lu rep_bytes=%lu\n", opts.size, static_cast<unsigned long>(req),
                static_cast<unsigned long>(rep));
    return 0;
  }
  if (opts.connPerThread)
    korvoORB::maxTcpConnectionPerServer =
        std::max<CORBA::ULong>(korvoORB::maxTcpConnectionPerServer, static_cast<CORBA::ULong>(opts.threads));
  const std::string ior = bench::readSmallFile(opts.target);
  if (opts.quit) {
    KorvoCaller quit(orb, ior, std::string());
    quit.quitServer();
    return 0;
  }
  return bench::runLoad("korvo", opts, [&](int, const std::string& payload) {
    return std::make_unique<KorvoCaller>(orb, ior, payload);
  });
}
