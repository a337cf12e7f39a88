// CORBA::ORB_init: the -ORB option parser (removal, argc, every message),
// the tunables it sets, the ORB singleton and the ORB pseudo-object rules.
#include "korvoORB/orb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/orb_options.h"
#include "frame/orb_state.h"
#include "giop/principal.h"
#include "korvoORB/CORBA.h"
#include "korvothread/korvothread.h"
#include "support/arg_vector.h"
#include "support/capture_stderr.h"

namespace {

using korvo_test::ArgVector;
using Args = std::vector<std::string>;

// The identifier has to match in full: the ArgumentVectors rows show "korvoORB", without the final
// 2, being refused just as "quuxORB7" is.
const char* const kOrbId = "korvoORB2";

// What one ORB_init call did, filled by initWith. The defaults of minor and completed differ from
// what a failure has to report (0 and COMPLETED_NO), so checks on them cannot pass unless the
// exception was really caught and copied.
struct Outcome {
  bool ok = false;
  CORBA::ORB_ptr orb = nullptr;
  CORBA::ULong minor = 99;
  CORBA::CompletionStatus completed = CORBA::COMPLETED_YES;
  std::string log;
  Args remaining;
};

// Takes the vector by reference so that a test can look at argc and the slots after the call. Just
// INITIALIZE is turned into an Outcome; an exception of another type leaves this function and
// fails the test.
Outcome initWith(ArgVector& av, const char* id) {
  Outcome out;
  // Has to be in place before the call, and its text is read while it is still in scope.
  korvo_test::CaptureStderr capture;
  try {
    out.orb = CORBA::ORB_init(av.argc, av.argv(), id);
    out.ok = true;
  } catch (const CORBA::INITIALIZE& e) {
    out.minor = e.minor();
    out.completed = e.completed();
  }
  // Read on success and failure alike, since a call that fails may already have removed the
  // options it accepted before the bad one.
  out.log = capture.text();
  out.remaining = av.remaining();
  return out;
}

// Restores every tunable an option may change.
class OrbInit : public ::testing::Test {
 protected:
  // Level 1 lets the failure messages through, which the tests compare word for word; at level 0
  // the same failures print nothing, as TraceLevelZeroWritesNothing checks.
  void SetUp() override { korvoORB::traceLevel = 1; }
  // Runs even when an ASSERT ended the test early, so a trace level or size limit set halfway
  // through does not reach the next test.
  void TearDown() override {
    korvoORB::traceLevel = pd_trace;
    korvoORB::strictIIOP = pd_strict;
    korvoORB::tcAliasExpand = pd_alias;
    korvoORB::MaxMessageSize(pd_maxMsg);
  }

  // The vector lives just for this call, and the Outcome keeps its own copy of the remaining
  // arguments. A test that needs argc or the slots past it builds its own ArgVector and calls
  // initWith.
  Outcome init(Args args, const char* id) {
    ArgVector av(std::move(args));
    return initWith(av, id);
  }

  // Checks a failed call as a whole. The log must match exactly, so an extra line fails too, and
  // remaining must still hold the rejected option with its value.
  void expectFailure(const Outcome& o, const std::string& log, const Args& remaining) {
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.minor, 0u);
    EXPECT_EQ(o.completed, CORBA::COMPLETED_NO);
    EXPECT_EQ(o.log, log);
    EXPECT_EQ(o.remaining, remaining);
  }

 private:
  // These initialisers run when the fixture object is built, before SetUp sets the trace level to
  // 1. gtest builds a new object for each test, so pd_trace holds the level from before that test
  // and not the 1.
  CORBA::ULong pd_trace = korvoORB::traceLevel;
  CORBA::Boolean pd_strict = korvoORB::strictIIOP;
  CORBA::Boolean pd_alias = korvoORB::tcAliasExpand;
  CORBA::ULong pd_maxMsg = korvoORB::MaxMessageSize();
};

// One row of ArgumentVectors. A null id passes no identifier to ORB_init, so -ORBid in args has to
// supply it. remaining and log are compared for successful rows as well, where an empty log means
// that nothing may be printed.
struct ParseCase {
  const char* what;
  Args args;
  const char* id;
  bool ok;
  Args remaining;
  std::string log;
};

// Covers which entries leave the vector and when. For {"prog", "-ORBtcAliasExpand", "0",
// "-ORBbad", "1"} the first pair is accepted and removed, then -ORBbad fails, leaving {"prog",
// "-ORBbad", "1"}. A wrong identifier argument fails before that: with "quuxORB7" even the valid
// "-ORBtraceLevel 3" stays in the vector.
TEST_F(OrbInit, ArgumentVectors) {
  const std::string failed = "CORBA::ORB_init failed: ";
  // The entry after an option is its value whatever it looks like: in "-ORBserverName -ORBid" the
  // second word is the name, so no missing -ORBid parameter is reported.
  const ParseCase cases[] = {
      {"identifier and no options", {"prog", "file", "-x"}, kOrbId, true, {"prog", "file", "-x"}, ""},
      {"empty vector", {}, kOrbId, true, {}, ""},
      {"-ORBid in the vector", {"prog", "-ORBid", "korvoORB2"}, nullptr, true, {"prog"}, ""},
      {"-ORBid with the identifier too", {"prog", "-ORBid", "korvoORB2", "x"}, kOrbId, true, {"prog", "x"}, ""},
      {"no identifier anywhere", {"prog", "file"}, nullptr, false, {"prog", "file"},
       failed + "ORBid is not specified.\n"},
      {"wrong identifier argument", {"prog", "-ORBtraceLevel", "3"}, "quuxORB7", false,
       {"prog", "-ORBtraceLevel", "3"}, failed + "the ORBid (quuxORB7) is not korvoORB2\n"},
      {"wrong -ORBid value", {"prog", "-ORBid", "korvoORB"}, nullptr, false, {"prog", "-ORBid", "korvoORB"},
       failed + "the ORBid (korvoORB) is not korvoORB2\n"},
      {"options around a file name", {"prog", "-ORBtraceLevel", "1", "file", "-ORBstrictIIOP", "0"}, kOrbId,
       true, {"prog", "file"}, ""},
      {"-ORB alone", {"prog", "-ORB", "x"}, kOrbId, false, {"prog", "-ORB", "x"},
       failed + "unknown ORB argument (-ORB)\n"},
      {"unknown -ORB option", {"prog", "-ORBfoo", "1"}, kOrbId, false, {"prog", "-ORBfoo", "1"},
       failed + "unknown ORB argument (-ORBfoo)\n"},
      {"option names are case-sensitive", {"prog", "-ORBId", "korvoORB2"}, kOrbId, false,
       {"prog", "-ORBId", "korvoORB2"}, failed + "unknown ORB argument (-ORBId)\n"},
      {"option with a suffix", {"prog", "-ORBidx", "korvoORB2"}, kOrbId, false, {"prog", "-ORBidx", "korvoORB2"},
       failed + "unknown ORB argument (-ORBidx)\n"},
      {"short and lower-case arguments stay", {"prog", "-OR", "-orbid", "korvoORB2", "-O", ""}, kOrbId, true,
       {"prog", "-OR", "-orbid", "korvoORB2", "-O", ""}, ""},
      {"accepted option before a failing one is removed", {"prog", "-ORBtcAliasExpand", "0", "-ORBbad", "1"},
       kOrbId, false, {"prog", "-ORBbad", "1"}, failed + "unknown ORB argument (-ORBbad)\n"},
      {"a value that looks like an option", {"prog", "-ORBserverName", "-ORBid"}, kOrbId, true, {"prog"}, ""},
      {"port 65535 accepted", {"prog", "-ORBInitialPort", "65535"}, kOrbId, true, {"prog"}, ""},
      {"port 1 accepted", {"prog", "-ORBInitialPort", "1"}, kOrbId, true, {"prog"}, ""},
      {"adjacent options", {"prog", "-ORBstrictIIOP", "0", "-ORBtcAliasExpand", "0", "tail"}, kOrbId, true,
       {"prog", "tail"}, ""},
  };
  // The rows run one after another in the same process, so a tunable set by one row still holds in
  // the next. The row that sets the trace level successfully sets it to 1, which keeps the
  // messages of later rows visible.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Outcome o = init(tc.args, tc.id);
    EXPECT_EQ(o.ok, tc.ok);
    // A successful call leaves minor and completed at their defaults of 99 and COMPLETED_YES, so
    // these checks apply to failures alone.
    if (!tc.ok) {
      EXPECT_EQ(o.minor, 0u);
      EXPECT_EQ(o.completed, CORBA::COMPLETED_NO);
    }
    EXPECT_EQ(o.log, tc.log);
    EXPECT_EQ(o.remaining, tc.remaining);
  }
}

// Puts each option last in the vector, where no entry is left to be its value. -ORBhelp has no row
// because it takes no value.
TEST_F(OrbInit, EveryMissingValueMessage) {
  const struct {
    const char* option;
    const char* message;
  } cases[] = {
      {"-ORBid", "CORBA::ORB_init failed: missing -ORBid parameter.\n"},
      {"-ORBtraceLevel", "CORBA::ORB_init failed: missing -ORBtraceLevel parameter.\n"},
      {"-ORBstrictIIOP", "CORBA::ORB_init failed: missing -ORBstrictIIOP parameter (0 or 1).\n"},
      {"-ORBtcAliasExpand", "CORBA::ORB_init failed: missing -ORBtcAliasExpand parameter (0 or 1).\n"},
      {"-ORBgiopMaxMsgSize", "CORBA::ORB_init failed: missing -ORBgiopMaxMsgSize parameter.\n"},
      {"-ORBgiopMaxVersion", "CORBA::ORB_init failed: missing -ORBgiopMaxVersion parameter (1.0, 1.1 or 1.2).\n"},
      {"-ORBgiopFragmentSize", "CORBA::ORB_init failed: missing -ORBgiopFragmentSize parameter.\n"},
      {"-ORBwideByteOrderMark", "CORBA::ORB_init failed: missing -ORBwideByteOrderMark parameter (0 or 1).\n"},
      {"-ORBcallTimeout", "CORBA::ORB_init failed: missing -ORBcallTimeout parameter (milliseconds).\n"},
      {"-ORBserverName", "CORBA::ORB_init failed: missing -ORBserverName parameter.\n"},
      {"-ORBInitialHost", "CORBA::ORB_init failed: missing -ORBInitialHost parameter.\n"},
      {"-ORBInitialPort", "CORBA::ORB_init failed: missing -ORBInitialPort parameter.\n"},
      {"-ORBInitRef", "CORBA::ORB_init failed: missing -ORBInitRef parameter (Name=URL).\n"},
      {"-ORBDefaultInitRef", "CORBA::ORB_init failed: missing -ORBDefaultInitRef parameter.\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.option);
    // Three entries go in and the same three must come out: an option without its value is not
    // removed.
    expectFailure(init({"prog", "file", tc.option}, kOrbId), tc.message, {"prog", "file", tc.option});
  }
}

// Each row is a value that must be refused with its option's own message. Several sit just past a
// limit: 65536 is one more than the highest port, and 15 one less than the smallest fragment size
// other than 0.
TEST_F(OrbInit, EveryInvalidValueMessage) {
  const std::string trace = "CORBA::ORB_init failed: invalid -ORBtraceLevel parameter.\n";
  const std::string strict = "CORBA::ORB_init failed: invalid -ORBstrictIIOP parameter.\n";
  const std::string alias = "CORBA::ORB_init failed: invalid -ORBtcAliasExpand parameter.\n";
  const std::string size = "CORBA::ORB_init failed: invalid -ORBgiopMaxMsgSize parameter.\n";
  const std::string port = "CORBA::ORB_init failed: invalid -ORBInitialPort parameter.\n";
  const std::string initRef = "CORBA::ORB_init failed: invalid -ORBInitRef parameter (Name=URL).\n";
  const std::string defaultRef =
      "CORBA::ORB_init failed: invalid -ORBDefaultInitRef parameter (a corbaloc or corbaname URL).\n";
  const std::string timeout = "CORBA::ORB_init failed: invalid -ORBcallTimeout parameter.\n";
  const std::string version = "CORBA::ORB_init failed: invalid -ORBgiopMaxVersion parameter (1.0, 1.1 or 1.2).\n";
  const std::string fragment =
      "CORBA::ORB_init failed: invalid -ORBgiopFragmentSize parameter (0, or 16 and more).\n";
  const std::string mark = "CORBA::ORB_init failed: invalid -ORBwideByteOrderMark parameter (0 or 1).\n";
  // Rows for one option share the message string declared above through a reference, so a changed
  // wording is edited in one place. The numbers also catch silent truncation: 4294967297 is 2^32 +
  // 1, which cut to 32 or 16 bits would become the valid port 1.
  const struct {
    const char* option;
    const char* value;
    const std::string& message;
  } cases[] = {
      // Not exactly one number: letters, trailing garbage, signs, blanks, empty.
      {"-ORBtraceLevel", "abc", trace},
      {"-ORBtraceLevel", "12abc", trace},
      {"-ORBtraceLevel", "-1", trace},
      {"-ORBtraceLevel", "+1", trace},
      {"-ORBtraceLevel", " 12", trace},
      {"-ORBtraceLevel", "12 ", trace},
      {"-ORBtraceLevel", "", trace},
      // Does not fit the 32-bit tunable.
      {"-ORBtraceLevel", "4294967296", trace},
      {"-ORBtraceLevel", "18446744073709551616", trace},
      {"-ORBstrictIIOP", "yes", strict},
      {"-ORBstrictIIOP", "1x", strict},
      {"-ORBstrictIIOP", "-1", strict},
      {"-ORBstrictIIOP", "4294967296", strict},
      {"-ORBtcAliasExpand", "true", alias},
      {"-ORBtcAliasExpand", "+0", alias},
      {"-ORBtcAliasExpand", "", alias},
      {"-ORBgiopMaxMsgSize", "2M", size},
      {"-ORBgiopMaxMsgSize", "-5", size},
      {"-ORBgiopMaxMsgSize", "4294967296", size},
      {"-ORBcallTimeout", "2s", timeout},
      {"-ORBcallTimeout", "-5", timeout},
      {"-ORBcallTimeout", "4294967296", timeout},
      {"-ORBcallTimeout", "", timeout},
      {"-ORBgiopMaxVersion", "1.3", version},
      {"-ORBgiopMaxVersion", "2.0", version},
      {"-ORBgiopMaxVersion", "1", version},
      {"-ORBgiopMaxVersion", "1.2 ", version},
      {"-ORBgiopFragmentSize", "15", fragment},
      {"-ORBgiopFragmentSize", "1", fragment},
      {"-ORBgiopFragmentSize", "4294967296", fragment},
      {"-ORBgiopFragmentSize", "1k", fragment},
      {"-ORBwideByteOrderMark", "yes", mark},
      {"-ORBwideByteOrderMark", "10", mark},
      {"-ORBwideByteOrderMark", "", mark},
      {"-ORBInitialPort", "0", port},
      {"-ORBInitialPort", "65536", port},
      {"-ORBInitialPort", "4294967297", port},
      {"-ORBInitialPort", "port", port},
      {"-ORBInitialPort", "90x", port},
      {"-ORBInitialPort", "-900", port},
      {"-ORBInitialPort", "", port},
      // Name=URL with a name and a reference that parses.
      {"-ORBInitRef", "NameService", initRef},
      {"-ORBInitRef", "=corbaloc::h/k", initRef},
      {"-ORBInitRef", "NameService=", initRef},
      {"-ORBInitRef", "NameService=corbaloc::h:0/k", initRef},
      {"-ORBInitRef", "NameService=IOR:zz", initRef},
      {"-ORBInitRef", "NameService=http://h/", initRef},
      {"-ORBDefaultInitRef", "IOR:00", defaultRef},
      {"-ORBDefaultInitRef", "corbaloc::h:99999", defaultRef},
      {"-ORBDefaultInitRef", "", defaultRef},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.option) + " '" + tc.value + "'");
    // Read again for each row, so the check below compares the limit just before and just after
    // that one call.
    CORBA::ULong before = korvoORB::MaxMessageSize();
    // The "tail" entry makes a wrong removal visible: if the option or its value were taken out,
    // "tail" would move down and the vectors would differ.
    expectFailure(init({"prog", tc.option, tc.value, "tail"}, kOrbId), tc.message,
                  {"prog", tc.option, tc.value, "tail"});
    // A refused value must leave the tunables as they were. The expected 1 comes from SetUp; the 0
    // for callTimeout relies on a test that changes it setting it back, as OptionsSetTheTunables
    // does at its end.
    EXPECT_EQ(korvoORB::traceLevel, 1u);
    EXPECT_EQ(korvoORB::MaxMessageSize(), before);
    EXPECT_EQ(korvoORB::callTimeout, 0u);
  }
}

// -ORBhelp lists every option with its line and is removed alone; the
// program goes on.
TEST_F(OrbInit, HelpListsEveryOptionAndIsRemoved) {
  korvoORB::traceLevel = 0;  // printed whatever the trace level
  const Outcome o = init({"prog", "a", "-ORBhelp", "b"}, kOrbId);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.remaining, (Args{"prog", "a", "b"}));
  // rfind with start position 0 can match at index 0 alone, so this tests that the text begins
  // with the heading.
  EXPECT_EQ(o.log.rfind("korvoORB2 options, taken from the command line by CORBA::ORB_init:\n", 0), 0u) << o.log;
  for (const char* option : {"-ORBid korvoORB2", "-ORBtraceLevel N", "-ORBstrictIIOP 0|1", "-ORBtcAliasExpand 0|1",
                             "-ORBgiopMaxMsgSize BYTES", "-ORBgiopMaxVersion 1.0|1.1|1.2", "-ORBgiopFragmentSize BYTES", "-ORBwideByteOrderMark 0|1", "-ORBcallTimeout MS", "-ORBserverName NAME",
                             "-ORBInitialHost HOST", "-ORBInitialPort PORT", "-ORBInitRef NAME=URL", "-ORBDefaultInitRef URL",
                             "-ORBListenEndpoints iiop://HOST:PORT", "-ORBhelp"}) {
    // The leading line break and two blanks tie the option to the start of its own line, and the
    // trailing blank requires something after the value's name, so a mention inside another
    // option's explanation does not count.
    EXPECT_NE(o.log.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  }
  // Then the adapter's options, which BOA_init takes.
  const std::size_t boa = o.log.find("\nkorvoORB2 adapter options, taken from the command line by CORBA::ORB::BOA_init:\n");
  // Has to stop the test, because the position found here is where the search for the adapter
  // options starts; options listed before this heading do not count.
  ASSERT_NE(boa, std::string::npos) << o.log;
  for (const char* option : {"-BOAid korvoORB2_BOA ", "-BOAiiop_port PORT ", "-BOAno_bootstrap_agent "})
    EXPECT_NE(o.log.find(std::string("\n  ") + option, boa), std::string::npos) << option;
  // One line per option after each heading, each with its explanation.
  std::size_t lines = 0;
  for (char c : o.log) lines += c == '\n';
  // 2 headings, 16 ORB options and 3 adapter options make 21 lines. A new option must be added to
  // its list above and to this number.
  EXPECT_EQ(lines, 21u);
}

// Runs calls in sequence and reads the tunables after each one. The first call has "file" between
// two options, which shows that parsing goes on past an ordinary argument.
TEST_F(OrbInit, OptionsSetTheTunables) {
  Outcome o = init({"prog", "-ORBtraceLevel", "20", "file", "-ORBstrictIIOP", "1"}, kOrbId);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.remaining, (Args{"prog", "file"}));
  EXPECT_EQ(korvoORB::traceLevel, 20u);
  EXPECT_TRUE(korvoORB::strictIIOP);

  // Takes back the level the last call set, so that the next call does not run at 20; the same is
  // done after the later calls that change it.
  korvoORB::traceLevel = 1;
  // Top of the ranges: 4294967295 is the largest 32-bit value and one less than the 4294967296
  // refused in EveryInvalidValueMessage. For -ORBtcAliasExpand a number other than 0 or 1 is
  // accepted, and 7 switches it on.
  o = init({"prog", "-ORBstrictIIOP", "0", "-ORBtcAliasExpand", "7", "-ORBgiopMaxMsgSize", "4294967295",
            "-ORBtraceLevel", "4294967295"},
           kOrbId);
  EXPECT_TRUE(o.ok);
  EXPECT_FALSE(korvoORB::strictIIOP);
  EXPECT_TRUE(korvoORB::tcAliasExpand);
  EXPECT_EQ(korvoORB::MaxMessageSize(), 4294967295u);
  EXPECT_EQ(korvoORB::traceLevel, 4294967295u);
  korvoORB::traceLevel = 1;

  // Leading zeros are allowed and do not mean octal: "0004096" gives 4096, whereas 9 is not an
  // octal digit.
  o = init({"prog", "-ORBtcAliasExpand", "0", "-ORBgiopMaxMsgSize", "0004096", "-ORBtraceLevel", "0"}, kOrbId);
  EXPECT_TRUE(o.ok);
  EXPECT_FALSE(korvoORB::tcAliasExpand);
  EXPECT_EQ(korvoORB::MaxMessageSize(), 4096u);
  EXPECT_EQ(korvoORB::traceLevel, 0u);
  korvoORB::traceLevel = 1;

  // The tunable holds just the minor number, so "1.2" gives 2. The first element names the pair
  // type because the list's type is deduced from it; the other braces then convert to that type.
  for (const auto& [text, minor] : {std::pair<const char*, int>{"1.2", 2}, {"1.1", 1}, {"1.0", 0}}) {
    o = init({"prog", "-ORBgiopMaxVersion", text}, kOrbId);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(korvoORB::giopMaxMinor, minor) << text;
  }

  // 16 is the smallest size accepted apart from 0, next to the refused 15, and 65536 shows that
  // the value is not cut to 16 bits.
  for (const auto& [text, size] : {std::pair<const char*, CORBA::ULong>{"16", 16}, {"65536", 65536}, {"0", 0}}) {
    o = init({"prog", "-ORBgiopFragmentSize", text}, kOrbId);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(korvoORB::giopFragmentSize, size) << text;
  }

  for (const auto& [text, on] : {std::pair<const char*, int>{"1", 1}, {"0", 0}}) {
    o = init({"prog", "-ORBwideByteOrderMark", text}, kOrbId);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(korvoORB::wideByteOrderMark, on) << text;
  }

  o = init({"prog", "-ORBcallTimeout", "2500", "tail"}, kOrbId);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.remaining, (Args{"prog", "tail"}));
  EXPECT_EQ(korvoORB::callTimeout, 2500u);
  // Also puts callTimeout back to 0, which EveryInvalidValueMessage expects to find; TearDown does
  // not touch this tunable.
  o = init({"prog", "-ORBcallTimeout", "0"}, kOrbId);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(korvoORB::callTimeout, 0u);
}

// Without -ORBserverName the name is taken from the first entry of the vector, path included. With
// the option, the option wins over "prog".
TEST_F(OrbInit, ServerNameInitialHostAndPort) {
  Outcome o = init({"/usr/bin/prog", "x"}, kOrbId);
  ASSERT_TRUE(o.ok);
  ASSERT_NE(korvoORB::serverName, nullptr);
  EXPECT_STREQ(korvoORB::serverName, "/usr/bin/prog");

  o = init({"prog", "-ORBserverName", "echo server", "-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", "2809"},
           kOrbId);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.remaining, (Args{"prog"}));
  EXPECT_STREQ(korvoORB::serverName, "echo server");
  ASSERT_NE(korvo::initialHost(), nullptr);
  EXPECT_STREQ(korvo::initialHost(), "127.0.0.1");
  // A port inside the range; the limits 1 and 65535 are accepted in ArgumentVectors, and 0 and
  // 65536 refused in EveryInvalidValueMessage.
  EXPECT_EQ(korvo::initialPort(), 2809);

  // An empty vector leaves the program name as it was.
  o = init({}, kOrbId);
  ASSERT_TRUE(o.ok);
  EXPECT_STREQ(korvoORB::serverName, "echo server");

  // A null vector is an empty one, whatever argc claims.
  int argc = 3;
  EXPECT_NE(CORBA::ORB_init(argc, nullptr, kOrbId), nullptr);
  EXPECT_EQ(argc, 3);
}

// Removing entries 2 and 3 moves "b" from slot 4 to slot 2 and lowers argc from 5 to 3. Slot 3 is
// not set to null, so code that reads the vector afterwards must stop at argc and not look for a
// null pointer.
TEST_F(OrbInit, RemovalLeavesEntriesPastTheNewArgcAlone) {
  ArgVector av({"prog", "a", "-ORBtraceLevel", "1", "b"});
  Outcome o = initWith(av, kOrbId);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(av.argc, 3);
  EXPECT_EQ(o.remaining, (Args{"prog", "a", "b"}));
  // The old entries 3 and 4 keep their pointers; no terminator is written.
  EXPECT_STREQ(av.slot(3), "1");
  EXPECT_STREQ(av.slot(4), "b");
  EXPECT_EQ(av.slot(5), nullptr);
}

// The failures are the same kinds as in the tests above, and they must still throw: level 0
// silences the message, not the exception.
TEST_F(OrbInit, TraceLevelZeroWritesNothing) {
  const Args failing[] = {
      {"prog", "-ORBbogus", "1"},
      {"prog", "-ORBtraceLevel"},
      {"prog", "-ORBInitialPort", "0"},
      {"prog", "-ORBid", "other"},
  };
  for (const auto& args : failing) {
    // Set in each round, since SetUp leaves the level at 1 and a call with options may change it.
    korvoORB::traceLevel = 0;
    Outcome o = init(args, kOrbId);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.log, "");
  }
  korvoORB::traceLevel = 0;
  Outcome o = init({"prog"}, nullptr);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.log, "");
  korvoORB::traceLevel = 0;
  o = init({"prog"}, "other");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.log, "");
  // Silenced by an earlier option of the same vector.
  korvoORB::traceLevel = 1;
  // Options take effect as they are parsed: the level is already 0 when -ORBnope fails, so the
  // failure that would be printed at level 1 stays silent.
  o = init({"prog", "-ORBtraceLevel", "0", "-ORBnope", "1"}, kOrbId);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.log, "");
}

// The identifier arrives once as the argument and once through -ORBid, and both ways must lead to
// the same object.
TEST_F(OrbInit, EveryCallReturnsTheSameOrb) {
  Outcome first = init({"prog"}, kOrbId);
  Outcome second = init({"prog", "-ORBid", "korvoORB2"}, nullptr);
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(second.ok);
  EXPECT_NE(first.orb, nullptr);
  EXPECT_EQ(first.orb, second.orb);
  EXPECT_EQ(korvo::orbSingleton(), first.orb);
  // A later failing call does not disturb the singleton.
  EXPECT_FALSE(init({"prog", "-ORBx", "1"}, kOrbId).ok);
  // The failed call has no ORB to return, so the singleton is compared with the pointer from the
  // first call.
  EXPECT_EQ(korvo::orbSingleton(), first.orb);
}

// Threads that all call ORB_init at once.
class InitCaller : public korvo_thread {
 protected:
  // Hands the ORB pointer back as the thread's result, which the test collects with join. Each
  // thread builds its own vector, because ORB_init changes argc and the entries and the threads
  // would otherwise write to the same ones.
  void* run_joinable(void*) override {
    ArgVector av({"prog", "-ORBstrictIIOP", "0"});
    try {
      return CORBA::ORB_init(av.argc, av.argv(), kOrbId);
    } catch (...) {
      // Turns a failure into a null result, which the comparisons in the test then report.
      return nullptr;
    }
  }
};

// Run by itself, this test has the threads compete to create the ORB; after other tests in the
// same process the ORB exists already and they compete just in parsing and lookup.
TEST_F(OrbInit, ConcurrentCallsShareOneOrb) {
  std::vector<korvo_thread*> threads;
  for (int i = 0; i < 6; ++i) {
    threads.push_back(new InitCaller);
    threads.back()->start_undetached();
  }
  std::vector<void*> results;
  // Joins all threads before the first check, so that a failing ASSERT cannot end the test while
  // one is still inside ORB_init.
  for (auto* t : threads) {
    void* r = nullptr;
    t->join(&r);
    results.push_back(r);
  }
  // Once the first result is known not to be null, comparing the others with it also shows that no
  // other thread failed.
  ASSERT_NE(results[0], nullptr);
  for (void* r : results) EXPECT_EQ(r, results[0]);
  EXPECT_EQ(korvo::orbSingleton(), results[0]);
}

TEST_F(OrbInit, PrincipalIsNobodyAfterStartUp) {
  ASSERT_TRUE(init({"prog"}, kOrbId).ok);
  const CORBA::Octet expected[] = {'n', 'o', 'b', 'o', 'd', 'y', 0};
  // The terminating zero is part of the value, so the length is 7 and not 6. It is an ASSERT
  // because the loop below indexes the sequence up to that length.
  ASSERT_EQ(korvo::myPrincipalID.length(), sizeof expected);
  for (CORBA::ULong i = 0; i < sizeof expected; ++i) EXPECT_EQ(korvo::myPrincipalID[i], expected[i]);
}

// Needs no fixture, since an empty vector sets no tunables. _duplicate returns the same pointer
// and release leaves the ORB usable, so a missing or an extra release of the ORB does not change
// its lifetime here.
TEST(OrbObject, PseudoObjectOperations) {
  int argc = 0;
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, nullptr, kOrbId);
  ASSERT_NE(orb, nullptr);
  EXPECT_EQ(CORBA::ORB::_duplicate(orb), orb);
  EXPECT_EQ(CORBA::ORB::_nil(), nullptr);
  EXPECT_FALSE(CORBA::is_nil(orb));
  EXPECT_TRUE(CORBA::is_nil(CORBA::ORB::_nil()));
  CORBA::release(orb);  // does nothing: the ORB lives on
  EXPECT_EQ(CORBA::ORB_init(argc, nullptr, kOrbId), orb);
}

// Catches by the base class to show that handlers for UserException receive it; the dynamic_cast
// then shows that the full type is still there.
TEST(OrbObject, InvalidNameIsAMemberlessUserException) {
  try {
    throw CORBA::ORB::InvalidName();
  } catch (const CORBA::UserException& e) {
    const auto* in = dynamic_cast<const CORBA::ORB::InvalidName*>(&e);
    ASSERT_NE(in, nullptr);
    // The result equals the offset passed in, so the exception adds neither members nor padding:
    // rounding 13 up to a multiple of 4 would give 16.
    EXPECT_EQ(in->NP_alignedSize(13), 13u);
    EXPECT_EQ(in->NP_alignedSize(0), 0u);
    CORBA::ORB::InvalidName copy(*in);
    EXPECT_EQ(copy.NP_alignedSize(5), 5u);
  }
}

// The version stands both in the symbol's name and in its text, so a version change has to update
// both sides of this line.
TEST(Version, MarkerText) { EXPECT_STREQ(_korvoORB_2_6, "korvoORB version 2.6.x"); }

}  // namespace
