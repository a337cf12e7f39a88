// Combat's client against naming_server on 127.0.0.1, with the CosNaming
// type information written by hand for Combat: binding and resolving simple
// and compound names, lists with an iterator, unbinding, new contexts and
// their destruction, and the user exceptions as Combat decodes them
// (NotFound with its why and rest_of_name, AlreadyBound, InvalidName,
// NotEmpty).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/combat_peer.h"
#include "support/naming_server_child.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using korvotest::combatClient;

using korvotest::interopFile;

// Each test gets its own server process, name store and Combat client. SetUp leaves the root
// context in the Tcl variable root of the client's interpreter, where later commands find it.
// Commands go through client->eval, which answers with "ok " and the result or "exc " and the
// exception.
class CombatClientToNamingServer : public ::testing::Test {
 protected:
  // The server must be up before its reference can be put into the string_to_object command. An
  // ASSERT that fails here skips the test body, but TearDown still runs.
  void SetUp() override {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    naming = std::make_unique<korvotest::namingServerChild>(dir.path() + "/ns");
    ASSERT_TRUE(naming->started()) << naming->output();
    client = std::make_unique<combatClient>(interopFile("combat_client.tcl"),
                                            std::vector<std::string>{"-ORBHostName", "127.0.0.1"});
    ASSERT_TRUE(client->ready());
    // Only the prefix is compared, because the rest of the answer is the value given to root,
    // which the test can't know beforehand.
    ASSERT_EQ(client->eval("set root [corba::string_to_object " + naming->ior() + "]").substr(0, 3), "ok ");
  }
  // The client stops while its server is still there. It is null when SetUp failed before making
  // it, hence the check; resetting an empty naming does nothing.
  void TearDown() override {
    if (client) client->stop();
    naming.reset();
  }

  // Declared first and so destroyed last: the server's ns path lies inside this directory.
  korvo_test::TempDir dir;
  std::unique_ptr<korvotest::namingServerChild> naming;
  std::unique_ptr<combatClient> client;
};

// Ends in a space because each step appends its own why and rest_of_name; the constants after it
// are whole answers.
const char kNotFound[] = "exc IDL:omg.org/CosNaming/NamingContext/NotFound:1.0 ";
const char kAlreadyBound[] = "exc IDL:omg.org/CosNaming/NamingContext/AlreadyBound:1.0 {}";
const char kInvalidName[] = "exc IDL:omg.org/CosNaming/NamingContext/InvalidName:1.0 {}";
const char kNotEmpty[] = "exc IDL:omg.org/CosNaming/NamingContext/NotEmpty:1.0 {}";
const char kObjectNotExist[] =
    "exc IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0 {minor_code_value 0 completion_status COMPLETED_NO}";

// The steps are one story, not separate cases: they share the variables root, a, b and c and the
// bindings made so far. Moving or removing one changes what later ones expect, down to the last
// listing.
TEST_F(CombatClientToNamingServer, OperationsAndExceptions) {
  const std::string notFound = kNotFound;
  // Each entry is a label, a Tcl command and its whole answer. The bind and rebind commands make
  // plain object bindings even when the target is a context, so leaf.obj leads nowhere and
  // resolving a.ctx/b.ctx/leaf.obj/deeper gives not_context, with leaf.obj itself first in the
  // rest. With three bindings, list 1 leaves two for next_n 5 and none for next_one; list 0 leaves
  // three, taken as two, one and none.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> steps = {
      {"bind_new_context",
       {"set a [$root bind_new_context [name a.ctx]]; $a _is_a IDL:omg.org/CosNaming/NamingContext:1.0", "ok 1"}},
      {"a second context inside it", {"set b [$a bind_new_context [name b.ctx]]; expr 1", "ok 1"}},
      {"bind through a compound name", {"$root bind [name a.ctx/b.ctx/leaf.obj] $root", "ok "}},
      {"resolve the compound name",
       {"[$root resolve [name a.ctx/b.ctx/leaf.obj]] _is_a IDL:omg.org/CosNaming/NamingContext:1.0", "ok 1"}},
      {"resolve a context by its name", {"[$root resolve [name a.ctx/b.ctx]] _is_equivalent $b", "ok 1"}},
      {"bind the same name again", {"$root bind [name a.ctx/b.ctx/leaf.obj] $root", kAlreadyBound}},
      {"rebind it", {"$b rebind [name leaf.obj] $a", "ok "}},
      {"resolved after rebind", {"[$b resolve [name leaf.obj]] _is_equivalent $a", "ok 1"}},
      {"bind_new_context on a taken name", {"$root bind_new_context [name a.ctx]", kAlreadyBound}},
      {"a missing first component",
       {"$root resolve [name nothere/x.y]",
        notFound + "{why missing_node rest_of_name {{id nothere kind {}} {id x kind y}}}"}},
      {"a missing last component",
       {"$root resolve [name a.ctx/b.ctx/none]", notFound + "{why missing_node rest_of_name {{id none kind {}}}}"}},
      {"through an object that is no context",
       {"$root resolve [name a.ctx/b.ctx/leaf.obj/deeper]",
        notFound + "{why not_context rest_of_name {{id leaf kind obj} {id deeper kind {}}}}"}},
      {"the empty name", {"$root resolve [name {}]", kInvalidName}},
      {"bind under the empty name", {"$root bind {} $root", kInvalidName}},
      {"more bindings to list", {"$root bind [name x.obj] $root; $root bind [name y.obj] $root; expr 1", "ok 1"}},
      {"list everything at once",
       {"$root list 10 bl bi; list [bindings $bl] $bi", "ok {a.ctx:ncontext x.obj:nobject y.obj:nobject} 0"}},
      {"list one, the rest through the iterator",
       {"$root list 1 bl bi; set first [bindings $bl]; $bi next_n 5 more; set done [$bi next_one last];"
        " $bi destroy; list [llength $first] $done [lsort [concat $first [bindings $more]]]",
        "ok 1 0 {a.ctx:ncontext x.obj:nobject y.obj:nobject}"}},
      {"iterator exhausted",
       {"$root list 0 bl bi; $bi next_n 2 p; $bi next_n 2 q; set r [$bi next_n 2 z];"
        " $bi destroy; list $r [llength $z] [llength $bl]",
        "ok 0 0 0"}},
      {"unbind", {"$root unbind [name y.obj]", "ok "}},
      {"unbind again", {"$root unbind [name y.obj]", notFound + "{why missing_node rest_of_name {{id y kind obj}}}"}},
      {"destroy a context that is not empty", {"$a destroy", kNotEmpty}},
      {"empty it and destroy it",
       {"$b unbind [name leaf.obj]; $b destroy; $a unbind [name b.ctx]; $a destroy; $root unbind [name a.ctx]; expr 1",
        "ok 1"}},
      // The server reports the destroyed context's key as OBJECT_NOT_EXIST;
      // Combat passes that on rather than answering true (see the echo test).
      {"the destroyed context is gone", {"$b _non_existent", kObjectNotExist}},
      {"new_context then bind_context",
       {"set c [$root new_context]; $root bind_context [name c.ctx] $c;"
        " [$root resolve [name c.ctx]] _is_equivalent $c",
        "ok 1"}},
      {"what is left", {"$root list 10 bl bi; bindings $bl", "ok c.ctx:ncontext x.obj:nobject"}},
  };
  // A failed step is reported under its label and the run goes on, so the first failure matters
  // most: later ones may only follow from it.
  for (const auto& [what, s] : steps) EXPECT_EQ(client->eval(s.first), s.second) << what;
}

}  // namespace
