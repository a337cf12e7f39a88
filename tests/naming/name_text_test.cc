// Names as text: what stringToName reads, what nameToString writes back, and
// the malformed texts refused with InvalidName.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvoORB/name_text.h"

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Converts text to names and back, comparing components on the way in and text on the way out. An
// unescaped slash separates components and an unescaped dot separates id from kind, while a
// backslash makes either of them, or itself, an ordinary character. Refused texts must raise
// InvalidName.
TEST(NameText, TextsParseAndPrintBack) {
  const struct {
    const char* text;
    Parts parts;
    const char* printed;  // null: the text itself
  } cases[] = {
      {"a", {{"a", ""}}, nullptr},
      {"a.b", {{"a", "b"}}, nullptr},
      {"test.my_context/Echo.Object", {{"test", "my_context"}, {"Echo", "Object"}}, nullptr},
      {".kind", {{"", "kind"}}, nullptr},
      {".", {{"", ""}}, nullptr},
      {"a/./b", {{"a", ""}, {"", ""}, {"b", ""}}, nullptr},
      {"a\\/b\\.c.d\\\\e", {{"a/b.c", "d\\e"}}, nullptr},
      {"x\\.y", {{"x.y", ""}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // stringToName returns a name that the caller has to delete.
    std::unique_ptr<CosNaming::Name> name(korvoORB::stringToName(c.text));
    ASSERT_EQ(name->length(), c.parts.size());
    for (CORBA::ULong i = 0; i < name->length(); ++i) {
      EXPECT_STREQ((*name)[i].id.in(), c.parts[i].first.c_str());
      EXPECT_STREQ((*name)[i].kind.in(), c.parts[i].second.c_str());
    }
    CORBA::String_var back = korvoORB::nameToString(*name);
    EXPECT_STREQ(back.in(), c.printed ? c.printed : c.text);
  }
}

TEST(NameText, MalformedTextsAreInvalidNames) {
  // These hold empty components, a second dot, a dot with no kind after an id, a lone trailing
  // backslash, and an escape of an ordinary letter. A single "." is valid above, but ".." has one
  // dot too many.
  const char* const cases[] = {"", "/", "a/", "/a", "a//b", "a.b.c", "a.", "a\\", "a\\x", "..", "a/b./c"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_THROW(std::unique_ptr<CosNaming::Name>(korvoORB::stringToName(c)),
                 CosNaming::NamingContext::InvalidName);
  }
  // A null pointer is refused with the same exception, not dereferenced.
  EXPECT_THROW(korvoORB::stringToName(nullptr), CosNaming::NamingContext::InvalidName);
}

TEST(NameText, AnEmptyNamePrintsEmpty) {
  CORBA::String_var text = korvoORB::nameToString(CosNaming::Name());
  EXPECT_STREQ(text.in(), "");
}

}  // namespace
