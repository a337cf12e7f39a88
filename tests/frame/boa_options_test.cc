// The -BOA option parser on its own, with a port opener that records the
// ports: vectors with null entries (as a caller-built vector may hold), a
// null vector, refused ports, and what is left of the vector each time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/boa_options.h"
#include "korvoORB/log.h"

namespace {

// nullopt stands for a null entry.
using Entries = std::vector<std::optional<std::string>>;

// Each row gives parseBOAOptions an argument vector, an id and an opener that accepts or refuses
// ports, then states the result, the entries left, the ports asked for and the agent flag. The
// vector class lends the parser a writable argv and reads back what remains, with null entries
// kept apart from strings.
struct Case {
  const char* what;
  Entries args;
  const char* id;
  bool refusePorts;
  bool ok;
  Entries left;
  std::vector<CORBA::UShort> ports;
  bool noAgent;
};

// Owns the strings and the pointers to them. argc is public because the parser takes it by
// reference and lowers it as it removes options. A copy would still point into the strings of the
// first object, so it is used in place.
class Vector {
 public:
  explicit Vector(const Entries& e) : pd_text(e) {
    // Runs over the member and not over e, since the pointers must lead to writable strings that
    // live as long as this object.
    for (auto& t : pd_text) pd_ptrs.push_back(t ? t->data() : nullptr);
    // The closing null of an argv; argc does not count it.
    pd_ptrs.push_back(nullptr);
    argc = static_cast<int>(e.size());
  }
  char** argv() { return pd_ptrs.data(); }
  // Looks only at the first argc entries, as the parser left them, and turns null back into
  // nullopt so that the result compares with Case::left.
  Entries left() const {
    Entries out;
    for (int i = 0; i < argc; ++i) {
      const char* p = pd_ptrs[static_cast<std::size_t>(i)];
      out.push_back(p ? std::optional<std::string>(p) : std::nullopt);
    }
    return out;
  }
  int argc;

 private:
  std::vector<std::optional<std::string>> pd_text;
  std::vector<char*> pd_ptrs;
};

const auto none = std::nullopt;

TEST(BoaOptions, VectorsWithNullEntriesRefusedPortsAndWhatIsLeft) {
  korvoORB::traceLevel = 0;
  const char* id = "korvoORB2_BOA";
  const std::vector<Case> table = {
      {"all three options", {"p", "-BOAid", id, "-BOAiiop_port", "2809", "-BOAno_bootstrap_agent", "x"}, nullptr, false,
       true, {"p", "x"}, {2809}, true},
      {"null entries are not options", {"p", none, "x", none}, id, false, true, {"p", none, "x", none}, {}, false},
      {"null value of -BOAid is missing", {"p", "-BOAid", none}, nullptr, false, false, {"p", "-BOAid", none}, {},
       false},
      {"null value of -BOAiiop_port is missing", {"p", "-BOAiiop_port", none, "y"}, id, false, false,
       {"p", "-BOAiiop_port", none, "y"}, {}, false},
      {"refused port stops the parse", {"p", "-BOAno_bootstrap_agent", "-BOAiiop_port", "7", "z"}, id, true, false,
       {"p", "-BOAiiop_port", "7", "z"}, {7}, true},
      {"port at the upper limit", {"p", "-BOAiiop_port", "65535"}, id, false, true, {"p"}, {65535}, false},
      {"short -BOA prefix is unknown", {"p", "-BOA"}, id, false, false, {"p", "-BOA"}, {}, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Vector v(c.args);
    std::vector<CORBA::UShort> ports;
    bool noAgent = false;
    const korvo::boaPortOpener open = [&](CORBA::UShort port) {
      // Recorded before the answer, so a refused port shows too: the row with port 7 expects {7}
      // although the parse fails.
      ports.push_back(port);
      return !c.refusePorts;
    };
    EXPECT_EQ(korvo::parseBOAOptions(v.argc, v.argv(), c.id, open, noAgent), c.ok);
    // In the refused-port row the flag option ahead of the port is gone and noAgent is true, while
    // -BOAiiop_port and 7 stay: a failure does not undo what was parsed before it.
    EXPECT_EQ(v.left(), c.left);
    EXPECT_EQ(ports, c.ports);
    EXPECT_EQ(noAgent, c.noAgent);
  }
}

TEST(BoaOptions, NullVectorIsOneWithoutEntries) {
  korvoORB::traceLevel = 0;
  const korvo::boaPortOpener open = [](CORBA::UShort) { return true; };
  bool noAgent = false;
  // A count that disagrees with the null vector: the parser must not read entries by it, and must
  // leave it at 3.
  int argc = 3;
  EXPECT_TRUE(korvo::parseBOAOptions(argc, nullptr, "korvoORB2_BOA", open, noAgent));
  // Without a vector and without an id there is nothing to name the adapter, so the parse fails.
  EXPECT_FALSE(korvo::parseBOAOptions(argc, nullptr, nullptr, open, noAgent));
  EXPECT_EQ(argc, 3);
  EXPECT_FALSE(noAgent);
}

}  // namespace
