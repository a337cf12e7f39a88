// A small Echo server for the cross-process tests, standing in for the object
// adapter's start-up: the runtime pieces a server needs, a root object manager
// over one tcpSocketMTincomingFactory listening on 127.0.0.1, and one Echo_i
// made ready. It prints the object's stringified reference as one line on
// standard output and serves until SIGTERM or SIGINT (tests usually kill it).
//
//   echo_test_server [--port N] [--key HEX24] [--forward-port P]
//                    [--permanent 0|1] [--giop-version 1.x]
//                    [--scan-period S] [--max-message N]
//
//   --port N          listen on port N (default: a port the system chooses)
//   --key HEX24       give the object this 12-octet key (24 hex digits), so
//                     that a restarted server answers to the same reference
//   --forward-port P  install a loader hook that forwards every request for
//                     an unknown key to the same key at 127.0.0.1:P, writing
//                     the line "forward" to standard output each time;
//                     keys of other lengths are forwarded the same way
//   --permanent 1     such forwards are permanent (LOCATION_FORWARD_PERM
//                     to GIOP 1.2 clients)
//   --giop-version V  the GIOP version spoken as a client and published in
//                     references, as -ORBgiopMaxVersion sets it
//   --scan-period S   close incoming connections idle for S to 2*S seconds
//   --max-message N   accept GIOP messages of up to N octets
//
// A message beginning with "hold:" is answered only after 60 seconds; the
// line "holding" goes to standard output when it arrives, so a test knows
// the server is in the middle of that request.
//
// Exit status 2 for a bad command line, 1 for a failure to start.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "echo/echo.h"
#include "giop/principal.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/ior.h"
#include "korvoORB/loader.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/scavenger.h"
#include "korvoORB/stop_on_signal.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/adapter_wiring.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"
#include "transport/tcp_socket_incoming.h"
#include "transport/tcp_socket_outgoing.h"

namespace {

class Echo_i : public _sk_Echo {
 public:
  Echo_i() = default;
  explicit Echo_i(const korvoObjectKey& k) : _sk_Echo(k) {}
  char* echoString(const char* mesg) override {
    if (std::strncmp(mesg, "hold:", 5) == 0) {
      static const char line[] = "holding\n";
      [[maybe_unused]] const ssize_t written = ::write(1, line, sizeof(line) - 1);
      std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    return CORBA::string_dup(mesg);
  }
};

class serverManager : public korvoObjectManager {
 public:
  serverManager() { pd_list.insert(&incoming); }
  ropeFactoryList* incomingFactories() override { return &pd_list; }
  Rope* loopBackRope() override { return pd_loopBack; }
  void loopBack(Rope* r) { pd_loopBack = r; }

  tcpSocketMTincomingFactory incoming{&korvotest::serveObjectTable, korvotest::giopFarewell};

 private:
  ropeFactoryList pd_list;
  Rope_var pd_loopBack;
};

CORBA::UShort forwardPort = 0;

CORBA::Object* forwardKey(const CORBA::Octet* key, CORBA::ULong length) {
  tcpSocketEndpoint e("127.0.0.1", forwardPort);
  auto* profiles = new IOP::TaggedProfileList;
  profiles->length(1);
  tcpSocketFactoryType::singleton()->encodeProfile(&e, key, length, (*profiles)[0], korvoORB::giopMaxMinor);
  korvoObject* core = korvo::createObjRef(Echo_IntfRepoID, nullptr, profiles, 1);
  static const char line[] = "forward\n";
  // One write per line: lines of concurrent workers never interleave.
  [[maybe_unused]] const ssize_t written = ::write(1, line, sizeof(line) - 1);
  return static_cast<CORBA::Object*>(core->_widenFromTheMostDerivedIntf(nullptr));
}

CORBA::Object* forwardUnknownKey(const korvoObjectKey& key) { return forwardKey(key.octets(), korvoObjectKey::size); }

bool parsePort(const char* s, CORBA::UShort& port) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (!*s || *end || v > 65535) return false;
  port = static_cast<CORBA::UShort>(v);
  return true;
}

bool parseCount(const char* s, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (!*s || *end || v > max) return false;
  out = v;
  return true;
}

bool parseKey(const char* s, korvoObjectKey& key) {
  if (std::strlen(s) != 2 * korvoObjectKey::size) return false;
  CORBA::Octet* o = key.octets();
  for (CORBA::ULong i = 0; i < korvoObjectKey::size; ++i) {
    const char pair[3] = {s[2 * i], s[2 * i + 1], 0};
    char* end = nullptr;
    const unsigned long v = std::strtoul(pair, &end, 16);
    if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    o[i] = static_cast<CORBA::Octet>(v);
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: echo_test_server [--port N] [--key HEX24] [--forward-port P] [--permanent 0|1] "
               "[--giop-version 1.x] [--scan-period S] [--max-message N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CORBA::UShort port = 0;
  korvoObjectKey key{};
  bool haveKey = false;
  unsigned long scanPeriod = 0;
  unsigned long maxMessage = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    if (a == "--port") {
      if (!parsePort(v, port)) return usage();
    } else if (a == "--key") {
      if (!parseKey(v, key)) return usage();
      haveKey = true;
    } else if (a == "--forward-port") {
      if (!parsePort(v, forwardPort) || forwardPort == 0) return usage();
    } else if (a == "--permanent") {
      if (std::strcmp(v, "0") != 0 && std::strcmp(v, "1") != 0) return usage();
      korvoORB::loader::setPermanent(v[0] == '1');
    } else if (a == "--giop-version") {
      if (std::strlen(v) != 3 || v[0] != '1' || v[1] != '.' || v[2] < '0' || v[2] > '2') return usage();
      korvoORB::giopMaxMinor = static_cast<CORBA::Octet>(v[2] - '0');
    } else if (a == "--scan-period") {
      if (!parseCount(v, 3600, scanPeriod) || scanPeriod == 0) return usage();
    } else if (a == "--max-message") {
      if (!parseCount(v, 0x7fffffffUL, maxMessage) || maxMessage < 1024) return usage();
    } else {
      return usage();
    }
  }

  // Before the runtime starts a thread: the signals then reach stop.wait()
  // below only.
  korvoORB::stopOnSignal stop;
  ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);

  if (maxMessage) korvoORB::MaxMessageSize(static_cast<unsigned int>(maxMessage));

  serverManager* manager = nullptr;
  Echo_i* servant = nullptr;
  try {
    korvoObject::globalInit();
    tcpSocketFactoryType::init();
    korvo::setDefaultPrincipal();
    auto* outgoing = new tcpSocketMToutgoingFactory;
    outgoingRopeFactories.insert(outgoing);

    manager = new serverManager;
    korvoObjectManager::setRoot(manager);
    tcpSocketEndpoint e("127.0.0.1", port);
    manager->incoming.instantiateIncoming(&e, 1);
    manager->loopBack(outgoing->outgoingRopeTo(&e));

    servant = haveKey ? new Echo_i(key) : new Echo_i;
    korvo::objectIsReady(servant);
    if (forwardPort) {
      korvoORB::loader::set(forwardUnknownKey);
      korvoORB::loader::setAnyKey(forwardKey);
    }

    Echo_var ref(servant->_this());
    CORBA::String_var ior(korvo::objectToString(ref->PR_getobj()));
    std::printf("%s\n", ior.in());
    std::fflush(stdout);

    manager->incoming.startIncoming();
    if (scanPeriod)
      korvoORB::idleConnectionScanPeriod(korvoORB::idleConnIncoming, static_cast<CORBA::ULong>(scanPeriod));
  } catch (const CORBA::SystemException& ex) {
    std::fprintf(stderr, "echo_test_server: start-up failed: %s (minor %lu)\n", ex.NP_RepositoryId(),
                 static_cast<unsigned long>(ex.minor()));
    return 1;
  }

  stop.wait();

  korvoORB::loader::set(nullptr);
  korvoORB::loader::setAnyKey(nullptr);
  manager->incoming.stopIncoming();
  manager->incoming.removeIncoming();
  korvo::disposeObject(servant);
  return 0;
}
