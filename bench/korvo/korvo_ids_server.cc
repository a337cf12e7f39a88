// korvo_ids_server: one default servant answering for every object id of
// the POA "ids" (USER_ID, NON_RETAIN, USE_DEFAULT_SERVANT), so that the
// server keeps nothing per id. echoString answers the object id of the call,
// found through PortableServer::Current. The reference with the empty id
// goes to the file named by --ior-file (written aside and renamed); the
// client appends each id to its key. A call whose message is "\x01quit"
// ends the server, which also ends by itself after --lifetime seconds.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "echo/echo.h"
#include "harness/load_harness.h"
#include "korvoORB/CORBA.h"

namespace {

std::mutex quitLock;
std::condition_variable quitCond;
bool quitAsked = false;

class IdEcho_i : public POA_Echo {
 public:
  explicit IdEcho_i(PortableServer::Current_ptr current) : pd_current(PortableServer::Current::_duplicate(current)) {}

  char* echoString(const char* mesg) override {
    if (mesg[0] == '\x01' && std::strcmp(mesg, "\x01quit") == 0) {
      std::lock_guard<std::mutex> lk(quitLock);
      quitAsked = true;
      quitCond.notify_all();
    }
    PortableServer::ObjectId_var id = pd_current->get_object_id();
    CORBA::String_var text = PortableServer::ObjectId_to_string(id.in());
    return text._retn();
  }

 private:
  PortableServer::Current_var pd_current;
};

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  const bench::ServerArgs args = bench::parseServerArgs(argc, argv, "--ior-file");

  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
  obj = orb->resolve_initial_references("POACurrent");
  PortableServer::Current_var current = PortableServer::Current::_narrow(obj.in());
  PortableServer::POAManager_var manager = root->the_POAManager();

  CORBA::PolicyList policies;
  policies.length(4);
  policies[0] = root->create_id_assignment_policy(PortableServer::USER_ID);
  policies[1] = root->create_servant_retention_policy(PortableServer::NON_RETAIN);
  policies[2] = root->create_request_processing_policy(PortableServer::USE_DEFAULT_SERVANT);
  policies[3] = root->create_id_uniqueness_policy(PortableServer::MULTIPLE_ID);
  PortableServer::POA_var poa = root->create_POA("ids", manager.in(), policies);
  for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();

  PortableServer::ServantBase_var servant = new IdEcho_i(current.in());
  poa->set_servant(servant.in());
  PortableServer::ObjectId_var none = PortableServer::string_to_ObjectId("");
  CORBA::Object_var ref = poa->create_reference_with_id(none.in(), Echo_IntfRepoID);
  manager->activate();
  CORBA::String_var ior = orb->object_to_string(ref.in());
  bench::publishAddress(args.addressFile, ior.in());

  std::unique_lock<std::mutex> lk(quitLock);
  const bool asked = quitCond.wait_for(lk, std::chrono::seconds(args.lifetime), [] { return quitAsked; });
  lk.unlock();
  // Let the worker send the reply to the quit call before the process goes.
  if (asked) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::fflush(stdout);
  // The runtime's threads are still running: leave without static destructors.
  std::_Exit(0);
}
