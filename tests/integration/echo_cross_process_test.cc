// The Echo interface across two processes: echo_test_server serves one Echo
// object in a child process and prints its stringified reference; this
// process turns the text back into a proxy and invokes it. Covered: strings
// of every length, the empty and null string, a 1 MiB string, narrowing to
// the right and the wrong interface (an anonymous reference asks the remote
// object), nil objects, the built-in operations answered by the remote
// object, and the existence check by LocateRequest before the first request
// only, watched through a relay.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"
#include "support/child_process.h"
#include "support/ior_address.h"
#include "support/object_fixtures.h"
#include "support/scripted_server.h"
#include "support/tcp_relay.h"

namespace {

using korvotest::childProcess;
using korvotest::iorAddress;

std::string lengthString(std::size_t n) {
  std::string s(n, 'x');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

CORBA::Object_ptr fromString(const std::string& ior) {
  korvoObject* core = korvo::stringToObject(ior.c_str());
  if (!core) return CORBA::Object::_nil();
  return static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr));
}

class EchoCrossProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    server = std::make_unique<childProcess>(korvotest::binPath("echo_test_server"), std::vector<std::string>{});
    ASSERT_GT(server->pid(), 0);
    auto line = server->line(std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value()) << "the server printed no reference";
    ior = *line;
    ASSERT_EQ(0u, ior.rfind("IOR:", 0)) << ior;
    address = korvotest::decodeIor(ior);
  }
  // The child is killed by its pid when the holder goes.
  void TearDown() override { server.reset(); }

  Echo_ptr echo() {
    CORBA::Object_var obj(fromString(ior));
    return Echo::_narrow(obj);
  }

  std::unique_ptr<childProcess> server;
  std::string ior;
  iorAddress address;
};

TEST_F(EchoCrossProcess, TheReferenceNamesAnEchoOnTheLoopbackHost) {
  EXPECT_EQ("IDL:Echo:1.0", address.typeId);
  EXPECT_EQ("127.0.0.1", address.host);
  EXPECT_NE(0, address.port);
  EXPECT_EQ(12u, address.key.size());
  CORBA::Object_var obj(fromString(ior));
  ASSERT_FALSE(CORBA::is_nil(obj));
  EXPECT_TRUE(obj->PR_getobj()->is_proxy());
}

TEST_F(EchoCrossProcess, StringsOfEveryLengthTheEmptyAndTheNullString) {
  Echo_var e(echo());
  ASSERT_FALSE(CORBA::is_nil(e));
  for (std::size_t n = 0; n <= 40; ++n) {
    CORBA::String_var r(e->echoString(lengthString(n).c_str()));
    EXPECT_EQ(lengthString(n), std::string(r.in())) << n;
  }
  CORBA::String_var fromNull(e->echoString(nullptr));
  EXPECT_STREQ("", fromNull.in());
}

TEST_F(EchoCrossProcess, OneMebibyteString) {
  std::string big(1u << 20, 'M');
  big[999999] = 'z';
  Echo_var e(echo());
  CORBA::String_var r(e->echoString(big.c_str()));
  ASSERT_EQ(big.size(), std::strlen(r.in()));
  EXPECT_EQ(big, std::string(r.in()));
}

TEST_F(EchoCrossProcess, NarrowingToTheRightAndTheWrongInterface) {
  CORBA::Object_var obj(fromString(ior));
  Echo_var e(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(e));
  EXPECT_TRUE(CORBA::is_nil(korvotest::Test::_narrow(obj)));

  // A reference whose type this process does not know becomes an anonymous
  // proxy; narrowing asks the remote object.
  iorAddress a = address;
  a.typeId = "IDL:Anonymous:1.0";
  CORBA::Object_var anon(fromString(korvotest::encodeIor(a)));
  ASSERT_FALSE(CORBA::is_nil(anon));
  EXPECT_TRUE(CORBA::is_nil(korvotest::Test::_narrow(anon)));
  Echo_var narrowed(Echo::_narrow(anon));
  ASSERT_FALSE(CORBA::is_nil(narrowed));
  CORBA::String_var r(narrowed->echoString("narrowed"));
  EXPECT_STREQ("narrowed", r.in());
}

TEST_F(EchoCrossProcess, NilObjectsRaiseBadOperation) {
  CORBA::String_var nilText(korvo::objectToString(nullptr));
  CORBA::Object_var nilObj(fromString(nilText.in()));
  EXPECT_TRUE(CORBA::is_nil(nilObj));
  Echo_var e(Echo::_narrow(nilObj));
  ASSERT_TRUE(CORBA::is_nil(e));
  try {
    CORBA::String_var r(e->echoString("x"));
    FAIL() << "no exception";
  } catch (const CORBA::BAD_OPERATION& ex) {
    EXPECT_EQ(0u, ex.minor());
    EXPECT_EQ(CORBA::COMPLETED_NO, ex.completed());
  }
}

TEST_F(EchoCrossProcess, BuiltInOperationsOfTheRemoteObject) {
  iorAddress a = address;
  a.typeId = "IDL:Anonymous:1.0";
  CORBA::Object_var anon(fromString(korvotest::encodeIor(a)));
  EXPECT_TRUE(anon->_is_a("IDL:Echo:1.0"));
  EXPECT_TRUE(anon->_is_a("IDL:omg.org/CORBA/Object:1.0"));
  EXPECT_FALSE(anon->_is_a("IDL:Test:1.0"));
  EXPECT_FALSE(anon->_non_existent());

  Echo_var e(echo());
  EXPECT_FALSE(e->_non_existent());

  iorAddress gone = address;
  gone.key.assign(12, 0xEE);
  CORBA::Object_var unknown(fromString(korvotest::encodeIor(gone)));
  EXPECT_TRUE(unknown->_non_existent());
}

TEST_F(EchoCrossProcess, ExistenceIsCheckedByLocateRequestBeforeTheFirstRequestOnly) {
  korvotest::tcpRelay relay(address.port);
  iorAddress viaRelay = address;
  viaRelay.port = relay.port();
  CORBA::Object_var obj(fromString(korvotest::encodeIor(viaRelay)));
  Echo_var e(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(e));
  EXPECT_FALSE(e->PR_getobj()->flags() & korvoObject::flagExistent);
  for (const char* m : {"first", "second"}) {
    CORBA::String_var r(e->echoString(m));
    EXPECT_STREQ(m, r.in());
  }
  EXPECT_TRUE(e->PR_getobj()->flags() & korvoObject::flagExistent);
  const std::vector<std::uint8_t> expected = {GIOP::LocateRequest, GIOP::Request, GIOP::Request};
  EXPECT_EQ(expected, relay.clientMessageTypes());
  EXPECT_EQ(1, relay.accepted());

  // An unknown key is refused by the check, before any request is sent, and
  // checked again at the next attempt.
  iorAddress gone = viaRelay;
  gone.key.assign(12, 0xEE);
  CORBA::Object_var unknown(fromString(korvotest::encodeIor(gone)));
  Echo_var ue(Echo::_narrow(unknown));
  for (int i = 0; i < 2; ++i) {
    try {
      CORBA::String_var r(ue->echoString("x"));
      FAIL() << "no exception";
    } catch (const CORBA::OBJECT_NOT_EXIST& ex) {
      EXPECT_EQ(CORBA::COMPLETED_NO, ex.completed());
    }
  }
  const std::vector<std::uint8_t> all = {GIOP::LocateRequest, GIOP::Request,       GIOP::Request,
                                         GIOP::LocateRequest, GIOP::LocateRequest};
  EXPECT_EQ(all, relay.clientMessageTypes());
}

TEST_F(EchoCrossProcess, ServerStopsOnSigterm) {
  Echo_var e(echo());
  CORBA::String_var r(e->echoString("before"));
  server->signal(SIGTERM);
  auto status = server->wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value()) << "the server did not stop";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(0, WEXITSTATUS(*status));
}

}  // namespace
