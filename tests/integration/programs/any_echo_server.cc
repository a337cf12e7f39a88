// any_echo_server: serves one AnyEcho object (tests/interop/any_echo.idl)
// until SIGTERM or SIGINT and prints its stringified reference as one line
// on standard output. echoAny and echoAfterLong send back the Any they
// received, push keeps it and pull answers with the last one pushed (a
// tk_null Any before the first push).
#include <memory>
#include <mutex>

#include "any_echo.h"
#include "korvoORB/CORBA.h"
#include "support/serve_until_signal.h"

namespace {

class AnyEcho_i : public _sk_AnyEcho {
 public:
  CORBA::Any* echoAny(const CORBA::Any& a) override { return new CORBA::Any(a); }
  CORBA::Long echoAfterLong(CORBA::Long l, const CORBA::Any& a, CORBA::Any*& r) override {
    r = new CORBA::Any(a);
    return l;
  }
  void push(const CORBA::Any& data) override {
    std::lock_guard<std::mutex> g(pd_m);
    pd_last = data;
  }
  CORBA::Any* pull() override {
    std::lock_guard<std::mutex> g(pd_m);
    return new CORBA::Any(pd_last);
  }

 private:
  std::mutex pd_m;
  CORBA::Any pd_last;
};

}  // namespace

int main(int argc, char** argv) { return korvotest::serveUntilSignal<AnyEcho_i>(argc, argv); }
