// An Echo server whose POA objects are found otherwise than in the active
// object map. Prints six stringified references, one per line in this
// order, on standard output:
//
//   alpha, beta  two ids of a POA whose default servant answers every id
//   incarnated   an id of a POA whose ServantActivator incarnates it
//   located      an id of a POA whose ServantLocator lends a servant per call
//   lazy         an id of a PERSISTENT POA that exists only once a request
//                names it: the RootPOA's adapter activator makes it then
//   forward      an id the ServantActivator forwards to alpha
//
// then runs the ORB until SIGTERM or SIGINT. Each servant manager call is
// also printed as a line ("incarnate ID", "etherealize ID CLEANUP
// REMAINING", "preinvoke ID OP", "postinvoke ID OP", "unknown_adapter
// NAME"), so that the etherealizations at shutdown show. Every servant
// answers echoString("id") with the object id the request came for (from
// Current), "log" with the manager calls so far joined by "; ",
// "deactivate" by deactivating its object, "raise" with NO_PERMISSION, and
// any other text with the text.
#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "echo/echo.h"
#include "korvoORB/CORBA.h"

namespace {

std::mutex eventsLock;
std::string events;

void event(const std::string& line) {
  std::lock_guard<std::mutex> guard(eventsLock);
  if (!events.empty()) events += "; ";
  events += line;
  std::cout << line << std::endl;
}

std::string idText(const PortableServer::ObjectId& id) {
  CORBA::String_var text = PortableServer::ObjectId_to_string(id);
  return text.in();
}

PortableServer::Current_ptr current() {
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
  CORBA::Object_var obj = orb->resolve_initial_references("POACurrent");
  return PortableServer::Current::_narrow(obj.in());
}

class idEcho : public POA_Echo {
 public:
  char* echoString(const char* mesg) override {
    const std::string m = mesg;
    PortableServer::Current_var now = current();
    PortableServer::ObjectId_var id = now->get_object_id();
    if (m == "id") return CORBA::string_dup(idText(id.in()).c_str());
    if (m == "log") {
      std::lock_guard<std::mutex> guard(eventsLock);
      return CORBA::string_dup(events.c_str());
    }
    if (m == "deactivate") {
      PortableServer::POA_var poa = now->get_POA();
      poa->deactivate_object(id.in());
    }
    if (m == "raise") throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
    return CORBA::string_dup(mesg);
  }
};

class activator : public virtual PortableServer::ServantActivator, public virtual CORBA::LocalObject {
 public:
  PortableServer::Servant incarnate(const PortableServer::ObjectId& oid, PortableServer::POA_ptr) override {
    event("incarnate " + idText(oid));
    if (idText(oid) == "forward") throw PortableServer::ForwardRequest(forwardTo.in());
    return new idEcho;
  }
  void etherealize(const PortableServer::ObjectId& oid, PortableServer::POA_ptr, PortableServer::Servant serv,
                   CORBA::Boolean cleanup_in_progress, CORBA::Boolean remaining_activations) override {
    event("etherealize " + idText(oid) + " " + std::to_string(int(cleanup_in_progress)) + " " +
          std::to_string(int(remaining_activations)));
    serv->_remove_ref();
  }
  CORBA::Object_var forwardTo;
};

class locator : public virtual PortableServer::ServantLocator, public virtual CORBA::LocalObject {
 public:
  PortableServer::Servant preinvoke(const PortableServer::ObjectId& oid, PortableServer::POA_ptr,
                                    const char* operation, Cookie& the_cookie) override {
    event("preinvoke " + idText(oid) + " " + operation);
    the_cookie = &pd_servant;
    return &pd_servant;
  }
  void postinvoke(const PortableServer::ObjectId& oid, PortableServer::POA_ptr, const char* operation,
                  Cookie the_cookie, PortableServer::Servant) override {
    event("postinvoke " + idText(oid) + " " + operation + (the_cookie == &pd_servant ? "" : " (wrong cookie)"));
  }

 private:
  idEcho pd_servant;  // lent to every call, never released
};

PortableServer::POA_ptr childPOA(PortableServer::POA_ptr parent, const char* name, bool persistent,
                                 PortableServer::ServantRetentionPolicyValue retention,
                                 PortableServer::RequestProcessingPolicyValue processing) {
  CORBA::PolicyList policies;
  policies.length(5);
  policies[0] = parent->create_id_assignment_policy(PortableServer::USER_ID);
  policies[1] = parent->create_id_uniqueness_policy(PortableServer::MULTIPLE_ID);
  policies[2] = parent->create_servant_retention_policy(retention);
  policies[3] = parent->create_request_processing_policy(processing);
  policies[4] = parent->create_lifespan_policy(persistent ? PortableServer::PERSISTENT : PortableServer::TRANSIENT);
  PortableServer::POAManager_var manager = parent->the_POAManager();
  return parent->create_POA(name, manager.in(), policies);
}

// Makes "lazy" with a default servant.
class adapterActivator : public virtual PortableServer::AdapterActivator, public virtual CORBA::LocalObject {
 public:
  CORBA::Boolean unknown_adapter(PortableServer::POA_ptr parent, const char* name) override {
    event(std::string("unknown_adapter ") + name);
    if (std::strcmp(name, "lazy") != 0) return 0;
    PortableServer::POA_var poa =
        childPOA(parent, name, true, PortableServer::NON_RETAIN, PortableServer::USE_DEFAULT_SERVANT);
    PortableServer::ServantBase_var servant(new idEcho);
    poa->set_servant(servant.in());
    return 1;
  }
};

CORBA::Object_ptr referenceOf(PortableServer::POA_ptr poa, const char* id) {
  PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(id);
  return poa->create_reference_with_id(oid.in(), Echo_IntfRepoID);
}

void print(CORBA::ORB_ptr orb, CORBA::Object_ptr obj) {
  CORBA::String_var ior = orb->object_to_string(obj);
  std::cout << ior.in() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  // The signal ends run through shutdown, on a thread of its own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  CORBA::Object_var rootObj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var root = PortableServer::POA::_narrow(rootObj.in());
  PortableServer::POAManager_var manager = root->the_POAManager();

  PortableServer::POA_var defaults =
      childPOA(root.in(), "defaults", false, PortableServer::NON_RETAIN, PortableServer::USE_DEFAULT_SERVANT);
  PortableServer::ServantBase_var servant(new idEcho);
  defaults->set_servant(servant.in());
  CORBA::Object_var alpha = referenceOf(defaults.in(), "alpha");
  CORBA::Object_var beta = referenceOf(defaults.in(), "beta");

  PortableServer::POA_var activated =
      childPOA(root.in(), "activated", false, PortableServer::RETAIN, PortableServer::USE_SERVANT_MANAGER);
  PortableServer::ServantActivator_var incarnating(new activator);
  dynamic_cast<activator*>(incarnating.in())->forwardTo = CORBA::Object::_duplicate(alpha.in());
  activated->set_servant_manager(incarnating.in());

  PortableServer::POA_var located =
      childPOA(root.in(), "located", false, PortableServer::NON_RETAIN, PortableServer::USE_SERVANT_MANAGER);
  PortableServer::ServantLocator_var lending(new locator);
  located->set_servant_manager(lending.in());

  // The lazy POA's reference, made while it is there; it goes until a
  // request names it.
  CORBA::Object_var lazyRef;
  {
    PortableServer::POA_var lazy =
        childPOA(root.in(), "lazy", true, PortableServer::NON_RETAIN, PortableServer::USE_DEFAULT_SERVANT);
    lazyRef = referenceOf(lazy.in(), "lazy");
    lazy->destroy(0, 1);
  }
  PortableServer::AdapterActivator_var making(new adapterActivator);
  root->the_activator(making.in());

  manager->activate();
  CORBA::Object_var incarnated = referenceOf(activated.in(), "incarnated");
  CORBA::Object_var locatedRef = referenceOf(located.in(), "located");
  CORBA::Object_var forward = referenceOf(activated.in(), "forward");
  for (CORBA::Object_ptr ref : {alpha.in(), beta.in(), incarnated.in(), locatedRef.in(), lazyRef.in(), forward.in()})
    print(orb.in(), ref);

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    orb->shutdown(0);
  });
  orb->run();
  stopper.join();
  orb->destroy();
  return 0;
}
