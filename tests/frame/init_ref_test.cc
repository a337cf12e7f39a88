// -ORBInitRef and -ORBDefaultInitRef as resolve_initial_references and
// list_initial_services see them: the command line first, then the
// program's own references; the default URL for every other name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvoORB/CORBA.h"
#include "support/arg_vector.h"

namespace {

// Both tests share this ORB, built on first use. The argument vector is static as well, so the
// strings given to ORB_init stay valid for the rest of the run. Alpha appears twice on purpose, to
// show which value counts.
CORBA::ORB_ptr theOrb() {
  static CORBA::ORB_ptr orb = [] {
    static korvo_test::ArgVector args({"init_ref_test", "-ORBInitRef", "Alpha=corbaloc::127.0.0.1:4101/alpha",
                                       "-ORBInitRef", "NameService=corbaloc::127.0.0.1:4102/ns", "-ORBInitRef",
                                       "Alpha=corbaloc::127.0.0.1:4103/again", "-ORBDefaultInitRef",
                                       "corbaloc::127.0.0.1:4104"});
    return CORBA::ORB_init(args.argc, args.argv(), "korvoORB2");
  }();
  return orb;
}

// References are compared by their stringified form, with the expected side made by the same ORB
// from a URL. The String_var frees the ORB's string after the copy for the caller is made.
std::string text(CORBA::Object_ptr obj) {
  CORBA::String_var s = theOrb()->object_to_string(obj);
  return s.in();
}

std::string textOf(const char* url) {
  CORBA::Object_var obj = theOrb()->string_to_object(url);
  return text(obj);
}

TEST(InitRef, CommandLineReferencesComeFirst) {
  const struct {
    const char* name;
    const char* url;
  } cases[] = {
      {"Alpha", "corbaloc::127.0.0.1:4103/again"},  // the later value
      {"NameService", "corbaloc::127.0.0.1:4102/ns"},
      {"Other", "corbaloc::127.0.0.1:4104/Other"},   // from the default
      {"A b/c", "corbaloc::127.0.0.1:4104/A%20b%2Fc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name without its own entry is appended to the default URL after a slash, with reserved
    // characters escaped: in "A b/c" the space becomes %20 and the slash %2F.
    CORBA::Object_var obj = theOrb()->resolve_initial_references(c.name);
    EXPECT_EQ(text(obj), textOf(c.url));
  }
  // A reference the program sets does not hide the command line's.
  CORBA::Object_var mine = theOrb()->string_to_object("corbaloc::127.0.0.1:4105/mine");
  _korvo_set_NameService(mine);
  CORBA::Object_var ns = theOrb()->resolve_initial_references("NameService");
  EXPECT_EQ(text(ns), textOf("corbaloc::127.0.0.1:4102/ns"));
}

TEST(InitRef, ListedOnceEachCommandLineNamesFirst) {
  CORBA::Object_var mine = theOrb()->string_to_object("corbaloc::127.0.0.1:4105/mine");
  // Set again here so that this test does not depend on the other one having run first.
  _korvo_set_NameService(mine);
  CORBA::ORB::ObjectIdList_var names = theOrb()->list_initial_services();
  std::vector<std::string> got;
  for (CORBA::ULong i = 0; i < names->length(); ++i) got.push_back(names[i].in());
  // Alpha was given twice and NameService comes from both sources, yet each is listed once. Names
  // that only the default URL could resolve, such as "Other", are not listed.
  EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "NameService"}));
}

}  // namespace
