// The lifespan of POA references across server processes (the server is
// echo_lifespan_server): started first on a port the system chooses, killed
// with SIGKILL and started again on the port it got, the server gives the
// same reference for the PERSISTENT POA's object, and the reference taken
// from the first process reaches the object in the second, through the
// existence check and through a plain request; the TRANSIENT POA's
// reference of the dead process gets OBJECT_NOT_EXIST from the new one, whose
// own reference for the same POA name and id differs. A PERSISTENT POA's
// system ids differ from run to run, however soon the second run starts: the
// reference of an object activated under a system id in the first process
// gets OBJECT_NOT_EXIST from the second rather than reaching the object that
// process activated the same way. Both ways of fixing the
// endpoint: -ORBListenEndpoints, and -BOAiiop_port with the basic adapter
// made first.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"
#include "support/child_process.h"
#include "support/ior_address.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using korvotest::childProcess;

struct lifespanServer {
  std::unique_ptr<childProcess> child;
  std::string persistentIor;
  std::string transientIor;
  std::string systemIdIor;
};

// Starts echo_lifespan_server with args and reads its three references
// (10 s bound each); empty ones when it printed none.
lifespanServer start(const std::vector<std::string>& args) {
  lifespanServer s;
  s.child = std::make_unique<childProcess>(korvotest::binPath("echo_lifespan_server"), args);
  if (s.child->pid() <= 0) return s;
  for (std::string* ior : {&s.persistentIor, &s.transientIor, &s.systemIdIor}) {
    auto line = s.child->line(10s);
    if (!line || line->rfind("IOR:", 0) != 0) return s;
    *ior = *line;
  }
  return s;
}

// A proxy of its own for the reference's first profile.
Echo_ptr echoFrom(const std::string& ior) {
  CORBA::Object_var obj = korvotest::proxyFor(korvotest::decodeIor(ior));
  return Echo::_narrow(obj);
}

// What a call answered: the text, or the system exception's name.
std::string callOnce(Echo_ptr e, const char* text) {
  try {
    CORBA::String_var r(e->echoString(text));
    return r.in();
  } catch (const CORBA::SystemException& ex) {
    return ex.NP_RepositoryId();
  }
}

struct restartCase {
  const char* name;
  std::vector<std::string> first;  // the first start, on a port the system chooses
  // The options of the second start; the port it got is appended to the
  // last one.
  std::vector<std::string> again;
};

void PrintTo(const restartCase& c, std::ostream* os) { *os << c.name; }

class PoaLifespan : public ::testing::TestWithParam<restartCase> {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }
};

TEST_P(PoaLifespan, PersistentSurvivesKillAndRestartTransientDoesNot) {
  const restartCase& c = GetParam();
  lifespanServer first = start(c.first);
  ASSERT_FALSE(first.systemIdIor.empty()) << first.child->transcript();
  const CORBA::UShort port = korvotest::decodeIor(first.persistentIor).port;
  ASSERT_NE(0, port);
  EXPECT_EQ(port, korvotest::decodeIor(first.transientIor).port);

  // The existence check runs with the first call of each proxy: one proxy
  // is used before the restart and again after it, one only after it.
  Echo_var kept(echoFrom(first.persistentIor));
  Echo_var passing(echoFrom(first.transientIor));
  ASSERT_FALSE(CORBA::is_nil(kept));
  ASSERT_FALSE(CORBA::is_nil(passing));
  EXPECT_EQ("before", callOnce(kept, "before"));
  EXPECT_EQ("before", callOnce(passing, "before"));

  first.child->kill();
  std::vector<std::string> again = c.again;
  again.back() += std::to_string(port);
  lifespanServer second = start(again);
  ASSERT_FALSE(second.systemIdIor.empty()) << "the server could not start again on its port:\n"
                                            << second.child->transcript();
  EXPECT_EQ(first.persistentIor, second.persistentIor);
  EXPECT_NE(first.transientIor, second.transientIor);
  EXPECT_NE(first.systemIdIor, second.systemIdIor);

  EXPECT_EQ("after", callOnce(kept, "after"));
  Echo_var keptFresh(echoFrom(first.persistentIor));
  EXPECT_EQ("fresh", callOnce(keptFresh, "fresh"));
  // The existence check of a fresh proxy, and a request that skips it.
  Echo_var passingFresh(echoFrom(first.transientIor));
  EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST", callOnce(passingFresh, "after"));
  passing->PR_getobj()->noExistentCheck();
  EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST", callOnce(passing, "after"));
  // The new process's own transient reference works.
  Echo_var passingNow(echoFrom(second.transientIor));
  EXPECT_EQ("now", callOnce(passingNow, "now"));

  Echo_var numberedOld(echoFrom(first.systemIdIor));
  EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST", callOnce(numberedOld, "old id"));
  Echo_var numberedNow(echoFrom(second.systemIdIor));
  EXPECT_EQ("new id", callOnce(numberedNow, "new id"));
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, PoaLifespan,
    ::testing::Values(restartCase{"ListenEndpoints",
                                  {"-ORBListenEndpoints", "iiop://127.0.0.1:0"},
                                  {"-ORBListenEndpoints", "iiop://127.0.0.1:"}},
                      restartCase{"BOAiiopPort", {"--boa"}, {"--boa", "-BOAiiop_port", ""}}),
    [](const ::testing::TestParamInfo<restartCase>& i) { return std::string(i.param.name); });

}  // namespace
