// korvo_ids_client: calls Echo::echoString once on each of --count distinct
// object ids, "obj-N" for N from --first on, of the POA whose reference with
// the empty id is in the file named by --target (korvo_ids_server). Each id
// gets its own reference: the profile of the target with the id appended to
// its key, the existence check skipped, released after its one call. The
// answer must be the id. --threads client threads share the ids (one
// connection each). Prints
//
//   RESULT system=korvo ids=COUNT first=FIRST threads=T seconds=S calls_per_s=R
//
// --quit makes one call that ends the server instead.
//
//   korvo_ids_client --target FILE [--first N] [--count N] [--threads T] [--quit]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "echo/echo.h"
#include "harness/load_harness.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/tunables.h"
#include "transport/endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: korvo_ids_client --target FILE [--first N] [--count N] [--threads T] [--quit]\n");
  std::exit(2);
}

long number(const char* s, long max) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < 0 || v > max) usage();
  return v;
}

// The target's address and key, from its first profile.
struct target {
  std::unique_ptr<Endpoint> address;
  std::string key;
};

target decodeTarget(CORBA::Object_ptr obj) {
  const IOP::TaggedProfileList* profiles = obj->PR_getobj()->iopProfiles();
  if (!profiles || profiles->length() == 0) throw std::runtime_error("the reference has no profile");
  Endpoint* addr = nullptr;
  CORBA::Octet* key = nullptr;
  std::size_t size = 0;
  if (!tcpSocketFactoryType::singleton()->decodeProfile((*profiles)[0], addr, key, size))
    throw std::runtime_error("the reference has no TCP profile");
  target t;
  t.address.reset(addr);
  t.key.assign(reinterpret_cast<const char*>(key), size);
  delete[] key;
  return t;
}

// A reference to the object id under the target's POA.
Echo_ptr echoFor(const target& t, const std::string& id) {
  const std::string key = t.key + id;
  auto* profiles = new IOP::TaggedProfileList;
  profiles->length(1);
  tcpSocketFactoryType::singleton()->encodeProfile(t.address.get(), reinterpret_cast<const CORBA::Octet*>(key.data()),
                                                   key.size(), (*profiles)[0]);
  korvoObject* core = korvo::createObjRef(Echo_IntfRepoID, Echo_IntfRepoID, profiles, 1);
  core->noExistentCheck();
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  return Echo::_narrow(obj);
}

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  std::string targetFile;
  long first = 0, count = 10000, threads = 4;
  bool quit = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quit") {
      quit = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const char* v = argv[++i];
    if (a == "--target") {
      targetFile = v;
    } else if (a == "--first") {
      first = number(v, 1000000000L);
    } else if (a == "--count") {
      count = number(v, 1000000000L);
    } else if (a == "--threads") {
      threads = std::max(1L, number(v, 256));
    } else {
      usage();
    }
  }
  if (targetFile.empty()) usage();
  try {
    CORBA::Object_var obj = orb->string_to_object(bench::readSmallFile(targetFile).c_str());
    const target t = decodeTarget(obj.in());
    if (quit) {
      Echo_var e = echoFor(t, "quit");
      CORBA::String_var r = e->echoString("\x01quit");
      return 0;
    }
    korvoORB::maxTcpConnectionPerServer =
        std::max<CORBA::ULong>(korvoORB::maxTcpConnectionPerServer, static_cast<CORBA::ULong>(threads));
    std::atomic<long> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (long w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] {
        for (long n = first + w; n < first + count; n += threads) {
          const std::string id = "obj-" + std::to_string(n);
          try {
            Echo_var e = echoFor(t, id);
            CORBA::String_var r = e->echoString("id");
            if (id != r.in()) ++failures;
          } catch (const CORBA::Exception&) {
            ++failures;
          }
        }
      });
    }
    for (std::thread& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failures.load()) {
      std::fprintf(stderr, "korvo_ids_client: %ld of %ld calls failed or answered another id\n", failures.load(),
                   count);
      return 1;
    }
    std::printf("RESULT system=korvo ids=%ld first=%ld threads=%ld seconds=%.3f calls_per_s=%.1f\n", count, first,
                threads, seconds, seconds > 0 ? count / seconds : 0.0);
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "korvo_ids_client: %s\n", e._name());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvo_ids_client: %s\n", e.what());
    return 1;
  }
  return 0;
}
