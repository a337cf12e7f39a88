// korvo_bench_server: serves one Echo object for the benchmark clients and
// writes its stringified reference to the file named by --ior-file (written
// aside and renamed, so a reader never sees half of it). A call whose
// message is "\x01quit" makes the server print its heap allocation count
// (when the bench malloc shim is preloaded) and end: that is how the
// instruction and allocation counts get a clean, equal end in every run.
// The server also ends by itself after --lifetime seconds. It serves an
// AnyEcho object as well, whose reference goes to the same file name with
// ".any" appended, and a Bench::StructEcho object (generated stubs), whose
// reference goes to the name with ".structs" appended; both are written
// first, so they are there once the main one is.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "any_echo.h"
#include "echo/echo.h"
#include "harness/load_harness.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/string.h"
#include "struct_echo.h"

namespace {

std::mutex quitLock;
std::condition_variable quitCond;
bool quitAsked = false;
long long allocsAtQuit = -1;

class BenchEcho_i : public virtual _sk_Echo {
 public:
  char* echoString(const char* mesg) override {
    if (mesg[0] == '\x01' && std::strcmp(mesg, "\x01quit") == 0) {
      std::lock_guard<std::mutex> lk(quitLock);
      allocsAtQuit = bench::heapAllocations();
      quitAsked = true;
      quitCond.notify_all();
    }
    return CORBA::string_dup(mesg);
  }
};

class BenchAnyEcho_i : public virtual _sk_AnyEcho {
 public:
  CORBA::Any* echoAny(const CORBA::Any& a) override { return new CORBA::Any(a); }
  CORBA::Long echoAfterLong(CORBA::Long l, const CORBA::Any& a, CORBA::Any*& r) override {
    r = new CORBA::Any(a);
    return l;
  }
  void push(const CORBA::Any&) override {}
  CORBA::Any* pull() override { return new CORBA::Any; }
};

class BenchStructEcho_i : public virtual Bench::_sk_StructEcho {
 public:
  Bench::ItemSeq* echoItems(const Bench::ItemSeq& items) override { return new Bench::ItemSeq(items); }
};

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");
  const bench::ServerArgs args = bench::parseServerArgs(argc, argv, "--ior-file");

  BenchAnyEcho_i* anyServant = new BenchAnyEcho_i();
  boa->obj_is_ready(anyServant);
  {
    AnyEcho_var ref = anyServant->_this();
    CORBA::String_var ior = orb->object_to_string(ref);
    bench::publishAddress(args.addressFile + ".any", ior.in());
  }
  BenchStructEcho_i* structServant = new BenchStructEcho_i();
  boa->obj_is_ready(structServant);
  {
    Bench::StructEcho_var ref = structServant->_this();
    CORBA::String_var ior = orb->object_to_string(ref);
    bench::publishAddress(args.addressFile + ".structs", ior.in());
  }
  BenchEcho_i* servant = new BenchEcho_i();
  boa->obj_is_ready(servant);
  {
    Echo_var ref = servant->_this();
    CORBA::String_var ior = orb->object_to_string(ref);
    bench::publishAddress(args.addressFile, ior.in());
  }
  boa->impl_is_ready(nullptr, 1);

  std::unique_lock<std::mutex> lk(quitLock);
  const bool asked = quitCond.wait_for(lk, std::chrono::seconds(args.lifetime), [] { return quitAsked; });
  lk.unlock();
  if (asked) {
    // Let the worker send the reply to the quit call before the process goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("SERVER system=korvo heap_allocations=%lld\n", allocsAtQuit);
  }
  std::fflush(stdout);
  // The runtime's threads are still running: leave without static destructors.
  std::_Exit(0);
}
