// A client process for the naming service's fault tests: binds COUNT
// distinct names in the root context of the stringified reference, one
// after the other, each to a reference of its own.
//
//   naming_bind_loop ROOT_IOR CLIENT COUNT [--retry N] [-ORB...]
//
// The I-th name is "cCLIENT_I" of kind "bind"; its object is an Echo at
// 127.0.0.1:1 whose object key is the name's id. Before each bind it prints
// "binding ID IOR", and "bound ID" once the bind returned, each line flushed
// at once, so that a reader killed or outlived by the server knows every
// bind that was answered and the one in flight. At the first failure it
// prints "failed at ID: WHY" (a system exception's repository id and
// completion status, or the user exception) and exits 1; "done COUNT" and status
// 0 when every bind returned; status 2 for a bad command line.
//
// With --retry N the loop makes every retry itself (the runtime's own
// retries of TRANSIENT are off, so that each failure is seen): a bind that
// fails with a system exception is tried again, up to N times, after
// "retrying ID: WHY". When an earlier attempt ended
// COMPLETED_MAYBE, AlreadyBound on a later one means that attempt did bind
// the name (no other client binds it): "landed ID" stands for "bound ID".
// AlreadyBound when every earlier attempt ended COMPLETED_NO is a failure:
// a change refused as not made was made.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/ior.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

// An Echo reference at 127.0.0.1:1 with key as its object key.
std::string referenceFor(const std::string& key) {
  tcpSocketEndpoint e("127.0.0.1", 1);
  IOP::TaggedProfileList profiles(1);
  profiles.length(1);
  tcpSocketFactoryType::singleton()->encodeProfile(&e, reinterpret_cast<const CORBA::Octet*>(key.data()),
                                                   key.size(), profiles[0]);
  CORBA::String_var text(IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>("IDL:Echo:1.0"), &profiles));
  return text.in();
}

bool parseCount(const char* s, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(s, &end, 10);
  return *s && !*end;
}

int usage() {
  std::fprintf(stderr, "usage: naming_bind_loop ROOT_IOR CLIENT COUNT [--retry N]\n");
  return 2;
}

CORBA::Boolean noRetry(void*, CORBA::ULong, const CORBA::TRANSIENT&) { return 0; }

std::string why(const CORBA::SystemException& ex) {
  return std::string(ex.NP_RepositoryId()) + " completed " + std::to_string(static_cast<int>(ex.completed()));
}

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  unsigned long client = 0, count = 0, retries = 0;
  if (argc == 6 && std::string(argv[4]) == "--retry") {
    if (!parseCount(argv[5], retries)) return usage();
  } else if (argc != 4) {
    return usage();
  }
  if (!parseCount(argv[2], client) || !parseCount(argv[3], count)) return usage();
  tcpSocketFactoryType::init();
  if (argc == 6) korvoORB::installTransientExceptionHandler(nullptr, noRetry);

  std::string id;
  try {
    CORBA::Object_var obj = orb->string_to_object(argv[1]);
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj);
    if (CORBA::is_nil(root)) {
      std::printf("failed at start: not a naming context\n");
      return 1;
    }
    for (unsigned long i = 0; i < count; ++i) {
      id = "c" + std::to_string(client) + "_" + std::to_string(i);
      const std::string ref = referenceFor(id);
      std::printf("binding %s %s\n", id.c_str(), ref.c_str());
      std::fflush(stdout);
      CORBA::Object_var target = orb->string_to_object(ref.c_str());
      CosNaming::Name name;
      name.length(1);
      name[0].id = id.c_str();
      name[0].kind = "bind";
      bool mayHaveLanded = false;
      for (unsigned long attempt = 0;; ++attempt) {
        try {
          root->bind(name, target);
          std::printf("bound %s\n", id.c_str());
          break;
        } catch (const CosNaming::NamingContext::AlreadyBound&) {
          if (!mayHaveLanded) throw;
          std::printf("landed %s\n", id.c_str());
          break;
        } catch (const CORBA::SystemException& ex) {
          if (attempt >= retries) throw;
          if (ex.completed() != CORBA::COMPLETED_NO) mayHaveLanded = true;
          std::printf("retrying %s: %s\n", id.c_str(), why(ex).c_str());
          std::fflush(stdout);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
      std::fflush(stdout);
    }
  } catch (const CORBA::SystemException& ex) {
    std::printf("failed at %s: %s\n", id.empty() ? "start" : id.c_str(), why(ex).c_str());
    return 1;
  } catch (const CosNaming::NamingContext::AlreadyBound&) {
    std::printf("failed at %s: AlreadyBound\n", id.c_str());
    return 1;
  } catch (const CORBA::UserException&) {
    std::printf("failed at %s: a user exception\n", id.c_str());
    return 1;
  }
  std::printf("done %lu\n", count);
  return 0;
}
