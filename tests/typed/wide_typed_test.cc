// Wide characters among the typed values: the TypeCodes tk_wchar and
// tk_wstring (bounds, comparison, wire form), unions discriminated by wchar,
// Anys of wide values (bounded and unbounded), and an Any that crosses wide
// forms: read off GIOP 1.1 octets, written into GIOP 1.2 and 1.1 octets, and
// refused in GIOP 1.0.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "korvoORB/any.h"
#include "korvoORB/dynany.h"
#include "korvoORB/orb.h"
#include "korvoORB/typecode.h"
#include "korvoORB/union_member.h"
#include "korvoORB/wstring.h"
#include "support/any_values.h"
#include "support/cdr_builder.h"
#include "support/marshal_bytes.h"

namespace {

using CORBA::Any;
using CORBA::TypeCode_var;
using korvotest::Bytes;
using korvotest::CdrBuilder;

const bool kHostLE = korvo::hostByteOrder != 0;

korvo::wideCharForm form(CORBA::Octet minor) { return korvo::wideCharForm{minor, CONV_FRAME::UTF16, CORBA::COMPLETED_NO}; }

CORBA::ORB_ptr theOrb() {
  static CORBA::ORB_ptr orb = [] {
    int argc = 1;
    char name[] = "wide_typed_test";
    char* argv[] = {name, nullptr};
    return CORBA::ORB_init(argc, argv, "korvoORB2");
  }();
  return orb;
}

TEST(WideTypeCode, KindsBoundsAndComparison) {
  EXPECT_EQ(CORBA::_tc_wchar->kind(), CORBA::tk_wchar);
  EXPECT_EQ(CORBA::_tc_wstring->kind(), CORBA::tk_wstring);
  EXPECT_EQ(CORBA::_tc_wstring->length(), 0u);
  TypeCode_var w5 = theOrb()->create_wstring_tc(5);
  TypeCode_var w6 = theOrb()->create_wstring_tc(6);
  TypeCode_var s5 = theOrb()->create_string_tc(5);
  EXPECT_EQ(w5->length(), 5u);
  EXPECT_EQ(w5->param_count(), 1);
  EXPECT_TRUE(w5->equal(TypeCode_var(theOrb()->create_wstring_tc(5))));
  EXPECT_FALSE(w5->equal(w6));
  EXPECT_FALSE(w5->equal(s5));
  EXPECT_FALSE(CORBA::_tc_wchar->equal(CORBA::_tc_char));
  EXPECT_FALSE(CORBA::_tc_wstring->equal(CORBA::_tc_string));
  EXPECT_THROW(CORBA::_tc_wchar->length(), CORBA::TypeCode::BadKind);
}

TEST(WideTypeCode, WireFormInBothByteOrders) {
  for (bool le : {true, false}) {
    // A struct of a wchar and a wstring<3>: their kinds, and the bound.
    const Bytes wire = CdrBuilder(le)
                           .tc(CORBA::tk_struct,
                               [](CdrBuilder& e) {
                                 e.str("IDL:W:1.0").str("W").u32(2);
                                 e.str("c").u32(CORBA::tk_wchar);
                                 e.str("s").u32(CORBA::tk_wstring).u32(3);
                               })
                           .bytes();
    MemBufferedStream in;
    korvotest::load(in, wire, le ? 1 : 0);
    CORBA::TypeCode read(CORBA::tk_null);
    read <<= in;
    TypeCode_var c = read.member_type(0);
    TypeCode_var s = read.member_type(1);
    EXPECT_EQ(c->kind(), CORBA::tk_wchar);
    EXPECT_EQ(s->kind(), CORBA::tk_wstring);
    EXPECT_EQ(s->length(), 3u);
    MemBufferedStream out;
    *s >>= out;
    EXPECT_EQ(korvotest::held(out), CdrBuilder(kHostLE).u32(27).u32(3).bytes());
    EXPECT_EQ(s->NP_alignedSize(0), 8u);
  }
}

TEST(WideTypeCode, UnionOnWcharLabelsAndValues) {
  TypeCode_var u(korvotest::unionTc("IDL:U:1.0", "U", korvotest::dupTc(CORBA::_tc_wchar),
                                    {{"latin", korvotest::dupTc(CORBA::_tc_long), L'\u00e9'},
                                     {"cjk", korvotest::dupTc(CORBA::_tc_wstring), L'\u4e2d'}},
                                    -1));
  EXPECT_TRUE(TypeCode_var(u->discriminator_type())->equal(CORBA::_tc_wchar));
  std::unique_ptr<Any> label(u->member_label(1));
  CORBA::WChar c = 0;
  ASSERT_TRUE(*label >>= Any::to_wchar(c));
  EXPECT_EQ(c, L'\u4e2d');

  // The same union from the mapping's member sequence.
  CORBA::UnionMemberSeq members;
  members.length(1);
  members[0].name = "latin";
  members[0].label <<= Any::from_wchar(L'\u00e9');
  members[0].type = korvotest::dupTc(CORBA::_tc_long);
  TypeCode_var made = theOrb()->create_union_tc("IDL:U:1.0", "U", CORBA::_tc_wchar, members);
  std::unique_ptr<Any> madeLabel(made->member_label(0));
  ASSERT_TRUE(*madeLabel >>= Any::to_wchar(c));
  EXPECT_EQ(c, L'\u00e9');

  // A value selecting the wstring member, read off GIOP 1.1 octets (the
  // discriminator a 2-octet unit there) and held in the memory form (a
  // length octet and the unit).
  MemBufferedStream typeOnly;
  *u >>= typeOnly;
  MemBufferedStream in;
  korvotest::load(in, CdrBuilder(kHostLE).raw(korvotest::held(typeOnly)).u16(0x4e2d).u32(2).u16(0x41).u16(0).bytes(),
                  korvo::hostByteOrder);
  in.wideForm(form(1));
  Any a;
  a <<= in;
  EXPECT_EQ(in.unRead(), 0u);
  MemBufferedStream out;
  a >>= out;
  const Bytes unit = CdrBuilder(kHostLE).u16(0x4e2d).bytes();
  EXPECT_EQ(korvotest::held(out),
            CdrBuilder(kHostLE).raw(korvotest::held(typeOnly)).octet(2).raw(unit).u32(2).u16(0x41).bytes());
}

// A wchar label travels in a TypeCode as one UTF-16 unit: a surrogate alone
// is no character and the TypeCode is refused; the units about it are read.
TEST(WideTypeCode, UnionOnWcharRefusesSurrogateLabels) {
  const struct {
    std::uint16_t unit;
    bool accepted;
  } cases[] = {{0xd7ff, true}, {0xd800, false}, {0xdbff, false}, {0xdc00, false}, {0xdfff, false}, {0xe000, true}};
  for (const auto& k : cases) {
    for (bool le : {true, false}) {
      SCOPED_TRACE(testing::Message() << std::hex << k.unit << (le ? " LE" : " BE"));
      const Bytes wire = CdrBuilder(le)
                             .tc(CORBA::tk_union,
                                 [&](CdrBuilder& e) {
                                   e.str("IDL:U:1.0").str("U").u32(CORBA::tk_wchar).u32(0xffffffffu).u32(1);
                                   e.u16(k.unit).str("m").u32(CORBA::tk_long);
                                 })
                             .bytes();
      MemBufferedStream in;
      korvotest::load(in, wire, le ? 1 : 0);
      CORBA::TypeCode read(CORBA::tk_null);
      if (!k.accepted) {
        EXPECT_THROW(read <<= in, CORBA::BAD_TYPECODE);
        EXPECT_EQ(read.kind(), CORBA::tk_null);
        continue;
      }
      read <<= in;
      std::unique_ptr<Any> label(read.member_label(0));
      CORBA::WChar c = 0;
      ASSERT_TRUE(*label >>= Any::to_wchar(c));
      EXPECT_EQ(static_cast<std::uint32_t>(c), k.unit);
    }
  }
}

TEST(WideAny, InsertionAndExtraction) {
  Any a;
  a <<= Any::from_wchar(L'\u4e2d');
  CORBA::WChar c = 0;
  EXPECT_TRUE(a >>= Any::to_wchar(c));
  EXPECT_EQ(c, L'\u4e2d');
  CORBA::Char narrow;
  EXPECT_FALSE(a >>= Any::to_char(narrow));
  EXPECT_THROW(a <<= Any::from_wchar(L'\U0001F600'), CORBA::DATA_CONVERSION);

  a <<= static_cast<const CORBA::WChar*>(L"h\u00e9\U0001F600");
  CORBA::WChar* s = nullptr;
  ASSERT_TRUE(a >>= s);
  EXPECT_EQ(std::wstring(s), L"h\u00e9\U0001F600");
  CORBA::wstring_free(s);
  char* narrowString = nullptr;
  EXPECT_FALSE(a >>= narrowString);

  // Bounded: the bound exactly, one over (refused), and the match by bound.
  a <<= Any::from_wstring(L"abc", 3);
  CORBA::WChar* b = nullptr;
  EXPECT_FALSE(a >>= Any::to_wstring(b, 4));
  EXPECT_EQ(b, nullptr);
  ASSERT_TRUE(a >>= Any::to_wstring(b, 3));
  EXPECT_EQ(std::wstring(b), L"abc");
  CORBA::wstring_free(b);
  EXPECT_THROW(a <<= Any::from_wstring(L"abcd", 3), CORBA::BAD_PARAM);
  // nocopy: the Any frees what it was given, refused or not.
  a <<= Any::from_wstring(CORBA::wstring_dup(L"given"), 0, 1);
  EXPECT_THROW(a <<= Any::from_wstring(CORBA::wstring_dup(L"too long"), 2, 1), CORBA::BAD_PARAM);
}

TEST(WideDynAny, RefusesWhatCannotTravel) {
  CORBA::DynAny_var c = theOrb()->create_basic_dyn_any(CORBA::_tc_wchar);
  EXPECT_THROW(c->insert_wchar(L'\U0001F600'), CORBA::DynAny::InvalidValue);
  c->insert_wchar(L'\u00e9');
  EXPECT_EQ(c->get_wchar(), L'\u00e9');
  EXPECT_THROW(c->get_wstring(), CORBA::DynAny::TypeMismatch);
  TypeCode_var bounded = theOrb()->create_wstring_tc(2);
  CORBA::DynAny_var w = theOrb()->create_basic_dyn_any(bounded);
  EXPECT_THROW(w->insert_wstring(L"abc"), CORBA::DynAny::InvalidValue);
  EXPECT_THROW(w->insert_wstring(std::wstring(1, static_cast<wchar_t>(0xd800)).c_str()), CORBA::DynAny::InvalidValue);
  w->insert_wstring(L"\U0001F600b");
  CORBA::WString_var got = w->get_wstring();
  EXPECT_EQ(std::wstring(got.in()), L"\U0001F600b");
}

// An Any of a struct { wchar c; wstring s; long long n; } read off GIOP 1.1
// octets, then written in each form.
TEST(WideAny, CrossesWideForms) {
  TypeCode_var st(korvotest::structTc(CORBA::tk_struct, "IDL:W:1.0", "W",
                                      {{"c", korvotest::dupTc(CORBA::_tc_wchar)},
                                       {"s", korvotest::dupTc(CORBA::_tc_wstring)},
                                       {"n", korvotest::dupTc(CORBA::_tc_longlong)}}));
  const auto value = [](CdrBuilder& b, CORBA::Octet minor) {
    if (minor == 1) {
      b.u16(0x00e9).u32(3).u16(0xd83d).u16(0xde00).u16(0);
    } else {
      b.octet(2);
      const Bytes unit = CdrBuilder(b.littleEndian()).u16(0x00e9).bytes();
      b.raw(unit).u32(4).u16(0xd83d).u16(0xde00);
    }
    b.u64(0x0102030405060708ull);
  };
  MemBufferedStream typeOnly;
  *st >>= typeOnly;
  // The TypeCode and the value in host order, as a GIOP 1.1 message holds them.
  CdrBuilder wire(kHostLE);
  wire.raw(korvotest::held(typeOnly));
  value(wire, 1);
  MemBufferedStream s11;
  korvotest::load(s11, wire.bytes(), korvo::hostByteOrder);
  s11.wideForm(form(1));
  Any a;
  a <<= s11;
  EXPECT_EQ(s11.unRead(), 0u);

  for (CORBA::Octet minor : {1, 2}) {
    SCOPED_TRACE("written in GIOP 1." + std::to_string(minor));
    MemBufferedStream out;
    out.wideForm(form(minor));
    a >>= out;
    CdrBuilder expected(kHostLE);
    expected.raw(korvotest::held(typeOnly));
    value(expected, minor);
    EXPECT_EQ(korvotest::held(out), expected.bytes());
    korvo::setWideSizingForm(form(minor));
    EXPECT_EQ(a.NP_alignedSize(0), out.alreadyWritten());
    korvo::setWideSizingForm(korvo::memoryWideForm);
  }
  MemBufferedStream out10;
  out10.wideForm(form(0));
  EXPECT_THROW(a >>= out10, CORBA::MARSHAL);
  korvo::setWideSizingForm(form(0));
  EXPECT_THROW(a.NP_alignedSize(0), CORBA::MARSHAL);
  korvo::setWideSizingForm(korvo::memoryWideForm);
}

}  // namespace
