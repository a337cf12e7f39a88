// The gatekeeper: the built-in policy over real allow and deny files, its
// fail-closed behaviour, replacement checks, and checks racing with changes.
#include "korvoORB/gatekeeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvoORB/log.h"
#include "support/capture_stderr.h"
#include "support/temp_dir.h"

namespace {

using korvoORB::gateKeeper;

// Drives the process-wide gatekeeper with real list files and compares its verdicts, log text and
// description. Tests either call configure, which writes the lists, names them and builds the
// policy at once, or name files directly and let the first checkConnect build it. The check and
// both file names are static state shared by all these tests, so the fixture clears them before
// and after each one; a check left installed would otherwise decide the next test's verdicts.
class GateKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed level keeps the log text, which tests compare exactly, independent of the level the
    // process started with.
    korvoORB::traceLevel = 1;
    reset();
  }
  void TearDown() override {
    reset();
    korvoORB::traceLevel = pd_trace;
  }
  static void reset() {
    // A null check selects the built-in policy, and two null names leave that policy without
    // lists, so it admits everyone.
    gateKeeper::setCheck(nullptr, nullptr);
    gateKeeper::setAllowFile(nullptr);
    gateKeeper::setDenyFile(nullptr);
  }

  // Names the files (written with the given contents) and builds the policy,
  // returning what the build logged.
  std::string configure(const std::optional<std::string>& allow, const std::optional<std::string>& deny) {
    // An absent list becomes a null name, which is not the same as an empty file: no allow file
    // admits everyone, while an allow file without addresses admits no one.
    gateKeeper::setAllowFile(allow ? pd_dir.write("allow", *allow).c_str() : nullptr);
    gateKeeper::setDenyFile(deny ? pd_dir.write("deny", *deny).c_str() : nullptr);
    // Capturing starts just before init, which builds the policy now instead of at the first
    // check, so the returned text is what the build wrote.
    korvo_test::CaptureStderr capture;
    gateKeeper::init();
    return capture.text();
  }

  // GoogleTest makes a new fixture object per test, so lists named "allow" and "deny" in one test
  // do not meet those of another.
  korvo_test::TempDir pd_dir;

 private:
  // Initialised at construction, before SetUp changes the level, so TearDown can put the earlier
  // value back.
  CORBA::ULong pd_trace = korvoORB::traceLevel;
};

TEST_F(GateKeeper, AcceptsAllWhenNoFileIsNamed) {
  EXPECT_EQ(gateKeeper::description(), "not installed. All incoming are accepted.");
  for (const char* peer : {"127.0.0.1", "127.0.0.254", "0.0.0.0", "255.255.255.255"})
    EXPECT_TRUE(gateKeeper::checkConnect(peer)) << peer;
}

// An unset optional means the file is not named at all; an empty string means a named file with no
// entries. Each peer is paired with whether it should be admitted.
struct ListCase {
  const char* label;
  std::optional<std::string> allow;
  std::optional<std::string> deny;
  std::vector<std::pair<const char*, bool>> peers;
};

TEST_F(GateKeeper, TableOfLists) {
  const std::vector<ListCase> cases = {
      {"allow one address", std::string("127.0.0.1\n"), {}, {{"127.0.0.1", true}, {"127.0.0.2", false}}},
      {"allow /8", std::string("127.0.0.0/8\n"), {},
       {{"127.0.0.1", true}, {"127.255.1.2", true}, {"126.255.255.255", false}, {"128.0.0.1", false}}},
      {"allow /0 admits everyone", std::string("0.0.0.0/0\n"), {},
       {{"127.0.0.1", true}, {"10.1.2.3", true}, {"255.255.255.255", true}}},
      {"allow /32 is one address", std::string("127.0.0.5/32\n"), {},
       {{"127.0.0.5", true}, {"127.0.0.4", false}, {"127.0.0.6", false}}},
      {"host bits of a range are ignored", std::string("127.0.0.9/24\n"), {},
       {{"127.0.0.1", true}, {"127.0.0.255", true}, {"127.0.1.1", false}}},
      {"comments, blanks, CRLF and trailing comments",
       std::string("# trusted peers\n\n   \t\n127.0.0.1 # me\r\n  127.0.0.7\t\n#127.0.0.8\n127.0.0.9"), {},
       {{"127.0.0.1", true}, {"127.0.0.7", true}, {"127.0.0.8", false}, {"127.0.0.9", true}, {"127.0.0.2", false}}},
      {"empty allow file admits no one", std::string("# nobody\n"), {}, {{"127.0.0.1", false}}},
      {"deny one address", {}, std::string("127.0.0.2\n"),
       {{"127.0.0.1", true}, {"127.0.0.2", false}, {"127.0.0.3", true}}},
      {"deny /8", {}, std::string("127.0.0.0/8\n"), {{"127.0.0.1", false}, {"10.0.0.1", true}}},
      {"empty deny file refuses no one", {}, std::string(""), {{"127.0.0.1", true}}},
      {"deny wins over allow", std::string("127.0.0.0/8\n"), std::string("127.0.0.3\n127.0.0.128/25\n"),
       {{"127.0.0.1", true}, {"127.0.0.3", false}, {"127.0.0.127", true}, {"127.0.0.200", false},
        {"192.168.0.1", false}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Well-formed lists must build without logging. Both names are set again for each case, so a
    // list from the previous case cannot linger.
    EXPECT_EQ(configure(c.allow, c.deny), "");
    for (const auto& [peer, admitted] : c.peers) EXPECT_EQ(gateKeeper::checkConnect(peer), admitted) << peer;
  }
}

TEST_F(GateKeeper, DescriptionNamesThePolicy) {
  configure(std::string("127.0.0.1\n"), {});
  const std::string allow = pd_dir.path() + "/allow";
  const std::string deny = pd_dir.path() + "/deny";
  EXPECT_EQ(gateKeeper::description(), "enforcing allow file " + allow + ". Only the peers it lists are accepted.");
  configure({}, std::string("127.0.0.1\n"));
  EXPECT_EQ(gateKeeper::description(), "enforcing deny file " + deny + ". The peers it lists are refused.");
  configure(std::string("127.0.0.1\n"), std::string("127.0.0.2\n"));
  EXPECT_EQ(gateKeeper::description(),
            "enforcing allow file " + allow + " and deny file " + deny + ". Peers allowed and not denied are accepted.");
}

// Any fault in a list closes the gate entirely, including for peers that a
// correct part of the lists would have admitted.
TEST_F(GateKeeper, MalformedListsFailClosed) {
  struct Bad {
    const char* label;
    std::string line;
  };
  // The NUL case passes its length, 14 (9 for the address, 1 for the NUL, 4 for "junk"), because a
  // string built from the bare literal would stop at the NUL and be a valid address.
  const std::vector<Bad> bad = {
      {"octet above 255", "127.0.0.256"},
      {"prefix 33", "127.0.0.0/33"},
      {"junk", "localhost"},
      {"two addresses on a line", "127.0.0.1 127.0.0.2"},
      {"three octets", "127.0.0"},
      {"empty prefix", "127.0.0.1/"},
      {"signed prefix", "127.0.0.0/+8"},
      {"negative prefix", "127.0.0.0/-1"},
      {"long prefix", "127.0.0.0/008"},
      {"prefix without address", "/8"},
      {"two slashes", "127.0.0.0/8/8"},
      {"NUL inside", std::string("127.0.0.1\0junk", 14)},
      {"IPv6", "::1"},
  };
  for (const Bad& b : bad) {
    for (const bool inDeny : {false, true}) {
      SCOPED_TRACE(std::string(b.label) + (inDeny ? " in the deny file" : " in the allow file"));
      const std::string text = "# list\n127.0.0.1\n" + b.line + "\n";
      const std::string log = inDeny ? configure(std::string("0.0.0.0/0\n"), text) : configure(text, {});
      const std::string file = pd_dir.path() + (inDeny ? "/deny" : "/allow");
      EXPECT_EQ(log, std::string("korvoORB2 gateKeeper: ") + (inDeny ? "deny" : "allow") + " file " + file +
                         " line 3: not an IPv4 address or address/prefix-length; every incoming connection is "
                         "refused.\n");
      EXPECT_FALSE(gateKeeper::checkConnect("127.0.0.1"));
      EXPECT_FALSE(gateKeeper::checkConnect("127.0.0.2"));
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(gateKeeper::description().rfind("closed (", 0), 0u) << gateKeeper::description();
    }
  }
}

TEST_F(GateKeeper, UnreadableFilesFailClosed) {
  const std::string dir = pd_dir.subdir("lists");
  const std::string missing = pd_dir.path() + "/missing";
  const std::vector<std::pair<std::string, std::string>> files = {
      {missing, "allow file " + missing + " does not exist or is not a file"},
      {dir, "allow file " + dir + " does not exist or is not a file"},
      {"/proc/self/mem", "cannot read allow file /proc/self/mem"},  // regular, but reads fail
  };
  for (const auto& [file, reason] : files) {
    SCOPED_TRACE(file);
    // Naming a file discards the policy built for the previous one; with no init call here, the
    // first check below does the building.
    gateKeeper::setAllowFile(file.c_str());
    korvo_test::CaptureStderr capture;
    EXPECT_FALSE(gateKeeper::checkConnect("127.0.0.1"));
    EXPECT_FALSE(gateKeeper::checkConnect("127.0.0.1"));
    // Built once: the failure is logged once, not at every check.
    EXPECT_EQ(capture.text(), "korvoORB2 gateKeeper: " + reason + "; every incoming connection is refused.\n");
    EXPECT_EQ(gateKeeper::description(), "closed (" + reason + "). All incoming are refused.");
  }
  // A deny file that cannot be read closes the gate too, rather than letting
  // every peer in.
  gateKeeper::setAllowFile(nullptr);
  // With the allow file cleared, only the deny file is left to decide.
  gateKeeper::setDenyFile(missing.c_str());
  korvo_test::CaptureStderr capture;
  EXPECT_FALSE(gateKeeper::checkConnect("127.0.0.1"));
}

TEST_F(GateKeeper, OversizedListFailsClosed) {
  std::string huge = "127.0.0.1\n#";
  // The text starts as a valid list, and the filler only lengthens its comment to 1048577 octets,
  // one over the limit, so size is the sole reason to refuse it.
  huge.resize(1024 * 1024 + 1, 'x');
  const std::string log = configure(huge, {});
  EXPECT_NE(log.find("is larger than 1048576 octets"), std::string::npos) << log;
  EXPECT_FALSE(gateKeeper::checkConnect("127.0.0.1"));
}

TEST_F(GateKeeper, PeerTextMustBeADottedAddress) {
  configure({}, std::string("10.0.0.1\n"));
  EXPECT_TRUE(gateKeeper::checkConnect("127.0.0.1"));
  EXPECT_TRUE(gateKeeper::checkConnect(0x7F000001u));
  EXPECT_FALSE(gateKeeper::checkConnect(0x0A000001u));
  for (const char* peer : {"127.0.0.1x", "", "127.1", "::1", " 127.0.0.1", "127.0.0.1/8"})
    EXPECT_FALSE(gateKeeper::checkConnect(peer)) << peer;
  EXPECT_FALSE(gateKeeper::checkConnect(static_cast<const char*>(nullptr)));
}

TEST_F(GateKeeper, FilesAreReadOnceUntilRenamed) {
  const std::string allow = pd_dir.write("allow", "127.0.0.1\n");
  gateKeeper::setAllowFile(allow.c_str());
  EXPECT_TRUE(gateKeeper::checkConnect("127.0.0.1"));
  pd_dir.write("allow", "127.0.0.2\n");
  EXPECT_TRUE(gateKeeper::checkConnect("127.0.0.1"));  // still the list read first
  // Setting the same name again is enough to make the next check read the file afresh.
  gateKeeper::setAllowFile(allow.c_str());
  EXPECT_FALSE(gateKeeper::checkConnect("127.0.0.1"));
  EXPECT_TRUE(gateKeeper::checkConnect("127.0.0.2"));
}

TEST_F(GateKeeper, ReplacementCheck) {
  gateKeeper::setDenyFile(pd_dir.write("deny", "127.0.0.0/8\n").c_str());
  gateKeeper::setCheck([](CORBA::ULong peer) -> CORBA::Boolean { return (peer & 1) != 0; }, "odd peers only.");
  EXPECT_EQ(gateKeeper::description(), "odd peers only.");
  EXPECT_TRUE(gateKeeper::checkConnect("127.0.0.1"));
  EXPECT_FALSE(gateKeeper::checkConnect("127.0.0.2"));
  // Naming files does not displace a program's own check.
  gateKeeper::setDenyFile(pd_dir.path().c_str());
  // The deny name is now a directory, which would close the built-in gate, so admission shows the
  // program's check still decides.
  EXPECT_TRUE(gateKeeper::checkConnect("127.0.0.1"));
  // An empty check brings back the built-in policy over the named files.
  gateKeeper::setDenyFile(pd_dir.write("deny", "127.0.0.1\n").c_str());
  gateKeeper::setCheck(nullptr, nullptr);
  EXPECT_FALSE(gateKeeper::checkConnect("127.0.0.1"));
  EXPECT_TRUE(gateKeeper::checkConnect("127.0.0.3"));
}

// Checks on several threads while another thread keeps renaming the files
// and swapping checks: every answer is one a policy in force could give.
TEST_F(GateKeeper, ChecksRaceWithChanges) {
  const std::string allow = pd_dir.write("allow", "127.0.0.0/24\n");
  const std::string deny = pd_dir.write("deny", "127.0.0.66\n");
  gateKeeper::setDenyFile(deny.c_str());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> checkers;
  for (int t = 0; t < 4; ++t)
    checkers.emplace_back([&] {
      for (int i = 0; i < 2000 && !stop.load(); ++i) {
        if (gateKeeper::checkConnect("127.0.0.66")) wrong.fetch_add(1);  // refused by every policy used
        gateKeeper::checkConnect("127.0.0.1");
        if (gateKeeper::description().empty()) wrong.fetch_add(1);
      }
    });
  for (int i = 0; i < 200; ++i) {
    gateKeeper::setAllowFile(i % 2 ? allow.c_str() : nullptr);
    gateKeeper::setDenyFile(deny.c_str());
    if (i % 10 == 0) gateKeeper::setCheck([](CORBA::ULong peer) -> CORBA::Boolean { return peer != 0x7F000042u; }, "x");
    if (i % 10 == 5) gateKeeper::setCheck(nullptr, nullptr);
  }
  stop.store(true);
  // The threads use the local counters and paths by reference, so they must end before the total
  // is read and the locals go away.
  for (std::thread& t : checkers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
