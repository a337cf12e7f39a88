// korvo_ior and korvo_naming run as a user runs them: real processes, their
// exact output and exit status. korvo_naming works on a naming_server and
// descends into a context bound from a second naming_server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/child_run.h"
#include "support/naming_server_child.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using korvotest::binPath;

// Used by run(), and so by every step of a table. std::nullopt stands where a path would be, so
// the expected outputs do not rest on a configuration file that the tester's own environment
// names. The bare "list" step, which expects NO_RESOURCES, depends on this.
const korvotest::EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};

// Takes a bare program name, which binPath turns into the file to start. A run that needs a
// different environment has to call runChild itself, as the configuration-file loop further down
// does.
korvotest::childResult run(const std::string& program, const std::vector<std::string>& args) {
  return korvotest::runChild(binPath(program), args, kEnv, "", std::chrono::seconds(60));
}

// One command line and the complete result it must give. The program name is not part of args,
// because runSteps adds it. Both texts are compared exactly, so they need their final newline, and
// an empty string demands that nothing was printed on that stream.
struct Step {
  std::vector<std::string> args;
  // The tables expect 0 for success, 1 when the input or the operation fails and 2 for a wrong
  // command line.
  int code;
  std::string out;
  std::string err;
};

// The text with the port the hand-written references and addresses name
// (written {port}, and {port:le} for its octets in a little-endian IIOP
// profile) replaced by held's: a port that nothing else can take and where
// nothing listens.
std::string onPort(const korvotest::reservedPort& held, std::string text) {
  // The digits must be lower case: the --make-ior steps compare the tool's output with these
  // references character by character.
  static const char hex[] = "0123456789abcdef";
  const unsigned p = held.port();
  // The low octet comes first, each octet as two digits. Port 3000 is 0x0bb8 and gives "b80b",
  // where the big-endian kForeign has 0bb8. The result has four digits for every port, so the
  // lengths written into the references stay right. In kThing the profile is 4 + 4 + 10 + 2 + 4 +
  // 4 = 28 octets (0x1c) whatever the port.
  const std::string octets = {hex[(p >> 4) & 15], hex[p & 15], hex[(p >> 12) & 15], hex[(p >> 8) & 15]};
  // The two patterns cannot match each other's text, because "{port}" needs its closing brace
  // where "{port:le}" has a colon, so their order does not matter. The search resumes behind the
  // inserted text, which copes with replacements of another length and never scans them again.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"{port}", held.text()}, {"{port:le}", octets}})
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

// Applies the string overload to a whole table. The steps arrive by value, so the changes stay in
// this copy. Texts without a placeholder come back as they were, and ports written out, such as
// 3000 in kForeign's output, are not touched.
std::vector<Step> onPort(const korvotest::reservedPort& held, std::vector<Step> steps) {
  for (Step& s : steps) {
    // The arguments need it as much as the expected output: references go in on the command line,
    // and --make-ior gets the port as a decimal argument.
    for (std::string& a : s.args) a = onPort(held, a);
    s.out = onPort(held, s.out);
    s.err = onPort(held, s.err);
  }
  return steps;
}

// Runs the steps in order, each in a new process. Whatever one korvo_naming step leaves for the
// next is therefore held by the naming servers, not by the tool. A wrong status or text does not
// stop the table, so one failed bind can make later steps fail too; look at the first failure.
void runSteps(const std::string& program, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    std::string line;
    for (const auto& a : s.args) line += a + " ";
    // Puts the full command line into the message of any failure in this iteration. Without it a
    // mismatch would name only the shared EXPECT lines below, not the step.
    SCOPED_TRACE(program + " " + line);
    const auto r = run(program, s.args);
    // Without a normal exit there is no status worth comparing. ASSERT returns from runSteps
    // alone: the remaining steps are dropped, but the calling test goes on with its next
    // statement.
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, s.code);
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
  }
}

// An IIOP 1.0 reference to nothing that runs: bound and resolved, never
// called.
const char kThing[] =
    "IOR:010000000d00000049444c3a4563686f3a312e300000000001000000000000001c000000010100000a0000003132372e302e302e"
    "3100{port:le}0400000061620063";

// Big-endian, an IIOP 1.1 profile with a code-set component and a key "ky",
// and a profile of an unknown tag.
const char kForeign[] =
    "IOR:000000000000000e49444c3a5468696e673a312e300000000000000200000000000000280001010000000005686f737400000bb8"
    "000000026b790000000000010000000100000004010203040000000700000003616263";

// The complete standard error text of a korvo_ior usage error, status 2. Failures with status 1
// carry no hint about --help, so their messages are spelled out in the table.
std::string iorUsage(const std::string& why) { return "korvo_ior: " + why + " (try 'korvo_ior --help')\n"; }

// IDL:Echo:1.0 at 127.0.0.1:{port} (the held port in the test), key "ky", IIOP 1.2 with TAG_CODE_SETS.
const char kCodeSets12[] =
    "IOR:010000000d00000049444c3a4563686f3a312e300000000001000000000000003c000000010102000a0000003132372e302e302e3100"
    "{port:le}020000006b7900000100000001000000140000000100000001000100000000000901010000000000";

// The steps are independent of one another and contact no server; the references are only built,
// decoded and converted. A key is followed from form to form: "ab%00c" becomes the octets 61620063
// in kThing and returns as ab%00c from --url. Its zero octet counts as data, so the key length is
// 4, and the decoded output has no "key text" line, unlike that of the printable "ky".
TEST(KorvoIor, DecodesBuildsAndRefuses) {
  // Has to outlive the runSteps call that uses its port, since the port stays reserved only while
  // this object exists.
  const korvotest::reservedPort held;
  // Port 0 would spoil the table: the tool accepts 1 to 65535, as the "invalid port '0'" step
  // expects.
  ASSERT_NE(held.port(), 0);
  // Positions in the error texts count from zero. In "IOR:01zz" the first z is character 6, with
  // the prefix included. Octets are counted after the prefix: the profile count 1000 (e8030000) is
  // reported at octet 16, just behind itself, after 4 octets of byte order, 4 of length, 1 of
  // string, 3 of padding and 4 of count.
  runSteps("korvo_ior", onPort(held,
           {
               {{"--make-ior", "127.0.0.1", "{port}", "ab%00c", "IDL:Echo:1.0"}, 0, std::string(kThing) + "\n", ""},
               {{kThing},
                0,
                "byte order: little-endian\n"
                "type id: IDL:Echo:1.0\n"
                "profiles: 1\n"
                "profile 0: TAG_INTERNET_IOP (tag 0, 28 octets)\n"
                "  IIOP version: 1.0\n"
                "  host: 127.0.0.1\n"
                "  port: {port}\n"
                "  key (4 octets): 61620063\n"
                "used first: profile 0 (127.0.0.1:{port})\n",
                ""},
               {{kForeign},
                0,
                "byte order: big-endian\n"
                "type id: IDL:Thing:1.0\n"
                "profiles: 2\n"
                "profile 0: TAG_INTERNET_IOP (tag 0, 40 octets)\n"
                "  IIOP version: 1.1\n"
                "  host: host\n"
                "  port: 3000\n"
                "  key (2 octets): 6b79\n"
                "  key text: ky\n"
                "  component: TAG_CODE_SETS (tag 1, 4 octets): 01020304\n"
                "profile 1: unknown (tag 7, 3 octets)\n"
                "  data: 616263\n"
                "used first: profile 0 (host:3000)\n",
                ""},
               {{"--json", kForeign},
                0,
                "{\"byte_order\":\"big-endian\",\"type_id\":\"IDL:Thing:1.0\",\"profiles\":[{\"tag\":0,\"name\":"
                "\"TAG_INTERNET_IOP\",\"version\":\"1.1\",\"host\":\"host\",\"port\":3000,\"key_hex\":\"6b79\","
                "\"key_text\":\"ky\",\"components\":[{\"tag\":1,\"name\":\"TAG_CODE_SETS\",\"data_hex\":\"01020304\"}"
                "]},{\"tag\":7,\"name\":\"unknown\",\"data_hex\":\"616263\"}],\"used_first\":0}\n",
                ""},
               // An IIOP 1.2 profile as the runtime publishes it: TAG_CODE_SETS
               // with ISO 8859-1 for char and UTF-16 for wide char.
               {{kCodeSets12},
                0,
                "byte order: little-endian\n"
                "type id: IDL:Echo:1.0\n"
                "profiles: 1\n"
                "profile 0: TAG_INTERNET_IOP (tag 0, 60 octets)\n"
                "  IIOP version: 1.2\n"
                "  host: 127.0.0.1\n"
                "  port: {port}\n"
                "  key (2 octets): 6b79\n"
                "  key text: ky\n"
                "  component: TAG_CODE_SETS (tag 1, 20 octets): 0100000001000100000000000901010000000000\n"
                "    char code sets: native ISO 8859-1 (0x00010001), conversion none\n"
                "    wchar code sets: native UTF-16 (0x00010109), conversion none\n"
                "used first: profile 0 (127.0.0.1:{port})\n",
                ""},
               {{"--json", kCodeSets12},
                0,
                "{\"byte_order\":\"little-endian\",\"type_id\":\"IDL:Echo:1.0\",\"profiles\":[{\"tag\":0,\"name\":"
                "\"TAG_INTERNET_IOP\",\"version\":\"1.2\",\"host\":\"127.0.0.1\",\"port\":{port},\"key_hex\":\"6b79\","
                "\"key_text\":\"ky\",\"components\":[{\"tag\":1,\"name\":\"TAG_CODE_SETS\",\"data_hex\":"
                "\"0100000001000100000000000901010000000000\",\"char_code_sets\":{\"native\":65537,\"native_name\":"
                "\"ISO 8859-1\",\"conversion\":[]},\"wchar_code_sets\":{\"native\":65801,\"native_name\":\"UTF-16\","
                "\"conversion\":[]}}]}],\"used_first\":0}\n",
                ""},
               {{"--url", kThing}, 0, "corbaloc:iiop:1.0@127.0.0.1:{port}/ab%00c\n", ""},
               {{"--url", kForeign}, 0, "corbaloc:iiop:1.1@host:3000/ky\n", ""},
               {{"--url", "IOR:01000000010000000000000002000000000000001a000000010100000a0000003132372e302e302e3100"
                          "0100020000004b010000000000001a000000010100000a0000006c6f63616c686f737400{port:le}020000004b01"},
                0,
                "corbaloc:iiop:1.0@127.0.0.1:1,iiop:1.0@localhost:{port}/K%01\n",
                ""},
               {{"--make-url", "localhost", "7", "a b%2F"}, 0, "corbaloc::localhost:7/a%20b%2F\n", ""},
               // One profile per address, in order, each with the key.
               {{"--make-ior", "127.0.0.1:1", "localhost:{port}", "K%01"},
                0,
                "IOR:01000000010000000000000002000000000000001a000000010100000a0000003132372e302e302e31000100020000004b01"
                "0000000000001a000000010100000a0000006c6f63616c686f737400{port:le}020000004b01\n",
                ""},
               // Malformed input: status 1 and what is wrong.
               {{"IOR:01zz"}, 1, "", "korvo_ior: IOR: character 6 is not a hex digit\n"},
               {{"IOR:010"}, 1, "", "korvo_ior: IOR: has an odd number of hex digits\n"},
               {{"IOR:"}, 1, "", "korvo_ior: IOR: holds no octets\n"},
               {{"IOR:0100000010000000"}, 1, "", "korvo_ior: reference: ends early (at octet 8)\n"},
               {{"IOR:01000000ffffff7f"}, 1, "", "korvo_ior: reference: ends early (at octet 8)\n"},
               {{"IOR:010000000100000000000000e8030000"},
                1,
                "",
                "korvo_ior: reference: profile count 1000 exceeds the data (at octet 16)\n"},
               {{"hello"}, 1, "", "korvo_ior: not a stringified reference: it must begin with IOR:\n"},
               {{"corbaloc::127.0.0.1:0/k"},
                1,
                "",
                "korvo_ior: CORBA::BAD_PARAM (minor 0x4b560001, COMPLETED_NO): malformed URL "
                "'corbaloc::127.0.0.1:0/k': the port must be a number from 1 to 65535\n"},
               {{"--url", "IOR:01000000010000000000000000000000"},
                1,
                "",
                "korvo_ior: the reference has no IIOP profile\n"},
               // Usage errors: status 2.
               {{}, 2, "", iorUsage("no reference given")},
               {{kThing, kThing}, 2, "", iorUsage("one reference at a time")},
               {{"--frob", kThing}, 2, "", iorUsage("unknown argument '--frob'")},
               {{"--json", "-x"}, 2, "", iorUsage("unknown argument '-x'")},
               {{"--make-url", "h", "0", "k"}, 2, "", iorUsage("invalid port '0' (1 to 65535)")},
               {{"--make-ior", "h:0", "k"}, 2, "", iorUsage("invalid address 'h:0' (HOST:PORT, the port 1 to 65535)")},
               {{"--make-ior", "h:1", "k", "IDL:T:1.0", "x"}, 2, "", iorUsage("wrong number of arguments for --make-ior")},
               {{"--make-ior", "h", "1"}, 2, "", iorUsage("wrong number of arguments for --make-ior")},
           }));
  // The port an URL leaves out is the naming service's default: only decoded.
  runSteps("korvo_ior",
           {
               // An URL decodes as the reference it makes: no type id.
               {{"corbaloc::127.0.0.1:9,:localhost/K%01"},
                0,
                "byte order: little-endian\n"
                "type id: (none)\n"
                "profiles: 2\n"
                "profile 0: TAG_INTERNET_IOP (tag 0, 26 octets)\n"
                "  IIOP version: 1.0\n"
                "  host: 127.0.0.1\n"
                "  port: 9\n"
                "  key (2 octets): 4b01\n"
                "profile 1: TAG_INTERNET_IOP (tag 0, 26 octets)\n"
                "  IIOP version: 1.0\n"
                "  host: localhost\n"
                "  port: 2809\n"
                "  key (2 octets): 4b01\n"
                "used first: profile 0 (127.0.0.1:9), then the others in order when it cannot be reached\n",
                ""},
           });
  const auto help = run("korvo_ior", {"--help"});
  EXPECT_EQ(help.code, 0);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // rest of the help text may change without breaking it.
  EXPECT_EQ(help.out.rfind("usage: korvo_ior [--json] REFERENCE", 0), 0u) << help.out;
}

// Two running naming servers for each test. GoogleTest builds a new fixture object per test, so
// names bound in one test do not exist in the next, and every table has to create the contexts it
// uses.
class KorvoNaming : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    // The servers get different paths under dir, so that neither works on the other's files.
    first = std::make_unique<korvotest::namingServerChild>(dir.path() + "/ns1");
    second = std::make_unique<korvotest::namingServerChild>(dir.path() + "/ns2");
    // A fatal failure in SetUp keeps the test body from running, so the tests may use both servers
    // without checking them again. The server's output is added to the message to show why it did
    // not start.
    ASSERT_TRUE(first->started()) << first->output();
    ASSERT_TRUE(second->started()) << second->output();
  }

  std::vector<std::string> at(const korvotest::namingServerChild& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"--url", "corbaloc::127.0.0.1:" + std::to_string(ns.port()) + "/NameService"});
    return args;
  }

  // Declared before the servers because members are destroyed in reverse order: both server
  // objects are gone before the directory is.
  korvo_test::TempDir dir;
  std::unique_ptr<korvotest::namingServerChild> first;
  std::unique_ptr<korvotest::namingServerChild> second;
};

// The counterpart of iorUsage for korvo_naming, again for steps with status 2.
std::string namingUsage(const std::string& why) {
  return "korvo_naming: " + why + " (try 'korvo_naming --help')\n";
}

// The order of the steps is part of the test, as each works on the tree the earlier ones left. The
// context must exist before the bind, the second bind fails because the first succeeded, and rmctx
// is refused until Echo.Object is unbound.
TEST_F(KorvoNaming, ATreeAcrossTwoServers) {
  // Bound as "fed" in the first server, this reference makes the second server's root a branch of
  // the first one's tree. A name such as fed/remote.ctx/thing starts at one server and ends at the
  // other.
  const std::string secondRoot = second->ior();
  const korvotest::reservedPort held;
  ASSERT_NE(held.port(), 0);
  // The port is filled in here, once, because the same text is bound and later expected back from
  // resolve, octet for octet.
  const std::string thing = onPort(held, kThing);
  // The unresolved part in a "not found" message starts at the component that failed: "nope" is
  // missing, while Echo.Object/x begins with Echo.Object, which exists but is no context. The
  // listings expect fed before test.my_context although it was bound later, so the order is not
  // that of binding.
  runSteps("korvo_naming",
           {
               {{"--url", first->ior(), "mkctx", "test.my_context"}, 0, "", ""},
               {at(*first, {"bind", "test.my_context/Echo.Object", thing}), 0, "", ""},
               {at(*first, {"bind", "test.my_context/Echo.Object", thing}),
                1,
                "",
                "korvo_naming: bind test.my_context/Echo.Object: the name is bound already (AlreadyBound)\n"},
               {at(*first, {"rebind", "test.my_context/Echo.Object", thing}), 0, "", ""},
               {at(*second, {"mkctx", "remote.ctx"}), 0, "", ""},
               {at(*second, {"bind", "remote.ctx/thing", thing}), 0, "", ""},
               {at(*first, {"bindctx", "fed", secondRoot}), 0, "", ""},
               {at(*first, {"list"}), 0, "fed  [context]\ntest.my_context  [context]\n", ""},
               {at(*first, {"list", "-r"}),
                0,
                "fed  [context]\n"
                "  remote.ctx  [context]\n"
                "    thing  [object]\n"
                "test.my_context  [context]\n"
                "  Echo.Object  [object]\n",
                ""},
               {at(*first, {"list", "fed/remote.ctx"}), 0, "thing  [object]\n", ""},
               // Resolved through the federated context on the second server.
               {at(*first, {"resolve", "fed/remote.ctx/thing"}), 0, thing + "\n", ""},
               {at(*first, {"resolve", "test.my_context/nope"}),
                1,
                "",
                "korvo_naming: resolve test.my_context/nope: not found (missing_node), unresolved: nope\n"},
               {at(*first, {"resolve", "test.my_context/Echo.Object/x"}),
                1,
                "",
                "korvo_naming: resolve test.my_context/Echo.Object/x: not found (not_context), unresolved: "
                "Echo.Object/x\n"},
               {at(*first, {"rmctx", "test.my_context"}),
                1,
                "",
                "korvo_naming: rmctx test.my_context: the context is not empty (NotEmpty)\n"},
               {at(*first, {"unbind", "test.my_context/Echo.Object"}), 0, "", ""},
               {at(*first, {"rmctx", "test.my_context"}), 0, "", ""},
               {at(*first, {"unbind", "fed"}), 0, "", ""},
               {at(*first, {"list"}), 0, "", ""},
               // The second server's bindings are untouched.
               {at(*second, {"list", "-r"}), 0, "remote.ctx  [context]\n  thing  [object]\n", ""},
           });
}

// Tries one way after another of telling korvo_naming where the service is. The first step creates
// "a" in the root and the third creates "b.k" inside it, so the listing shows where a reference
// led: "a" means the root, "b.k" means the context named after the # sign.
TEST_F(KorvoNaming, FindsTheServiceTheWaysTheRuntimeDoes) {
  const std::string port = std::to_string(first->port());
  // The last step reaches the server but asks for a key it does not serve. That gives
  // OBJECT_NOT_EXIST with status 1, unlike the COMM_FAILURE expected when nothing listens.
  runSteps("korvo_naming",
           {
               {{"-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", port, "mkctx", "a"}, 0, "", ""},
               {{"--url", "corbaname::127.0.0.1:" + port, "list"}, 0, "a  [context]\n", ""},
               {{"--url", "corbaname::127.0.0.1:" + port + "#a", "mkctx", "b.k"}, 0, "", ""},
               {{"--url", first->ior(), "list", "-r"}, 0, "a  [context]\n  b.k  [context]\n", ""},
               // No configuration file and no bootstrap agent: the command line.
               {{"-ORBInitRef", "NameService=corbaloc::127.0.0.1:" + port + "/NameService", "list"},
                0,
                "a  [context]\n",
                ""},
               {{"-ORBInitRef", "NameService=corbaname::127.0.0.1:" + port + "#a", "list"}, 0, "b.k  [context]\n", ""},
               {{"-ORBDefaultInitRef", "corbaloc::127.0.0.1:" + port, "list"}, 0, "a  [context]\n", ""},
               {{"-ORBInitRef", "NameService=corbaloc::127.0.0.1:" + port + "/Nothing", "list"},
                1,
                "",
                "korvo_naming: list: CORBA::OBJECT_NOT_EXIST (minor 0, COMPLETED_NO)\n"},
           });
  // The configuration file, by reference and by bootstrap agent.
  for (const std::string& config :
       {"NAMESERVICE " + first->ior() + "\n", "ORBInitialHost 127.0.0.1\nORBInitialPort " + port + "\n"}) {
    // Both passes run the same command and expect the same output, so the configuration text is
    // what tells their failures apart.
    SCOPED_TRACE(config);
    const std::string path = dir.write("korvo.cfg", config);
    // Calls runChild directly because run() always passes kEnv, which has no configuration file.
    // KORVOORB_USEHOSTNAME is repeated since this list takes the place of kEnv. The arguments are
    // a bare "list", so the file is the one thing here that points to the service.
    const auto r = korvotest::runChild(binPath("korvo_naming"), {"list"},
                                       {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", path}}, "",
                                       std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.err;
    // "a" was created by the steps above, so this shows that the file led to the root context of
    // the first server.
    EXPECT_EQ(r.out, "a  [context]\n");
  }
}

// Separates status 2, a command line korvo_naming does not accept, from status 1, an operation
// that failed. A malformed name such as a//b counts as the former, a malformed reference such as
// IOR:zz as the latter.
TEST_F(KorvoNaming, UsageAndUnreachableServices) {
  // Nothing listens on a port held and never listened on.
  const korvotest::reservedPort held;
  // Kept apart from the URL because the expected error message repeats the host and port alone.
  const std::string deadAt = "127.0.0.1:" + held.text();
  const std::string dead = "corbaloc::" + deadAt + "/NameService";
  // Minor 111 in the COMM_FAILURE step is the Linux error number ECONNREFUSED, the same error the
  // text "Connection refused" names. It holds only while held keeps its port without listening on
  // it.
  runSteps("korvo_naming",
           {
               {{}, 2, "", namingUsage("no command given")},
               {{"--url"}, 2, "", namingUsage("--url needs a reference")},
               {at(*first, {"frob"}), 2, "", namingUsage("unknown argument 'frob'")},
               {at(*first, {"resolve"}), 2, "", namingUsage("resolve takes 1 argument")},
               {at(*first, {"bind", "a"}), 2, "", namingUsage("bind takes 2 arguments")},
               {at(*first, {"resolve", "a//b"}), 2, "", namingUsage("invalid name 'a//b'")},
               {at(*first, {"list", "-x"}), 2, "", namingUsage("list takes [-r] [NAME]")},
               {at(*first, {"bind", "a", "IOR:zz"}),
                1,
                "",
                "korvo_naming: bind a: CORBA::MARSHAL (minor 0, COMPLETED_NO): malformed stringified reference: "
                "character 4 is not a hex digit\n"},
               {{"--url", dead, "list"},
                1,
                "",
                "korvo_naming: list: CORBA::COMM_FAILURE (minor 111, COMPLETED_NO): cannot connect to " + deadAt +
                    ": Connection refused\n"},
               {{"list"},
                1,
                "",
                "korvo_naming: list: CORBA::NO_RESOURCES (minor 0, COMPLETED_NO)\n"},
           });
  const auto help = run("korvo_naming", {"--help"});
  EXPECT_EQ(help.code, 0);
  // Help that was asked for is regular output, so nothing may appear on standard error; the usage
  // errors above are the opposite case, with standard output empty.
  EXPECT_EQ(help.err, "");
  // The newline is part of the prefix, so the whole usage line is fixed, not just its beginning.
  EXPECT_EQ(help.out.rfind("usage: korvo_naming [-ORB options] [--url REFERENCE] COMMAND [ARGUMENTS]\n", 0), 0u);
}

}  // namespace
