// Initialises the ORB of an installed runtime with a few options and checks
// that they were taken out of the argument vector, with the runtime's
// korvoORB::stopOnSignal made first. Given the reference of a naming
// server's root context, it also asks that server for a name that is not
// bound and expects NotFound. Built with the CMake package, it also calls an
// object through stubs generated from greeter.idl.
#include <korvoORB/CORBA.h>
#include <korvoORB/cos_naming.h>
#include <korvoORB/stop_on_signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#ifdef CONSUMER_WITH_IDL
#include "greeter.h"

namespace {

class Greeter_i : public Consumer::_sk_Greeter {
 public:
  char* greet(const char* name) override {
    if (!*name) throw Consumer::Refused("no name");
    return CORBA::string_dup(("hello " + std::string(name)).c_str());
  }
};

// A local call through the interface and its user exception.
bool greets(CORBA::ORB_ptr orb) {
  char prog[] = "consumer";
  char* argv[] = {prog, nullptr};
  int argc = 1;
  CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");
  Greeter_i* servant = new Greeter_i;
  boa->obj_is_ready(servant);
  Consumer::Greeter_var greeter = servant->_this();
  CORBA::String_var text = greeter->greet("you");
  if (std::strcmp(text.in(), "hello you") != 0) return false;
  try {
    CORBA::String_var none = greeter->greet("");
  } catch (const Consumer::Refused& e) {
    return std::strcmp(e.why.in(), "no name") == 0;
  }
  return false;
}

}  // namespace
#endif

namespace {

int askForAbsentName(CORBA::ORB_ptr orb, const char* ior) {
  CORBA::Object_var obj = orb->string_to_object(ior);
  CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj);
  if (CORBA::is_nil(root)) {
    std::fprintf(stderr, "consumer: the reference is not a naming context\n");
    return 1;
  }
  CosNaming::Name name;
  name.length(1);
  name[0].id = CORBA::string_dup("consumer_absent");
  name[0].kind = CORBA::string_dup("");
  try {
    CORBA::Object_var found = root->resolve(name);
  } catch (const CosNaming::NamingContext::NotFound&) {
    std::printf("consumer: naming server answered NotFound\n");
    return 0;
  }
  std::fprintf(stderr, "consumer: an unbound name was resolved\n");
  return 1;
}

}  // namespace

int main(int programArgc, char** programArgv) {
  // The installed runtime's signal helper, made first as a server makes it.
  korvoORB::stopOnSignal stop;
  char prog[] = "consumer";
  char trace[] = "-ORBtraceLevel";
  char level[] = "0";
  char file[] = "input.txt";
  char* argv[] = {prog, trace, level, file, nullptr};
  int argc = 4;
  try {
    CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
    if (CORBA::is_nil(orb) || argc != 2 || std::strcmp(argv[1], "input.txt") != 0 || korvoORB::traceLevel != 0) {
      std::fprintf(stderr, "consumer: unexpected result of CORBA::ORB_init\n");
      return 1;
    }
    if (programArgc > 1 && askForAbsentName(orb, programArgv[1]) != 0) return 1;
#ifdef CONSUMER_WITH_IDL
    if (!greets(orb)) {
      std::fprintf(stderr, "consumer: the generated stubs did not answer as expected\n");
      return 1;
    }
#endif
  } catch (const CORBA::SystemException& e) {
    std::fprintf(stderr, "consumer: system exception %s\n", e.NP_RepositoryId());
    return 1;
  }
  std::printf("consumer: %s ok\n", _korvoORB_2_6);
  return 0;
}
