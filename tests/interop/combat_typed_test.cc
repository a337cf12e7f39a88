// TypeCodes against Combat, an independent CORBA ORB written in Tcl, on
// 127.0.0.1, through TypeEcho::echoType (tests/interop/typed_ir.tcl). Our
// client sends a TypeCode of every kind to a Combat server, which decodes it
// into its own form and encodes it again; Combat's client sends TypeCodes to
// our typed_echo_server, among them a recursive one, which Combat writes with
// the indirection form and gets back the same. The Combat server answers one
// request with a recursive TypeCode: our client reads it whole and calls on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/CORBA.h"
#include "support/child_process.h"
#include "support/combat_peer.h"
#include "type_echo.h"

namespace {

using korvotest::childProcess;
using korvotest::combatClient;

using korvotest::interopFile;
std::string binPath(const std::string& name) { return std::string(KORVO_BIN_DIR) + "/" + name; }

using korvotest::kCombatOptions;

// One ORB serves the whole process, made on the first call. The variable is set before ORB_init so
// that the ORB can find it from the start. The static keeps the reference, so callers use the
// pointer without releasing it.
CORBA::ORB_ptr theOrb() {
  static CORBA::ORB_ptr orb = [] {
    ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    // ORB_init takes argc by reference and may edit argv, so both are writable locals, with the
    // usual null at the end.
    int argc = 1;
    char name[] = "combat_typed_test";
    char* argv[] = {name, nullptr};
    return CORBA::ORB_init(argc, argv, "korvoORB2");
  }();
  return orb;
}

// Borrows the TypeCodes in m: the sequence's type field takes over the pointer assigned to it, so
// each is duplicated first and the caller's reference stays valid. That lets Line pass the same
// inner twice. An empty list gives a sequence of length 0, as the exception Gone needs.
CORBA::StructMemberSeq members(std::vector<std::pair<const char*, CORBA::TypeCode_ptr>> m) {
  CORBA::StructMemberSeq seq;
  seq.length(static_cast<CORBA::ULong>(m.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) {
    seq[i].name = m[i].first;
    seq[i].type = CORBA::TypeCode::_duplicate(m[i].second);
  }
  return seq;
}

// Builds a union with the cases a and b, labelled 1 and 0, values that even a boolean
// discriminator can hold. The caller keeps its own reference to disc and still has to release it.
CORBA::TypeCode_ptr unionOn(CORBA::TypeCode_ptr disc, bool withDefault) {
  // The table's member types are handed over: only those counted are made.
  CORBA::PR_unionMember m[3] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 1},
                                {"b", CORBA::TypeCode::_duplicate(CORBA::_tc_string), 0},
                                {"c", withDefault ? CORBA::TypeCode::_duplicate(CORBA::_tc_double) : nullptr, 0}};
  // The last two arguments go together: three members with the default at index 2, or two members
  // and -1 for no default.
  return new CORBA::TypeCode("IDL:Shape:1.0", "Shape", *disc, m, withDefault ? 3 : 2, withDefault ? 2 : -1);
}

// One TypeCode to send, built only when its turn comes; what names it in failure messages.
struct kindCase {
  const char* what;
  // Each call hands over a reference that the caller must release, which the test does by putting
  // it in a TypeCode_var.
  std::function<CORBA::TypeCode_ptr()> make;
  // Combat keeps no aliases: what comes back is the aliased type.
  bool aliasesLost = false;
};

// The functions run after this one has returned, so they capture by value whatever they need.
std::vector<kindCase> everyKind() {
  CORBA::ORB_ptr orb = theOrb();
  std::vector<kindCase> cases;
  const std::pair<const char*, CORBA::TypeCode_ptr> simple[] = {
      {"void", CORBA::_tc_void},     {"short", CORBA::_tc_short},     {"long", CORBA::_tc_long},
      {"ushort", CORBA::_tc_ushort}, {"ulong", CORBA::_tc_ulong},     {"float", CORBA::_tc_float},
      {"double", CORBA::_tc_double}, {"boolean", CORBA::_tc_boolean}, {"char", CORBA::_tc_char},
      {"octet", CORBA::_tc_octet},   {"any", CORBA::_tc_any},         {"TypeCode", CORBA::_tc_TypeCode},
      {"string", CORBA::_tc_string}};
  for (const auto& s : simple) {
    // The table is a local array, so the function captures the pointer itself and not the entry.
    // Duplicating it lets the caller release the result without giving up the ORB's own constant.
    CORBA::TypeCode_ptr tc = s.second;
    cases.push_back({s.first, [tc] { return CORBA::TypeCode::_duplicate(tc); }});
  }
  cases.push_back({"bounded string", [orb] { return orb->create_string_tc(12); }});
  cases.push_back({"object reference", [orb] { return orb->create_interface_tc("IDL:Gadget:1.0", "Gadget"); }});
  cases.push_back({"CORBA::Object", [] { return CORBA::TypeCode::_duplicate(CORBA::_tc_Object); }});
  cases.push_back({"struct", [orb] {
                     // The inner type is released when the function returns; the struct's member
                     // list holds references of its own.
                     CORBA::TypeCode_var inner = orb->create_struct_tc(
                         "IDL:Point:1.0", "Point", members({{"x", CORBA::_tc_double}, {"y", CORBA::_tc_double}}));
                     return orb->create_struct_tc("IDL:Line:1.0", "Line",
                                                  members({{"from", inner}, {"to", inner}, {"label", CORBA::_tc_string}}));
                   }});
  cases.push_back({"exception", [orb] {
                     return orb->create_exception_tc("IDL:Broken:1.0", "Broken", members({{"why", CORBA::_tc_string}}));
                   }});
  cases.push_back({"exception without members",
                   [orb] { return orb->create_exception_tc("IDL:Gone:1.0", "Gone", members({})); }});
  // Shared by the plain enum and the union on an enum; each function captures its own copy of the
  // sequence.
  CORBA::EnumMemberSeq names;
  names.length(3);
  names[0] = "red";
  names[1] = "green";
  names[2] = "blue";
  cases.push_back({"enum", [orb, names] { return orb->create_enum_tc("IDL:Colour:1.0", "Colour", names); }});
  // Six discriminator types, each with and without a default, give twelve unions.
  for (CORBA::TypeCode_ptr disc : {CORBA::_tc_short, CORBA::_tc_ushort, CORBA::_tc_long, CORBA::_tc_ulong,
                                   CORBA::_tc_boolean, CORBA::_tc_char}) {
    for (bool withDefault : {false, true}) {
      cases.push_back({withDefault ? "union with a default" : "union", [disc, withDefault] { return unionOn(disc, withDefault); }});
    }
  }
  // Here the labels 1 and 0 stand for green and red, by their positions in names.
  cases.push_back({"union on an enum", [orb, names] {
                     CORBA::TypeCode_var colour = orb->create_enum_tc("IDL:Colour:1.0", "Colour", names);
                     return unionOn(colour, true);
                   }});
  cases.push_back({"sequence", [orb] { return orb->create_sequence_tc(0, CORBA::_tc_long); }});
  cases.push_back({"bounded sequence of sequences", [orb] {
                     CORBA::TypeCode_var inner = orb->create_sequence_tc(4, CORBA::_tc_octet);
                     return orb->create_sequence_tc(9, inner);
                   }});
  cases.push_back({"array", [orb] { return orb->create_array_tc(7, CORBA::_tc_short); }});
  cases.push_back({"alias", [orb] { return orb->create_alias_tc("IDL:Count:1.0", "Count", CORBA::_tc_ulong); }, true});
  // Only the member n is an alias, so the outer kind is a struct on both sides and the difference
  // lies one level down.
  cases.push_back({"alias inside a struct", [orb] {
                     CORBA::TypeCode_var count = orb->create_alias_tc("IDL:Count:1.0", "Count", CORBA::_tc_ulong);
                     return orb->create_struct_tc("IDL:Tally:1.0", "Tally", members({{"n", count}}));
                   },
                   true});
  return cases;
}

struct combatTypedServer : korvotest::combatServer {
  combatTypedServer() : combatServer("combat_typed_server.tcl") {}
};

// The loop and the recursive part use the same echo reference, so a reply that was misread would
// also upset the calls after it.
TEST(CombatTypeCodes, OurClientToCombatServerWithEveryKind) {
  ASSERT_EQ(korvotest::combatProblem(), "");
  combatTypedServer server;
  ASSERT_EQ(server.ior.substr(0, 4), "IOR:") << server.ior << server.proc->transcript();
  CORBA::Object_var obj = theOrb()->string_to_object(server.ior.c_str());
  TypeEcho_var echo = TypeEcho::_narrow(obj);
  ASSERT_FALSE(CORBA::is_nil(echo));
  for (const kindCase& c : everyKind()) {
    SCOPED_TRACE(c.what);
    CORBA::TypeCode_var sent = c.make();
    CORBA::TypeCode_var back;
    try {
      back = echo->echoType(sent);
    } catch (const CORBA::SystemException& e) {
      // Only this case fails; back is still nil, so the comparisons have to be skipped.
      ADD_FAILURE() << "raised " << e.NP_RepositoryId();
      continue;
    }
    // For the alias Count, sent expands to unsigned long, and that is the kind expected back. The
    // temporary TypeCode_var releases the expanded copy.
    EXPECT_EQ(back->kind(), CORBA::TypeCode_var(sent->NP_aliasExpand())->kind());
    // Combat keeps repository ids, drops names (empty ones compare equal)
    // and the ids of enums, and keeps no aliases.
    EXPECT_TRUE(back->NP_expandEqual(sent, 1));
    // The strict comparison tells an alias from its target, so it is left out for the two alias
    // cases, which the looser check above still covers.
    if (!c.aliasesLost) {
      EXPECT_TRUE(back->equal(sent));
    }
  }
  // A reply carrying a recursive TypeCode (struct Node { sequence<Node>
  // next; }) is read whole: equal to the one built here, which Combat echoes
  // unchanged too.
  CORBA::TypeCode_var trigger = theOrb()->create_string_tc(99);
  // A string bounded at 99 is the request that the Combat server answers with its recursive type
  // instead of an echo. The bounded string in the loop has 12, so it doesn't set this off.
  CORBA::TypeCode_var node = echo->echoType(trigger);
  // A placeholder that gets its meaning only when a struct with the same repository id encloses
  // it, so this id and the one given to create_struct_tc must match.
  CORBA::TypeCode_var self = theOrb()->create_recursive_tc("IDL:Node:1.0");
  CORBA::TypeCode_var next = theOrb()->create_sequence_tc(0, self);
  CORBA::TypeCode_var ours = theOrb()->create_struct_tc("IDL:Node:1.0", "Node", members({{"next", next}}));
  EXPECT_TRUE(node->equal(ours));
  // Goes from Node through its member next to the sequence's element, which must be the whole Node
  // again and not an unresolved placeholder.
  CORBA::TypeCode_var element = CORBA::TypeCode_var(node->member_type(0))->content_type();
  EXPECT_TRUE(element->equal(ours));
  CORBA::TypeCode_var echoed = echo->echoType(ours);
  EXPECT_TRUE(echoed->equal(ours));
  // A plain type afterwards shows that the recursive replies were read to their exact end.
  CORBA::TypeCode_var after = echo->echoType(CORBA::_tc_long);
  EXPECT_TRUE(after->equal(CORBA::_tc_long));
}

// The roles are reversed here: our server runs as a child process and Combat's client keeps its
// reference in the Tcl variable t.
class CombatClientToTypedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(korvotest::combatProblem(), "");
    // The shell gets the server's path as $0, so the path needs no quoting inside the script. With
    // exec the server replaces the shell, so kill reaches the server itself.
    server = std::make_unique<childProcess>("/bin/sh", std::vector<std::string>{"-c", "KORVOORB_USEHOSTNAME=127.0.0.1 exec \"$0\"",
                                                                                 binPath("typed_echo_server")});
    // The server's first line must be its reference; l is empty if none arrives in time, so it is
    // tested before it is used.
    auto l = server->line(std::chrono::seconds(20));
    ASSERT_TRUE(l && l->rfind("IOR:", 0) == 0);
    client = std::make_unique<combatClient>(interopFile("combat_client.tcl"), kCombatOptions);
    ASSERT_TRUE(client->ready());
    ASSERT_EQ(client->eval("source [file join $here typed_ir.tcl]").substr(0, 3), "ok ");
    ASSERT_EQ(client->eval("set t [corba::string_to_object " + *l + "]").substr(0, 3), "ok ");
    // What comes back must be the type sent, in Combat's own notation
    // (Combat's "corba::type equivalent" fails on basic types).
    ASSERT_EQ(client->eval("proc type_check {o spec} { set r [$o echoType $spec]; "
                           "if {$r eq $spec} { return same }; return \"differs: $r\" }"),
              "ok ");
  }
  // SetUp may have stopped before making either one, so both are checked; the client goes first,
  // while its server still runs.
  void TearDown() override {
    if (client) client->stop();
    if (server) server->kill();
  }

  std::unique_ptr<childProcess> server;
  std::unique_ptr<combatClient> client;
};

// Specs of several words are in braces so that Tcl passes them as one argument: {string 10}
// reaches type_check as a single spec, while long needs none.
TEST_F(CombatClientToTypedServer, EveryKindARecursiveOneAmong) {
  const struct {
    const char* what;
    std::string spec;
    std::string answer;
  } cases[] = {
      {"basic types", "void", "ok same"},
      {"long", "long", "ok same"},
      {"unsigned short", "{unsigned short}", "ok same"},
      {"double", "double", "ok same"},
      {"any", "any", "ok same"},
      {"TypeCode", "TypeCode", "ok same"},
      {"bounded string", "{string 10}", "ok same"},
      {"object reference", "{Object IDL:Gadget:1.0}", "ok same"},
      {"struct", "{struct IDL:Point:1.0 {x double y double tag string}}", "ok same"},
      {"struct without id", "{struct {} {s short ul {unsigned long}}}", "ok same"},
      {"exception", "{exception IDL:Broken:1.0 {why string}}", "ok same"},
      {"enum", "{enum {red green blue}}", "ok same"},
      {"union with default", "{union IDL:Shape:1.0 short {1 long 2 string (default) double}}", "ok same"},
      {"union on char", "{union {} char {a long b {sequence octet}}}", "ok same"},
      {"union on boolean", "{union {} boolean {0 boolean 1 string}}", "ok same"},
      {"sequence", "{sequence {struct {} {a long}} 3}", "ok same"},
      {"array", "{array {array short 2} 4}", "ok same"},
      // Combat writes the recursion with the indirection form, and reads
      // the one written here.
      {"recursive struct", "{struct IDL:Node:1.0 {next {sequence {recursive IDL:Node:1.0}}}}", "ok same"},
      {"recursive struct with a member before",
       "{struct IDL:Tree:1.0 {v long kids {sequence {recursive IDL:Tree:1.0}}}}", "ok same"},
      {"recursive union", "{union IDL:U:1.0 long {1 long 2 {sequence {recursive IDL:U:1.0}}}}", "ok same"},
      {"after them", "{sequence long}", "ok same"},
  };
  // On a mismatch the answer starts with "ok differs:" and shows what came back, so the failure
  // message holds both forms.
  for (const auto& c : cases) EXPECT_EQ(client->eval("type_check $t " + c.spec), c.answer) << c.what;
  EXPECT_EQ(client->eval("sockets"), "ok 1");
}

}  // namespace
