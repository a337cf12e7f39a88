// A small program for cross-process tests of the adapter, the bootstrap
// service and the configuration: one process, one ORB_init.
//
//   korvo_boot_peer [--boa] [--ns-type TYPEID] [--ns-ior IOR] [--init-twice]
//                   [-ORB... -BOA...]
//
// --init-twice: the first ORB_init must fail (a bad configuration), the
//   second runs without KORVOORB_CONFIG.
// --boa: BOA_init, then impl_is_ready(0, true); prints "READY <port>".
// --ns-type: sets "NameService" to a reference of that type (127.0.0.1:1).
// --ns-ior: sets "NameService" to that stringified reference, whatever its
//   type (a live object of another interface, say).
// Then reads commands from standard input, one a line, answering each with
// one line: "resolve NAME", "list", "agent" (the remote bootstrap agent's
// address), "agentlist" (its "list" over the wire), "factories" (outgoing
// TCP factories); "quit", the end of input, SIGTERM or SIGINT ends it
// (impl_shutdown first) with exit status 0.
// Exit status 2: ORB_init failed; 3: BOA_init failed.
//
// It also carries a stand-in proxy for naming contexts, so that references
// of that type are recognised as the naming stubs would.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "frame/initial_references.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/ior.h"
#include "korvoORB/object_table.h"
#include "korvoORB/stop_on_signal.h"
#include "transport/endpoint.h"
#include "transport/rope_iterator.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"
#include "transport/tcp_socket_outgoing.h"

namespace {

const char* const kContextId = "IDL:omg.org/CosNaming/NamingContext:1.0";

class standInContext : public virtual korvoObject, public virtual CORBA::Object {
 public:
  standInContext(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                 CORBA::Boolean release)
      : korvoObject(kContextId, r, key, keysize, profiles, release) {
    PR_setobj(this);
    korvo::objectIsReady(this);
  }
  void* _widenFromTheMostDerivedIntf(const char* id, CORBA::Boolean cxx) override {
    if (cxx) return nullptr;
    if (!id) return static_cast<CORBA::Object*>(this);
    return std::strcmp(id, kContextId) == 0 ? this : nullptr;
  }
};

class standInContextFactory : public proxyObjectFactory {
 public:
  const char* irRepoId() const override { return kContextId; }
  CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                CORBA::Boolean release) override {
    return korvo::newProxy<standInContext>(r, key, keysize, profiles, release);
  }
  CORBA::Boolean is_a(const char* id) const override { return id && std::strcmp(id, kContextId) == 0; }
};

standInContextFactory theStandInFactory;

void say(const std::string& line) {
  std::cout << line << std::endl;
}

std::string iorOf(const char* typeId, CORBA::UShort port) {
  tcpSocketFactoryType::init();
  tcpSocketEndpoint e("127.0.0.1", port);
  const CORBA::Octet key[] = {'N', 'S', 'K', 'E', 'Y'};
  IOP::TaggedProfileList profiles(1);
  profiles.length(1);
  tcpSocketFactoryType::singleton()->encodeProfile(&e, key, sizeof key, profiles[0]);
  CORBA::String_var text(IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>(typeId), &profiles));
  return text.in();
}

std::string joined(const CORBA::ORB::ObjectIdList& names) {
  std::string s;
  for (CORBA::ULong i = 0; i < names.length(); ++i) {
    if (i) s += ",";
    s += names[i].in();
  }
  return s;
}

std::string agentAddress() {
  CORBA_InitialReferences_var agent(korvoInitialReferences::singleton().remoteAgent());
  if (CORBA::is_nil(agent)) return "AGENT none";
  IOP::TaggedProfileList* profiles = agent->PR_getobj()->iopProfiles();
  if (!profiles || profiles->length() == 0) return "AGENT noprofile";
  Endpoint* e = nullptr;
  CORBA::Octet* key = nullptr;
  std::size_t keysize = 0;
  if (!tcpSocketFactoryType::singleton()->decodeProfile((*profiles)[0], e, key, keysize)) return "AGENT notcp";
  std::unique_ptr<Endpoint> endpoint(e);
  std::unique_ptr<CORBA::Octet[]> k(key);
  const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(e);
  return "AGENT " + std::string(tcp->host()) + " " + std::to_string(tcp->port()) + " " +
         std::string(reinterpret_cast<char*>(key), keysize);
}

int outgoingTcpFactories() {
  int n = 0;
  ropeFactory_iterator next(outgoingRopeFactories);
  while (ropeFactory* f = next())
    if (dynamic_cast<tcpSocketMToutgoingFactory*>(f)) ++n;
  return n;
}

std::string resolve(CORBA::ORB_ptr orb, const std::string& name) {
  try {
    CORBA::Object_var obj(orb->resolve_initial_references(name.c_str()));
    return std::string("OK ") + obj->PR_getobj()->NP_IRRepositoryId();
  } catch (const CORBA::ORB::InvalidName&) {
    return "INVALIDNAME";
  } catch (const CORBA::SystemException& e) {
    return std::string("EXC ") + e.NP_RepositoryId();
  }
}

// Lines of standard input, read with poll so that a signal's wake-up on
// another descriptor ends the wait: a blocking read would hold the main
// thread past the signal.
class inputLines {
 public:
  explicit inputLines(int wakeFd) : pd_wake(wakeFd) {}

  // False at the end of input (after a last line without its newline), on
  // a read error, or once the wake descriptor is readable.
  bool next(std::string& line) {
    for (;;) {
      const std::size_t nl = pd_buffer.find('\n');
      if (nl != std::string::npos) {
        line = pd_buffer.substr(0, nl);
        pd_buffer.erase(0, nl + 1);
        return true;
      }
      if (pd_eof) {
        if (pd_buffer.empty()) return false;
        line.swap(pd_buffer);
        pd_buffer.clear();
        return true;
      }
      pollfd fds[2] = {{0, POLLIN, 0}, {pd_wake, POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents) return false;
      char chunk[4096];
      const ssize_t got = ::read(0, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        pd_eof = true;
      } else {
        pd_buffer.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }

 private:
  int pd_wake;
  std::string pd_buffer;
  bool pd_eof = false;
};

}  // namespace

int main(int argc, char** argv) {
  korvoORB::stopOnSignal stop;
  bool boa = false, initTwice = false;
  const char* nsType = nullptr;
  const char* nsIor = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--boa") == 0) boa = true;
    if (std::strcmp(argv[i], "--init-twice") == 0) initTwice = true;
    if (std::strcmp(argv[i], "--ns-type") == 0 && i + 1 < argc) nsType = argv[i + 1];
    if (std::strcmp(argv[i], "--ns-ior") == 0 && i + 1 < argc) nsIor = argv[i + 1];
  }

  CORBA::ORB_ptr orb = nullptr;
  try {
    if (initTwice) {
      try {
        CORBA::ORB_init(argc, argv, "korvoORB2");
        say("FIRST_SUCCEEDED");
        return 4;
      } catch (const CORBA::INITIALIZE&) {
        say("FIRST_FAILED");
      }
      ::unsetenv("KORVOORB_CONFIG");
    }
    orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  } catch (const CORBA::INITIALIZE&) {
    say("INIT_FAILED");
    return 2;
  }

  CORBA::BOA_ptr theBoa = nullptr;
  if (boa) {
    try {
      theBoa = orb->BOA_init(argc, argv, "korvoORB2_BOA");
    } catch (const CORBA::INITIALIZE&) {
      say("BOA_FAILED");
      return 3;
    }
  }
  if (nsType) {
    CORBA::Object_var ns(orb->string_to_object(iorOf(nsType, 1).c_str()));
    _korvo_set_NameService(ns);
  }
  if (nsIor) {
    CORBA::Object_var ns(orb->string_to_object(nsIor));
    _korvo_set_NameService(ns);
  }
  if (theBoa) {
    theBoa->impl_is_ready(nullptr, 1);
    say("READY " + std::to_string(korvoORB::listeningPort()));
  }

  // A signal wakes the command loop through this pipe. Both ends stay open
  // to the end of the process: the waiting thread may write until then.
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    std::perror("korvo_boot_peer: pipe2");
    return 1;
  }
  const int wakeWrite = wake[1];
  stop.start([wakeWrite] {
    const char byte = 's';
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
  });

  inputLines input(wake[0]);
  std::string line;
  while (input.next(line)) {
    if (line == "quit") break;
    if (line.rfind("resolve ", 0) == 0) {
      say(resolve(orb, line.substr(8)));
    } else if (line == "list") {
      CORBA::ORB::ObjectIdList_var names(orb->list_initial_services());
      say("LIST " + joined(names));
    } else if (line == "agent") {
      say(agentAddress());
    } else if (line == "agentlist") {
      try {
        CORBA_InitialReferences_var agent(korvoInitialReferences::singleton().remoteAgent());
        CORBA_InitialReferences::ObjIdList_var names(agent->list());
        say("AGENTLIST " + joined(names));
      } catch (const CORBA::SystemException& e) {
        say(std::string("EXC ") + e.NP_RepositoryId());
      }
    } else if (line == "factories") {
      say("FACTORIES " + std::to_string(outgoingTcpFactories()));
    } else {
      say("UNKNOWN " + line);
    }
  }
  if (theBoa) theBoa->impl_shutdown();
  return 0;
}
