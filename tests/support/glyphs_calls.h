// Calls on a Glyphs::Echo (the wide-character interface of the IDL corpus)
// shared by the tests that drive one, whichever ORB serves it: the table of
// wide texts, and a wstring or an Any of one sent in every mode and checked
// as it comes back. The servant's rule: out values are the inout values as
// they came, inout values become the in values, results are the in values.
#ifndef KORVO_TESTS_SUPPORT_GLYPHS_CALLS_H
#define KORVO_TESTS_SUPPORT_GLYPHS_CALLS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wchars.h"

namespace korvotest {

// Empty, ASCII, Latin-1, CJK, beyond the BMP.
inline const std::vector<std::wstring>& wideTexts() {
  static const std::vector<std::wstring> texts = {L"", L"plain", L"\u00e9t\u00e9 \u00ff", L"\u4e2d\u6587\u3042",
                                                  L"\U0001F600 and \U0010FFFF"};
  return texts;
}

// t through text() in every mode.
inline void expectTextBack(Glyphs::Echo_ptr e, const std::wstring& t) {
  CORBA::WString_var out;
  CORBA::WString_var io(L"previous \u00e9");
  CORBA::WString_var r = e->text(t.c_str(), out.out(), io.inout());
  EXPECT_EQ(std::wstring(r.in()), t);
  EXPECT_EQ(std::wstring(out.in()), L"previous \u00e9");
  EXPECT_EQ(std::wstring(io.in()), t);
}

// An Any of t (unbounded) in, an Any of a wchar inout, through anything().
inline void expectAnyOfTextBack(Glyphs::Echo_ptr e, const std::wstring& t) {
  CORBA::Any a, ac;
  a <<= t.c_str();
  ac <<= CORBA::Any::from_wchar(L'\u3042');
  CORBA::Any* aoutp = nullptr;
  CORBA::Any_var ar = e->anything(a, aoutp, ac);
  CORBA::Any_var aout(aoutp);
  CORBA::WChar* got = nullptr;
  ASSERT_TRUE(ar.in() >>= got);
  EXPECT_EQ(std::wstring(got), t);
  CORBA::wstring_free(got);
  CORBA::WChar gc = 0;
  EXPECT_TRUE(aout.in() >>= CORBA::Any::to_wchar(gc));
  EXPECT_EQ(gc, L'\u3042');
}

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_GLYPHS_CALLS_H
