// The configuration reader: every entry kind and error message, read from
// real files named by KORVOORB_CONFIG, with a target that records what the
// configuration would do to the initial-reference store.
#include "frame/init_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "floor/bounded_file.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/gatekeeper.h"
#include "korvoORB/log.h"
#include "support/capture_stderr.h"
#include "support/temp_dir.h"

namespace {

// Stands in for the reference conversion: "IOR:ctx..." texts are naming
// contexts, "IOR:other..." texts are objects of another type, and anything
// else fails to parse (CORBA::MARSHAL).
class recordingTarget : public korvo::configTarget {
 public:
  bool checkNameService(const char* ior) override {
    // Counted before the text is looked at, so a conversion that ends in an exception counts too.
    ++checks;
    const std::string text(ior);
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test. It is case-sensitive: "ior:ctx" matches neither prefix and ends in MARSHAL.
    if (text.rfind("IOR:ctx", 0) == 0) return true;
    if (text.rfind("IOR:other", 0) == 0) return false;
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  }
  void setNameService(const char* ior) override { nameService = ior; }
  void useBootstrapAgent(const char* host, CORBA::UShort port) override {
    bootstrap = std::make_pair(std::string(host), port);
  }

  int checks = 0;
  // An empty optional means the reader never made the call, which an empty string could not tell
  // apart from a call with empty text.
  std::optional<std::string> nameService;
  std::optional<std::pair<std::string, CORBA::UShort>> bootstrap;
};

struct Outcome {
  bool raised = false;
  // The starting values of minor and completed are ones expectInitialize rejects, so a result the
  // catch block never filled in cannot pass as a proper INITIALIZE.
  CORBA::ULong minor = 99;
  CORBA::CompletionStatus completed = CORBA::COMPLETED_YES;
  std::string log;
  recordingTarget target;
};

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("KORVOORB_CONFIG");
    // Copied into a string at once, because the pointer from getenv need not survive the unsetenv
    // and setenv calls that follow.
    if (old) pd_savedEnv = old;
    ::unsetenv("KORVOORB_CONFIG");
    // The gatekeeper file names and the trace level are process-wide, so each test starts by
    // clearing the names and choosing level 1, at which the error lines are expected.
    korvoORB::gateKeeper::setAllowFile(nullptr);
    korvoORB::gateKeeper::setDenyFile(nullptr);
    korvoORB::traceLevel = 1;
  }
  void TearDown() override {
    // A variable that was absent is removed again rather than set to "", since the reader treats
    // the two differently: unset is silent, empty is reported as a missing file.
    if (pd_savedEnv)
      ::setenv("KORVOORB_CONFIG", pd_savedEnv->c_str(), 1);
    else
      ::unsetenv("KORVOORB_CONFIG");
    korvoORB::gateKeeper::setAllowFile(nullptr);
    korvoORB::gateKeeper::setDenyFile(nullptr);
    korvoORB::traceLevel = pd_trace;
  }

  // Runs initialize() with KORVOORB_CONFIG naming path.
  static void runWith(const std::string& path, Outcome& out) {
    ::setenv("KORVOORB_CONFIG", path.c_str(), 1);
    run(out);
  }

  // Uses the environment as it stands, so a caller can leave the variable unset. Only INITIALIZE
  // is turned into a result; another exception type leaves this function and fails the test. The
  // target belongs to out, so what was recorded is still there once the reader is gone.
  static void run(Outcome& out) {
    korvo_test::CaptureStderr capture;
    try {
      korvo::initFile f(out.target);
      f.initialize();
    } catch (const CORBA::INITIALIZE& e) {
      out.raised = true;
      out.minor = e.minor();
      out.completed = e.completed();
    }
    // Reached on both paths, after a normal return and after INITIALIZE, while the capture is
    // still in place.
    out.log = capture.text();
  }

  void runText(const std::string& text, Outcome& out) { runWith(pd_dir.write("korvo.cfg", text), out); }

  static void expectInitialize(const Outcome& o) {
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.minor, 0u);
    EXPECT_EQ(o.completed, CORBA::COMPLETED_NO);
  }

  korvo_test::TempDir pd_dir;

 private:
  std::optional<std::string> pd_savedEnv;
  // Initialized when the fixture is constructed, which is before SetUp changes the level, so
  // TearDown puts back the value from before the test.
  CORBA::ULong pd_trace = korvoORB::traceLevel;
};

const std::string kParse = "Configuration error: Parse error in config file.\n";
std::string invref(const char* name) {
  return std::string("Configuration error: Invalid object reference supplied for ") + name + ".\n";
}
std::string dataerr(const char* name) {
  return std::string("Configuration error: No data found for field ") + name + " in configuration file.\n";
}
// The doubled spaces belong to the expected message; logs are compared as whole strings, so they
// must stay.
std::string unknown(const char* name) {
  return std::string("Configuration error:  Unknown field (") + name + ")  found in configuration.\n";
}

// One row: the file's text and everything it should lead to. The log field also decides whether
// INITIALIZE is expected, so a failing row must carry its message.
struct Case {
  const char* label;
  std::string text;
  std::string log;  // empty: success, nothing logged; otherwise the one error line
  std::optional<std::string> nameService;
  std::optional<std::pair<std::string, CORBA::UShort>> bootstrap;
  std::string allowFile;
  std::string denyFile;
};

using Bootstrap = std::pair<std::string, CORBA::UShort>;

// The rows pin down where similar input parts ways. A name directly followed by a newline is a
// parse error, a name with blanks and then a newline is missing data for that field, and a name
// with blanks up to the end of the file is a parse error again. A # starts a comment only where a
// token could begin, so "/tmp/a#b" stays whole.
const std::vector<Case>& cases() {
  // Texts holding a NUL pass their length explicitly, because construction from a plain literal
  // would stop at the NUL. "ORBInitialHost a", the NUL, "b" and the newline make 16 + 1 + 1 + 1 =
  // 19; change the count along with the text. The far out of range port is 2^64 + 1, which 64-bit
  // arithmetic that wraps would turn into the valid port 1.
  static const std::vector<Case> all = {
      {"empty file", "", "", {}, {}, "", ""},
      {"comments and blank lines only", "# korvoORB\n\n   # indented\n\t \n#last", "", {}, {}, "", ""},
      {"accepted naming context", "NAMESERVICE IOR:ctx01\n", "", std::string("IOR:ctx01"), {}, "", ""},
      {"trailing comment after the value", "# naming\nNAMESERVICE\tIOR:ctx02   # the one\n\n", "",
       std::string("IOR:ctx02"), {}, "", ""},
      {"no newline at the end", "NAMESERVICE IOR:ctx03", "", std::string("IOR:ctx03"), {}, "", ""},
      {"reference of another type", "NAMESERVICE IOR:other\n", invref("NAMESERVICE"), {}, {}, "", ""},
      {"reference that does not parse", "NAMESERVICE ior:ctx\n", invref("NAMESERVICE"), {}, {}, "", ""},
      {"two NAMESERVICE entries", "NAMESERVICE IOR:ctx1\nNAMESERVICE IOR:ctx2\n",
       "Configuration error: Multiple entries found for field NAMESERVICE .\n", {}, {}, "", ""},
      {"initial host alone uses port 900", "ORBInitialHost 127.0.0.1\n", "", {}, Bootstrap("127.0.0.1", 900), "",
       ""},
      {"initial host with port", "ORBInitialHost localhost\nORBInitialPort 2809\n", "", {},
       Bootstrap("localhost", 2809), "", ""},
      {"port before host, later entries replace earlier", "ORBInitialPort 1\nORBInitialHost a\nORBInitialHost b\n"
       "ORBInitialPort 65535\n", "", {}, Bootstrap("b", 65535), "", ""},
      {"port alone applies nothing", "ORBInitialPort 2809\n", "", {}, {}, "", ""},
      {"port 0", "ORBInitialHost h\nORBInitialPort 0\n", invref("ORBInitialPort"), {}, {}, "", ""},
      {"port 65536", "ORBInitialHost h\nORBInitialPort 65536\n", invref("ORBInitialPort"), {}, {}, "", ""},
      {"port with trailing garbage", "ORBInitialPort 12abc\n", invref("ORBInitialPort"), {}, {}, "", ""},
      {"negative port", "ORBInitialPort -1\n", invref("ORBInitialPort"), {}, {}, "", ""},
      {"signed port", "ORBInitialPort +5\n", invref("ORBInitialPort"), {}, {}, "", ""},
      {"port far out of range", "ORBInitialPort 18446744073709551617\n", invref("ORBInitialPort"), {}, {}, "",
       ""},
      {"port of letters", "ORBInitialPort http\n", invref("ORBInitialPort"), {}, {}, "", ""},
      {"reference wins over host", "ORBInitialHost h\nNAMESERVICE IOR:ctx9\nORBInitialPort 5\n", "",
       std::string("IOR:ctx9"), {}, "", ""},
      {"gatekeeper files, later replaces earlier",
       "GATEKEEPER_ALLOWFILE /a1\nGATEKEEPER_DENYFILE /d\nGATEKEEPER_ALLOWFILE /a2\n", "", {}, {}, "/a2", "/d"},
      {"# inside a value is ordinary", "GATEKEEPER_ALLOWFILE /tmp/a#b\n", "", {}, {}, "/tmp/a#b", ""},
      {"# inside a name is ordinary", "NAME#X v\n", unknown("NAME#X"), {}, {}, "", ""},
      {"comment where the value begins", "ORBInitialHost # none\n", dataerr("ORBInitialHost"), {}, {}, "", ""},
      {"unknown field", "ORBInitialHost h\nNameService IOR:ctx\n", unknown("NameService"), {}, {}, "", ""},
      {"names are case-sensitive", "nameservice IOR:ctx\n", unknown("nameservice"), {}, {}, "", ""},
      {"name directly followed by newline", "NAMESERVICE\nIOR:ctx\n", kParse, {}, {}, "", ""},
      {"name then blanks then newline", "NAMESERVICE  \t\nIOR:ctx\n", dataerr("NAMESERVICE"), {}, {}, "", ""},
      {"token alone on the last line", "ORBInitialHost h\nNAMESERVICE", kParse, {}, {}, "", ""},
      {"name then blanks at the end", "ORBInitialHost   ", kParse, {}, {}, "", ""},
      {"single character name alone", "X", kParse, {}, {}, "", ""},
      {"CRLF line ends", "ORBInitialHost h\r\nORBInitialPort 12\r\n", "", {}, Bootstrap("h", 12), "", ""},
      {"vertical tab and form feed are blanks", "\f\vORBInitialHost\v\fh\v\n", "", {}, Bootstrap("h", 900), "",
       ""},
      {"NUL inside a value", std::string("ORBInitialHost a\0b\n", 19), kParse, {}, {}, "", ""},
      {"NUL inside a name", std::string("ORBInit\0ialHost a\n", 18), kParse, {}, {}, "", ""},
      {"NUL inside a comment", std::string("# x\0y\nORBInitialHost h\n", 23), kParse, {}, {}, "", ""},
      {"NUL after the last entry", std::string("ORBInitialHost h\n\0", 18), kParse, {}, {}, "", ""},
      {"NUL where the value begins", std::string("ORBInitialHost \0h\n", 18), kParse, {}, {}, "", ""},
      {"gatekeeper names stay when a later entry fails", "GATEKEEPER_DENYFILE /d\nORBInitialHost h\nBOGUS x\n",
       unknown("BOGUS"), {}, {}, "", "/d"},
      {"reference is not applied when a later entry fails", "NAMESERVICE IOR:ctx\nORBInitialPort 0\n",
       invref("ORBInitialPort"), {}, {}, "", ""},
  };
  return all;
}

TEST_F(Config, TableOfFiles) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    // SetUp runs once for the whole table, so names stored by one row would otherwise show up in
    // the next.
    korvoORB::gateKeeper::setAllowFile(nullptr);
    korvoORB::gateKeeper::setDenyFile(nullptr);
    Outcome o;
    runText(c.text, o);
    EXPECT_EQ(o.log, c.log);
    if (c.log.empty())
      EXPECT_FALSE(o.raised);
    else
      expectInitialize(o);
    // Compared for failing rows as well. Host, port and reference reach the target only if the
    // entire file is good, so a bad last line leaves both optionals empty.
    EXPECT_EQ(o.target.nameService, c.nameService);
    EXPECT_EQ(o.target.bootstrap, c.bootstrap);
    // Unlike the target's values, gatekeeper names are stored as their entries are met: with
    // "GATEKEEPER_DENYFILE /d" followed by a BOGUS line, "/d" remains although initialize()
    // raises.
    EXPECT_EQ(korvoORB::gateKeeper::allowFile(), c.allowFile);
    EXPECT_EQ(korvoORB::gateKeeper::denyFile(), c.denyFile);
  }
}

TEST_F(Config, SecondNameServiceIsRefusedBeforeItIsConverted) {
  Outcome o;
  runText("NAMESERVICE IOR:ctx1\nNAMESERVICE not-even-a-reference\n", o);
  expectInitialize(o);
  // The second value would throw MARSHAL if converted, and that also ends in INITIALIZE. The count
  // tells the cases apart: 1 means the duplicate was refused first, 2 would mean it was converted.
  EXPECT_EQ(o.target.checks, 1);
}

TEST_F(Config, ErrorsRaiseButLogNothingAtLevelZero) {
  korvoORB::traceLevel = 0;
  // One text for each kind of message: unknown field, parse error, invalid reference and missing
  // data.
  for (const char* text : {"BOGUS x\n", "NAMESERVICE\n", "ORBInitialPort 0\n", "NAMESERVICE  \n"}) {
    SCOPED_TRACE(text);
    Outcome o;
    runText(text, o);
    expectInitialize(o);
    EXPECT_EQ(o.log, "");
  }
}

TEST_F(Config, UnsetVariableMeansNoConfiguration) {
  // Above the level the other tests use, so a remark reserved for more verbose tracing would be
  // caught too.
  korvoORB::traceLevel = 2;
  Outcome o;
  run(o);
  EXPECT_FALSE(o.raised);
  EXPECT_EQ(o.log, "");
  EXPECT_FALSE(o.target.nameService || o.target.bootstrap);
}

TEST_F(Config, MissingDirectoryAndPipeAreNoConfiguration) {
  // The empty path covers a variable that is set but empty; its message has two spaces in a row
  // where the name would be. Opening a pipe for reading normally blocks until a writer appears, so
  // the reader must turn it down without waiting.
  const std::vector<std::string> paths = {pd_dir.path() + "/absent.cfg", pd_dir.subdir("conf.d"),
                                          pd_dir.fifo("pipe"), ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    korvoORB::traceLevel = 1;  // said at the default level: most likely a mistake
    Outcome o;
    runWith(path, o);
    EXPECT_FALSE(o.raised);
    EXPECT_EQ(o.log, "korvoORB configuration file: " + path + " either does not exist or is not a file.\n");
    EXPECT_FALSE(o.target.nameService || o.target.bootstrap);

    korvoORB::traceLevel = 0;
    // A second Outcome keeps the values recorded at level 1 from being mistaken for those of the
    // silent run.
    Outcome quiet;
    runWith(path, quiet);
    EXPECT_FALSE(quiet.raised);
    EXPECT_EQ(quiet.log, "");
  }
}

TEST_F(Config, UnreadableFileIsNoConfigurationAndSaysSo) {
  // The process memory file is regular but every read of it at offset 0
  // fails, which stands for an unreadable file even when running as root.
  korvoORB::traceLevel = 1;
  Outcome o;
  runWith("/proc/self/mem", o);
  EXPECT_FALSE(o.raised);
  // The wording differs from that for a missing file, so this also shows that the path passed the
  // regular-file check and failed only on reading.
  EXPECT_EQ(o.log, "korvoORB configuration file: /proc/self/mem cannot be read.\n");
  EXPECT_FALSE(o.target.nameService || o.target.bootstrap);
}

TEST_F(Config, FileSizeIsBounded) {
  // A file of exactly the limit is read; one octet more is refused before
  // anything of it is applied.
  std::string atLimit = "ORBInitialHost h\n#";
  atLimit.resize(korvo::maxConfigFileSize, 'x');
  Outcome ok;
  runText(atLimit, ok);
  EXPECT_FALSE(ok.raised);
  EXPECT_EQ(ok.target.bootstrap, Bootstrap("h", 900));

  const std::string path = pd_dir.write("big.cfg", atLimit + "x");
  Outcome big;
  runWith(path, big);
  expectInitialize(big);
  EXPECT_EQ(big.log, "Configuration error: Configuration file " + path + " is larger than 1048576 octets.\n");
  EXPECT_FALSE(big.target.bootstrap);
}

// Works below the level where field names are checked: "a" and "bb" are unknown to the
// configuration, yet getnextentry hands them out. The text mixes leading blanks, a tab separator,
// a trailing comment and a last entry without a newline.
TEST_F(Config, EntriesComeOneByOneFromABuffer) {
  recordingTarget target;
  korvo::initFile f(target);
  const std::string text = "# head\n  a 1\n\tbb\t22 # c\nccc 333";
  f.read_buffer(text.data(), text.size());
  std::vector<std::pair<std::string, std::string>> got;
  CORBA::String_var name, value;
  // The bound of 10 ends the loop even if the reader never reports the end. Each pair is copied
  // into strings before the next call replaces what name and value hold.
  for (int i = 0; i < 10 && f.getnextentry(name, value); ++i) got.emplace_back(name.in(), value.in());
  const std::vector<std::pair<std::string, std::string>> want = {{"a", "1"}, {"bb", "22"}, {"ccc", "333"}};
  EXPECT_EQ(got, want);
  // Asking again after the end must keep returning 0.
  EXPECT_EQ(f.getnextentry(name, value), 0);
}

TEST_F(Config, RegistryReporters) {
  {
    korvo_test::CaptureStderr capture;
    // This reporter logs and then raises, whereas noValsFound below only logs and returns to its
    // caller.
    EXPECT_THROW(korvo::initFile::formaterr("NAMESERVICE"), CORBA::INITIALIZE);
    EXPECT_EQ(capture.text(), "Configuration error: Data for value NAMESERVICE is not a character string.\n");
  }
  {
    korvo_test::CaptureStderr capture;
    korvo::initFile::noValsFound();
    EXPECT_EQ(capture.text(),
              "Configuration error: No values found in registry key\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\KVT\\korvoORB\\2.0\n"
              "Either set the environment variable KORVOORB_CONFIG to point\n"
              "to the korvoORB configuration file, or enter the IOR for the\n"
              "naming service in to the registry in the (string) value\n"
              "NAMESERVICE , under the registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\KVT\\korvoORB\\2.0\n");
  }
}

// The names the configuration stores are the files the gatekeeper enforces.
TEST_F(Config, GatekeeperEnforcesTheConfiguredFiles) {
  const std::string deny = pd_dir.write("deny", "127.0.0.2\n");
  Outcome o;
  runText("GATEKEEPER_DENYFILE " + deny + "\n", o);
  // If the configuration was refused, no deny file is in force and the checks below would say
  // nothing about it.
  ASSERT_FALSE(o.raised);
  // No allow file is set here, so an address that the deny file does not list is let in.
  EXPECT_TRUE(korvoORB::gateKeeper::checkConnect("127.0.0.1"));
  EXPECT_FALSE(korvoORB::gateKeeper::checkConnect("127.0.0.2"));
}

// Exceptions other than MARSHAL from the conversion are not configuration
// errors of this reader; they reach the start-up sequence unchanged.
TEST_F(Config, OtherConversionFailuresPassThrough) {
  struct noMemoryTarget : recordingTarget {
    bool checkNameService(const char*) override { throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO); }
  } target;
  // Drives the reader directly, without a file or run(). NO_MEMORY is a CORBA system exception
  // just like MARSHAL, so a handler in applyEntries that caught the common base class would turn
  // it into INITIALIZE and fail this test.
  korvo::initFile f(target);
  const std::string text = "NAMESERVICE IOR:ctx\n";
  f.read_buffer(text.data(), text.size());
  EXPECT_THROW(f.applyEntries(), CORBA::NO_MEMORY);
}

}  // namespace
