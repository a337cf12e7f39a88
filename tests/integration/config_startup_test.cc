// The configuration read by ORB_init's start-up, one fresh korvo_boot_peer
// process per case: a naming-context reference becomes "NameService", a
// reference of another type is refused, ORBInitialHost alone or with
// ORBInitialPort sets the bootstrap agent, a directory is no configuration,
// -ORBInitialHost on the command line wins over the file, and a start-up that
// failed on its configuration and is run again leaves one outgoing factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvoORB/ior.h"
#include "korvoORB/string.h"
#include "support/child_process.h"
#include "support/child_run.h"
#include "support/temp_dir.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

const char* const kContextType = "IDL:omg.org/CosNaming/NamingContext:1.0";

std::string iorText(const char* typeId, CORBA::UShort port) {
  tcpSocketFactoryType::init();
  tcpSocketEndpoint e("127.0.0.1", port);
  const CORBA::Octet key[] = {'c', 't', 'x'};
  IOP::TaggedProfileList profiles(1);
  profiles.length(1);
  tcpSocketFactoryType::singleton()->encodeProfile(&e, key, sizeof key, profiles[0]);
  CORBA::String_var text(IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>(typeId), &profiles));
  return text.in();
}

struct Case {
  const char* what;
  std::string config;                // file contents; "<dir>" names a directory
  std::vector<std::string> args;     // for the peer
  std::string commands;              // its standard input
  int exitCode;
  std::string out;                   // its whole standard output
  std::string errHas;                // part of its standard error ("" = no check)
};

TEST(ConfigStartup, TableOfConfigurations) {
  // Held for the whole test and never listened on: every connection to it
  // is refused, and no other program can take it meanwhile.
  const korvotest::reservedPort held;
  const CORBA::UShort closedPort = held.port();
  const std::string context = iorText(kContextType, 2809);
  const std::string echo = iorText("IDL:Echo:1.0", 2809);
  const std::string closed = std::to_string(closedPort);

  const std::vector<Case> table = {
      {"naming context", "NAMESERVICE " + context + "\n", {}, "resolve NameService\nagent\n", 0,
       std::string("OK ") + kContextType + "\nAGENT none\n", ""},
      {"reference of another type", "NAMESERVICE " + echo + "\n", {}, "", 2, "INIT_FAILED\n",
       "Configuration error: Invalid object reference supplied for NAMESERVICE.\n"},
      {"host alone", "ORBInitialHost 127.0.0.1\n", {}, "agent\n", 0, "AGENT 127.0.0.1 900 INIT\n", ""},
      {"host and port", "# bootstrap\nORBInitialHost 127.0.0.1\nORBInitialPort 2809 # agent\n", {}, "agent\n", 0,
       "AGENT 127.0.0.1 2809 INIT\n", ""},
      {"host port 0", "ORBInitialHost 127.0.0.1\nORBInitialPort 0\n", {}, "", 2, "INIT_FAILED\n",
       "Configuration error: Invalid object reference supplied for ORBInitialPort.\n"},
      {"reference wins over host", "ORBInitialHost 127.0.0.1\nNAMESERVICE " + context + "\n", {},
       "agent\nresolve NameService\n", 0, std::string("AGENT none\nOK ") + kContextType + "\n", ""},
      {"command-line host drops the file's reference", "NAMESERVICE " + context + "\n",
       {"-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", closed}, "agent\nresolve NameService\n", 0,
       "AGENT 127.0.0.1 " + closed + " INIT\nEXC IDL:omg.org/CORBA/NO_RESOURCES\n",
       "Warning: initial reference NameService: the bootstrap agent at 127.0.0.1:" + closed +
           " did not answer: CORBA::"},
      {"directory", "<dir>", {}, "agent\nlist\n", 0, "AGENT none\nLIST \n",
       " either does not exist or is not a file.\n"},
      {"gatekeeper files in force", "GATEKEEPER_DENYFILE /nonexistent/deny\n", {"-ORBtraceLevel", "2"}, "agent\n", 0,
       "AGENT none\n", "korvoORB2 gateKeeper is closed ("},
      {"failed start-up run again", "Bogus value\n", {"--init-twice"}, "factories\n", 0,
       "FIRST_FAILED\nFACTORIES 1\n", "Configuration error:  Unknown field (Bogus)  found in configuration.\n"},
  };

  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    korvo_test::TempDir dir;
    const std::string path = c.config == "<dir>" ? dir.subdir("conf.d") : dir.write("korvo.cfg", c.config);
    korvotest::childResult r =
        korvotest::runChild(korvotest::binPath("korvo_boot_peer"), c.args,
                            {{"KORVOORB_CONFIG", path}, {"KORVOORB_USEHOSTNAME", "127.0.0.1"}}, c.commands);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.code, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    if (!c.errHas.empty()) {
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    if (c.config == "<dir>") {
      EXPECT_NE(r.err.find("korvoORB configuration file: " + path + " either"), std::string::npos) << r.err;
    }
  }
}

// The gatekeeper notice comes once, after the configuration, also in a
// server whose adapter makes a second TCP factory.
TEST(ConfigStartup, GatekeeperNoticeOnce) {
  korvo_test::TempDir dir;
  const std::string path = dir.write("korvo.cfg", "# nothing\n");
  korvotest::childResult r =
      korvotest::runChild(korvotest::binPath("korvo_boot_peer"), {"--boa", "-ORBtraceLevel", "2"},
                          {{"KORVOORB_CONFIG", path}, {"KORVOORB_USEHOSTNAME", "127.0.0.1"}}, "agent\n");
  ASSERT_TRUE(r.exited) << r.err;
  const std::string notice = "korvoORB2 gateKeeper is not installed. All incoming are accepted.\n";
  const std::size_t at = r.err.find(notice);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(notice, at + 1), std::string::npos) << r.err;
}

}  // namespace
