// CORBA::Any in memory and on both stream kinds: extraction by type and
// through aliases, strings bounded and unbounded, the valueless kinds, an Any
// into itself, copies and value images, the exception value's repository id,
// the shared nesting limit, failures part way, and the placement proof: the
// octets an Any writes are those a plain CDR encoder writes for the same value
// at the same offset, for encapsulation lengths of every residue and every
// 8-octet phase of the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/any.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "korvoORB/typecode.h"
#include "support/any_values.h"
#include "support/marshal_bytes.h"
#include "support/socket_pair_strand.h"
#include "typed/typecode/typed_nesting.h"

namespace {

using korvotest::Bytes;
using korvotest::held;
using CORBA::Any;
using CORBA::TypeCode;
using CORBA::TypeCode_ptr;
using CORBA::TypeCode_var;

using korvotest::aliasTc;
using korvotest::enumTc;
using korvotest::seqTc;
using korvotest::structTc;

TypeCode_ptr dup(TypeCode_ptr tc) { return TypeCode::_duplicate(tc); }

void fill(Any& a, TypeCode_ptr tc, const std::function<void(MemBufferedStream&)>& write) {
  korvotest::fillAny(a, tc, write);
}

template <class F>
void expectSystem(F f, const char* repoLike, const std::string& what) {
  try {
    f();
    ADD_FAILURE() << what << ": nothing raised";
  } catch (const CORBA::SystemException& e) {
    EXPECT_EQ(std::string(e.NP_RepositoryId()), std::string("IDL:omg.org/CORBA/") + repoLike) << what;
    EXPECT_EQ(e.minor(), 0u) << what;
  }
}

void prefix(MemBufferedStream& s, unsigned n);

// ---- extraction ----

TEST(Any, ExtractsOnlyIntoItsOwnTypeAndLeavesOthersUntouched) {
  struct Inserted {
    const char* name;
    std::function<void(Any&)> insert;
  };
  const std::vector<Inserted> values = {
      {"short", [](Any& a) { a <<= CORBA::Short(-5); }},
      {"ushort", [](Any& a) { a <<= CORBA::UShort(65535); }},
      {"long", [](Any& a) { a <<= CORBA::Long(5); }},
      {"ulong", [](Any& a) { a <<= CORBA::ULong(4000000000u); }},
      {"float", [](Any& a) { a <<= CORBA::Float(1.5f); }},
      {"double", [](Any& a) { a <<= CORBA::Double(-2.25); }},
      {"long long", [](Any& a) { a <<= std::numeric_limits<CORBA::LongLong>::min(); }},
      {"unsigned long long", [](Any& a) { a <<= std::numeric_limits<CORBA::ULongLong>::max(); }},
      {"long double", [](Any& a) { a <<= CORBA::LongDouble(0.1L); }},
      {"boolean", [](Any& a) { a <<= Any::from_boolean(1); }},
      {"char", [](Any& a) { a <<= Any::from_char('q'); }},
      {"octet", [](Any& a) { a <<= Any::from_octet(200); }},
      {"string", [](Any& a) {
         const char* s = "text";
         a <<= s;
       }},
  };
  // Each target answers whether it extracted, and whether its variable then
  // holds the inserted value (on success) or was left alone (on failure).
  struct Target {
    const char* name;
    std::function<std::pair<bool, bool>(const Any&)> extract;
  };
  auto basic = [](auto sentinel, auto expected) {
    return [=](const Any& a) {
      auto v = sentinel;
      const bool r = a >>= v;
      return std::make_pair(r, r ? v == expected : v == sentinel);
    };
  };
  auto wrapped = [](auto sentinel, auto expected, auto wrap) {
    return [=](const Any& a) {
      auto v = sentinel;
      const bool r = a >>= wrap(v);
      return std::make_pair(r, r ? v == expected : v == sentinel);
    };
  };
  const std::vector<Target> targets = {
      {"short", basic(CORBA::Short(77), CORBA::Short(-5))},
      {"ushort", basic(CORBA::UShort(77), CORBA::UShort(65535))},
      {"long", basic(CORBA::Long(77), CORBA::Long(5))},
      {"ulong", basic(CORBA::ULong(77), CORBA::ULong(4000000000u))},
      {"float", basic(CORBA::Float(77), CORBA::Float(1.5f))},
      {"double", basic(CORBA::Double(77), CORBA::Double(-2.25))},
      {"long long", basic(CORBA::LongLong(77), std::numeric_limits<CORBA::LongLong>::min())},
      {"unsigned long long", basic(CORBA::ULongLong(77), std::numeric_limits<CORBA::ULongLong>::max())},
      {"long double", basic(CORBA::LongDouble(77), CORBA::LongDouble(0.1L))},
      {"boolean", wrapped(CORBA::Boolean(77), CORBA::Boolean(1), [](CORBA::Boolean& v) { return Any::to_boolean(v); })},
      {"char", wrapped(CORBA::Char('x'), CORBA::Char('q'), [](CORBA::Char& v) { return Any::to_char(v); })},
      {"octet", wrapped(CORBA::Octet(77), CORBA::Octet(200), [](CORBA::Octet& v) { return Any::to_octet(v); })},
      {"string", [](const Any& a) {
         // The target is overwritten, never freed: it holds no string of its own.
         static char unowned[] = "old";
         char* v = unowned;
         const bool r = a >>= v;
         const bool good = r ? std::strcmp(v, "text") == 0 : v == nullptr;
         CORBA::string_free(v);
         return std::make_pair(r, good);
       }},
  };
  ASSERT_EQ(values.size(), targets.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    Any a;
    values[i].insert(a);
    for (std::size_t j = 0; j < targets.size(); ++j) {
      SCOPED_TRACE(std::string(values[i].name) + " into " + targets[j].name);
      const auto [ok, good] = targets[j].extract(a);
      EXPECT_EQ(ok, i == j);
      EXPECT_TRUE(good);
    }
  }
}

TEST(Any, AliasesAreTransparentToExtraction) {
  // A long 5 does not extract into a short and does into a long.
  Any five;
  five <<= CORBA::Long(5);
  CORBA::Short s = 9;
  CORBA::Long l = 0;
  EXPECT_FALSE(five >>= s);
  EXPECT_EQ(s, 9);
  EXPECT_TRUE(five >>= l);
  EXPECT_EQ(l, 5);

  struct Case {
    const char* what;
    TypeCode_ptr tc;  // an alias, kept as given by replace
    std::function<bool(const Any&)> extracts;
  };
  const CORBA::Long seven = 7;
  std::vector<Case> cases;
  cases.push_back({"alias of long", aliasTc("IDL:Count:1.0", "Count", dup(CORBA::_tc_long)),
                   [](const Any& a) { CORBA::Long v = 0; return (a >>= v) && v == 7; }});
  cases.push_back({"alias of alias of long",
                   aliasTc("IDL:Outer:1.0", "Outer", aliasTc("IDL:Count:1.0", "Count", dup(CORBA::_tc_long))),
                   [](const Any& a) { CORBA::Long v = 0; return (a >>= v) && v == 7; }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypeCode_var tc(c.tc);
    CORBA::Long image[2] = {seven, 0};
    Any a;
    a.replace(tc, image);
    TypeCode_var kept(a.type());
    EXPECT_EQ(kept->kind(), CORBA::tk_alias) << "replace keeps the alias";
    EXPECT_TRUE(c.extracts(a));
    CORBA::ULong u = 0;
    EXPECT_FALSE(a >>= u);
  }
}

TEST(Any, InsertionStoresAliasExpansionAndCompleteExpansionOnRequest) {
  // An alias of a struct whose member is an alias of long.
  auto member = [] { return aliasTc("IDL:Count:1.0", "Count", dup(CORBA::_tc_long)); };
  TypeCode_var aliasOfStruct(
      aliasTc("IDL:Pair:1.0", "Pair", structTc(CORBA::tk_struct, "IDL:S:1.0", "S", {{"n", member()}})));
  const CORBA::Boolean saved = korvoORB::tcAliasExpand;
  for (CORBA::Boolean expand : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
    SCOPED_TRACE(int(expand));
    korvoORB::tcAliasExpand = expand;
    Any a;
    fill(a, aliasOfStruct, [](MemBufferedStream& s) { CORBA::Long(3) >>= s; });
    TypeCode_var t(a.type());
    EXPECT_EQ(t->kind(), CORBA::tk_struct);
    TypeCode_var m(t->member_type(0));
    EXPECT_EQ(m->kind(), expand ? CORBA::tk_long : CORBA::tk_alias);
    // Either way the value marshals and reads back.
    MemBufferedStream s;
    a >>= s;
    Any b;
    b <<= s;
    MemBufferedStream v;
    b.NP_getBuffer(v);
    CORBA::Long n = 0;
    n <<= v;
    EXPECT_EQ(n, 3);
  }
  korvoORB::tcAliasExpand = saved;
}

TEST(Any, BoundedAndUnboundedStrings) {
  struct Case {
    const char* text;
    CORBA::ULong bound;
    bool badParam;
  } cases[] = {{"sixsix", 4, true}, {"sixsix", 0, false}, {"four", 4, false}, {"", 3, false}, {"ab", 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + "/" + std::to_string(c.bound));
    Any a;
    if (c.badParam) {
      expectSystem([&] { a <<= Any::from_string(c.text, c.bound); }, "BAD_PARAM", "insert");
      TypeCode_var t(a.type());
      EXPECT_EQ(t->kind(), CORBA::tk_null) << "the Any is unchanged";
      continue;
    }
    a <<= Any::from_string(c.text, c.bound);
    TypeCode_var t(a.type());
    EXPECT_EQ(t->kind(), CORBA::tk_string);
    EXPECT_EQ(t->length(), c.bound);
    char* s = nullptr;
    EXPECT_EQ(bool(a >>= s), c.bound == 0) << "char*& takes unbounded strings only";
    if (s) {
      EXPECT_STREQ(s, c.text);
    }
    CORBA::string_free(s);
    s = nullptr;
    EXPECT_TRUE(a >>= Any::to_string(s, c.bound));
    EXPECT_STREQ(s, c.text);
    CORBA::string_free(s);
    static char unowned[] = "x";
    s = unowned;
    EXPECT_FALSE(a >>= Any::to_string(s, c.bound + 1));
    EXPECT_EQ(s, nullptr) << "a failed string extraction gives null";
  }
  // The Any takes a string over when told so, also when it refuses it.
  char* given = CORBA::string_alloc(3);
  std::strcpy(given, "abc");
  Any a;
  a <<= Any::from_string(given, 0, 1);
  char* tooLong = CORBA::string_alloc(6);
  std::strcpy(tooLong, "sixsix");
  expectSystem([&] { a <<= Any::from_string(tooLong, 2, 1); }, "BAD_PARAM", "adopted, refused");
  char* s = nullptr;
  EXPECT_TRUE(a >>= s);
  EXPECT_STREQ(s, "abc");
  CORBA::string_free(s);
  // A length beyond the buffer is MARSHAL.
  Any bad;
  MemBufferedStream shortString;
  CORBA::ULong(100) >>= shortString;
  shortString.put_char_array(reinterpret_cast<const CORBA::Char*>("abc"), 3);
  bad.NP_replaceData(CORBA::_tc_string, shortString);
  s = nullptr;
  expectSystem([&] { (void)(bad >>= s); }, "MARSHAL", "string past the buffer");
}

TEST(Any, NullAndVoidHaveNoValue) {
  for (TypeCode_ptr tc : {CORBA::_tc_null, CORBA::_tc_void}) {
    SCOPED_TRACE(tc->kind());
    Any a;
    a.replace(tc, nullptr);
    MemBufferedStream s;
    a >>= s;
    EXPECT_EQ(held(s), korvotest::ulongIn(tc->kind(), korvo::myByteOrder)) << "the TypeCode alone";
    EXPECT_EQ(a.NP_alignedSize(0), 4u);
    Any b;
    b <<= CORBA::Long(1);
    b <<= s;
    TypeCode_var t(b.type());
    EXPECT_EQ(t->kind(), tc->kind());
    MemBufferedStream v;
    b.NP_getBuffer(v);
    EXPECT_EQ(v.unRead(), 0u);
  }
  // A kind that needs a value refuses to marshal an empty buffer.
  Any empty;
  empty.replace(CORBA::_tc_long, nullptr);
  MemBufferedStream s;
  expectSystem([&] { empty >>= s; }, "MARSHAL", "empty long");
  expectSystem([&] { (void)empty.NP_alignedSize(0); }, "MARSHAL", "size of empty long");
}

// Values that take no octets: read off the wire they are complete and go
// back out as the TypeCode alone, at any phase; given as no value at all
// they are refused.
TEST(Any, ValuesOfNoOctets) {
  TypeCode_var nulls(seqTc(0, dup(CORBA::_tc_null)));
  const auto count300 = [](MemBufferedStream& s) { CORBA::ULong(300) >>= s; };
  struct Case {
    const char* what;
    TypeCode_ptr tc;
    std::function<void(MemBufferedStream&)> value;
  } cases[] = {{"array of no longs", korvotest::arrayTc(0, dup(CORBA::_tc_long)), [](MemBufferedStream&) {}},
               {"sequence of 300 nulls", dup(nulls), count300},
               // Nested, the copy of the inner value is bounded as the outer.
               {"any holding a sequence of 300 nulls", dup(CORBA::_tc_any), [&](MemBufferedStream& s) {
                  *nulls >>= s;
                  count300(s);
                }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypeCode_var tc(c.tc);
    MemBufferedStream wire;
    *tc >>= wire;
    c.value(wire);
    // What follows the Any in a longer message.
    for (int i = 0; i < 400; ++i) CORBA::Octet(0) >>= wire;
    Any a;
    a <<= wire;
    for (unsigned p = 0; p < 8; ++p) {
      MemBufferedStream d, plain;
      prefix(d, p);
      prefix(plain, p);
      a >>= d;
      *tc >>= plain;
      c.value(plain);
      EXPECT_EQ(held(d), held(plain)) << p;
      EXPECT_EQ(a.NP_alignedSize(p), plain.alreadyWritten()) << p;
    }
    if (tc->kind() == CORBA::tk_any) continue;  // an Any of no value is legal
    Any none;
    none.replace(tc, nullptr);
    MemBufferedStream d;
    expectSystem([&] { none >>= d; }, "MARSHAL", "no value given");
  }
}

// A value extraction code leaves with an Any lives until the Any changes or
// goes, and is freed then, once.
int heldFrees = 0;
void freeHeld(void* p) {
  ++heldFrees;
  delete static_cast<int*>(p);
}
void otherFree(void* p) { delete static_cast<int*>(p); }

TEST(Any, HeldDataIsFreedAtTheNextChangeOrAtTheEnd) {
  struct Case {
    const char* what;
    std::function<void(Any&)> change;
  } cases[] = {
      {"insertion", [](Any& a) { a <<= CORBA::Long(2); }},
      {"assignment", [](Any& a) { a = Any(); }},
      {"replace", [](Any& a) { a.replace(CORBA::_tc_null, nullptr); }},
      {"unmarshalling",
       [](Any& a) {
         MemBufferedStream s;
         CORBA::ULong(CORBA::tk_null) >>= s;
         a <<= s;
       }},
      {"destruction", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    heldFrees = 0;
    {
      Any a;
      a <<= CORBA::Long(1);
      int* first = new int(7);
      a.NP_holdData(first, freeHeld);
      EXPECT_EQ(a.NP_heldData(freeHeld), first);
      EXPECT_EQ(a.NP_heldData(otherFree), nullptr) << "held per free function";
      CORBA::Long v = 0;
      EXPECT_TRUE(a >>= v);
      MemBufferedStream s;
      a >>= s;
      // A second extraction's value is held beside the first: the pointer
      // the first handed out stays valid.
      a.NP_holdData(new int(8), freeHeld);
      EXPECT_EQ(heldFrees, 0) << "reading and holding again keep it";
      EXPECT_EQ(a.NP_heldData(freeHeld), first) << "the first of a type is handed out again";
      if (c.change) {
        c.change(a);
        EXPECT_EQ(heldFrees, 2);
        EXPECT_EQ(a.NP_heldData(freeHeld), nullptr);
      }
    }
    EXPECT_EQ(heldFrees, 2);
  }
}

TEST(Any, AnyIntoTheSameAny) {
  Any inner;
  inner <<= CORBA::Double(6.5);
  Any a;
  a <<= inner;
  TypeCode_var t(a.type());
  EXPECT_EQ(t->kind(), CORBA::tk_any);
  EXPECT_TRUE(a >>= a);
  CORBA::Double d = 0;
  EXPECT_TRUE(a >>= d);
  EXPECT_EQ(d, 6.5);
  // Inserting an Any into itself nests its old value.
  a <<= a;
  Any back;
  EXPECT_TRUE(a >>= back);
  EXPECT_TRUE(back >>= d);
  EXPECT_EQ(d, 6.5);
}

TEST(Any, CopiesAreIndependentOfTheirSource) {
  TypeCode_var tc(structTc(CORBA::tk_struct, "IDL:P:1.0", "P",
                           {{"name", dup(CORBA::_tc_string)}, {"w", dup(CORBA::_tc_double)}}));
  auto* source = new Any;
  fill(*source, tc, [](MemBufferedStream& s) {
    korvo::cdr_put_string("first", s);
    CORBA::Double(1.25) >>= s;
  });
  MemBufferedStream original;
  *source >>= original;
  Any copied(*source);
  Any assigned;
  assigned <<= CORBA::Long(1);
  assigned = *source;
  CORBA::Any_var holder(new Any(*source));
  CORBA::Any_var holderCopy(holder);
  delete source;
  for (const Any* a : std::vector<const Any*>{&copied, &assigned, &static_cast<const Any&>(holder),
                                              &static_cast<const Any&>(holderCopy)}) {
    MemBufferedStream s;
    *a >>= s;
    EXPECT_EQ(held(s), held(original));
  }
  // Changing one copy leaves the others.
  copied <<= CORBA::Long(2);
  MemBufferedStream s;
  assigned >>= s;
  EXPECT_EQ(held(s), held(original));
}

TEST(Any, ValueImagesAndTheirConstructors) {
  TypeCode_var tc(structTc(CORBA::tk_struct, "IDL:P:1.0", "P",
                           {{"o", dup(CORBA::_tc_octet)}, {"w", dup(CORBA::_tc_double)}, {"t", dup(CORBA::_tc_string)}}));
  Any a;
  fill(a, tc, [](MemBufferedStream& s) {
    CORBA::Octet(4) >>= s;
    CORBA::Double(0.5) >>= s;
    korvo::cdr_put_string("image", s);
  });
  TypeCode_var t(a.type());
  Any fromImage(t, const_cast<void*>(a.value()));
  Any replaced;
  replaced.replace(t, const_cast<void*>(a.value()));
  // A copy of the image in memory the Any is told to free.
  MemBufferedStream copyOf;
  a.NP_getBuffer(copyOf);
  const std::size_t n = copyOf.alreadyRead() + copyOf.unRead();
  auto* owned = new CORBA::Octet[n + 8];
  CORBA::Octet* aligned = owned;
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 8, 0u) << "array new gives 8-aligned blocks here";
  std::memcpy(aligned, a.value(), n);
  Any released(t, owned, 1);
  for (const Any* b : {&fromImage, &replaced, &released}) {
    TypeCode_var bt(b->type());
    EXPECT_TRUE(bt->equal(t));
    for (CORBA::ULong phase = 0; phase < 8; ++phase) {
      MemBufferedStream x, y;
      for (CORBA::ULong i = 0; i < phase; ++i) {
        CORBA::Octet(0) >>= x;
        CORBA::Octet(0) >>= y;
      }
      a >>= x;
      *b >>= y;
      EXPECT_EQ(held(x), held(y)) << phase;
    }
  }
  // An adopted image (a union label) starts with the value, and its
  // TypeCode is the Any's to release.
  auto* label = new CORBA::Octet[4];
  const CORBA::Long three = 3;
  std::memcpy(label, &three, 4);
  Any adopted(aliasTc("IDL:L:1.0", "L", dup(CORBA::_tc_long)), label, 1, 1);
  TypeCode_var at(adopted.type());
  EXPECT_EQ(at->kind(), CORBA::tk_long) << "adopt stores the alias expansion";
  CORBA::Long v = 0;
  EXPECT_TRUE(adopted >>= v);
  EXPECT_EQ(v, 3);
}

// An image that is no value of its TypeCode (a string of length 0 in a
// sequence<string>) is refused with MARSHAL, and nothing is left behind: the
// image the Any was to free is freed, the TypeCode copy released (the
// sanitizer tree checks both), and replace leaves the Any as it was.
TEST(Any, ARefusedImageLeavesNothingBehind) {
  TypeCode_var tc(seqTc(0, dup(CORBA::_tc_string)));
  const auto badImage = [&] {
    MemBufferedStream s;
    tc->NP_fillInit(s);
    CORBA::ULong(1) >>= s;
    CORBA::ULong(0) >>= s;  // string length 0
    auto* image = new CORBA::Octet[s.alreadyWritten()];
    std::memcpy(image, s.startofstream(), s.alreadyWritten());
    return image;
  };
  expectSystem([&] { Any a(tc, badImage(), 1); }, "MARSHAL", "constructor");
  Any a;
  a <<= CORBA::Long(5);
  expectSystem([&] { a.replace(tc, badImage(), 1); }, "MARSHAL", "replace");
  CORBA::Long v = 0;
  EXPECT_TRUE(a >>= v);
  EXPECT_EQ(v, 5);
}

// A buffer that holds no well-formed value of its type (a union's
// discriminator with another member's octets: a long read as a string
// length) is re-encoded from a view that ends with the buffer: MARSHAL at
// the phase that re-encodes, never an over-read.
TEST(Any, AReencodeStaysWithinTheBuffer) {
  TypeCode_var u(korvotest::unionTc("IDL:Pick:1.0", "Pick", dup(CORBA::_tc_long),
                                    {{"a", dup(CORBA::_tc_long), 1}, {"b", dup(CORBA::_tc_string), 2}}, -1));
  for (const CORBA::Long n : {CORBA::Long(100000), CORBA::Long(0x10000000)}) {
    Any a;
    fill(a, u, [&](MemBufferedStream& s) {
      CORBA::Long(2) >>= s;
      n >>= s;
    });
    int reencoding = 0;
    for (CORBA::ULong pre = 0; pre < 8; ++pre) {
      MemBufferedStream d;
      prefix(d, pre);
      try {
        a >>= d;
      } catch (const CORBA::MARSHAL&) {
        ++reencoding;
      }
    }
    EXPECT_EQ(reencoding, 4) << "every phase that re-encodes refuses the value";
  }
}

// A TypeCode as deep as the nesting limit travels alone and in an Any
// alike; one level more is refused in both.
TEST(Any, TheNestingLimitCountsTypeCodeLevelsOnly) {
  for (const unsigned depth : {korvo::typedNestingLimit, korvo::typedNestingLimit + 1}) {
    SCOPED_TRACE(depth);
    TypeCode_var t(dup(CORBA::_tc_long));
    for (unsigned i = 0; i < depth; ++i) t = structTc(CORBA::tk_struct, "IDL:N:1.0", "N", {{"m", dup(t)}});
    MemBufferedStream alone;
    *t >>= alone;
    MemBufferedStream inAny;
    *t >>= inAny;
    CORBA::Long(9) >>= inAny;
    TypeCode back(CORBA::tk_null);
    Any a;
    if (depth == korvo::typedNestingLimit) {
      back <<= alone;
      a <<= inAny;
      CORBA::Long v = 0;
      MemBufferedStream view;
      a.NP_getBuffer(view);
      v <<= view;
      EXPECT_EQ(v, 9);
    } else {
      EXPECT_THROW(back <<= alone, CORBA::BAD_TYPECODE);
      EXPECT_THROW(a <<= inAny, CORBA::BAD_TYPECODE);
    }
  }
}

TEST(Any, TypeCodeAndObjectReferenceValues) {
  TypeCode_var tc(seqTc(4, dup(CORBA::_tc_double)));
  Any a;
  a <<= static_cast<TypeCode_ptr>(tc);
  TypeCode_ptr out = nullptr;
  EXPECT_TRUE(a >>= out);
  EXPECT_TRUE(out->equal(tc));
  CORBA::release(out);
  TypeCode_ptr consumed = TypeCode::_duplicate(tc);
  a <<= &consumed;
  EXPECT_TRUE(CORBA::is_nil(consumed));
  CORBA::Long l = 0;
  EXPECT_FALSE(a >>= l);

  Any r;
  r <<= CORBA::Object::_nil();
  TypeCode_var rt(r.type());
  EXPECT_EQ(rt->kind(), CORBA::tk_objref);
  EXPECT_STREQ(rt->id(), "IDL:omg.org/CORBA/Object:1.0");
  MemBufferedStream s;
  r >>= s;
  Any back;
  back <<= s;
  CORBA::Object_ptr obj = nullptr;
  EXPECT_TRUE(back >>= Any::to_object(obj));
  EXPECT_TRUE(CORBA::is_nil(obj));
  CORBA::Object_ptr none = nullptr;
  EXPECT_FALSE(a >>= Any::to_object(none));
  EXPECT_EQ(none, nullptr);
}

// ---- the placement of the value on both streams ----

// S { octet o; double d; E e }: the enum's last enumerator name, of k
// characters, makes the encapsulation length take every residue.
TypeCode_ptr placedStruct(unsigned k) {
  return structTc(CORBA::tk_struct, "IDL:Placed:1.0", "Placed",
                  {{"o", dup(CORBA::_tc_octet)},
                   {"d", dup(CORBA::_tc_double)},
                   {"e", enumTc("IDL:E:1.0", "E", {"first", std::string(k, 'z')})}});
}

// N { char c; any a; sequence<double> s }: an Any inside, re-encoded in
// memory-alignment mode on the connection path.
TypeCode_ptr nestingStruct() {
  return structTc(CORBA::tk_struct, "IDL:Nest:1.0", "Nest",
                  {{"c", dup(CORBA::_tc_char)}, {"a", dup(CORBA::_tc_any)}, {"s", seqTc(0, dup(CORBA::_tc_double))}});
}

void placedValue(MemBufferedStream& s) {
  CORBA::Octet(9) >>= s;
  CORBA::Double(3.5) >>= s;
  CORBA::ULong(1) >>= s;
}

// What a plain CDR encoder writes for the Any (TypeCode, then the value) at
// the stream's current offset.
void plainPlaced(MemBufferedStream& r, TypeCode_ptr tc) {
  *tc >>= r;
  placedValue(r);
}

void plainNesting(MemBufferedStream& r, TypeCode_ptr outer, TypeCode_ptr inner) {
  *outer >>= r;
  CORBA::Char('c') >>= r;
  *inner >>= r;
  placedValue(r);
  CORBA::ULong(2) >>= r;
  CORBA::Double(-1.0) >>= r;
  CORBA::Double(1e300) >>= r;
}

void prefix(MemBufferedStream& s, unsigned n) {
  for (unsigned i = 0; i < n; ++i) CORBA::Octet(0xee) >>= s;
}

// The octets written on a connection after n prefix octets.
Bytes overConnection(unsigned n, const Any& a) {
  korvotest::socketPairConnection c;
  CORBA::ULong written = 0;
  {
    NetBufferedStream out(c.client, 0, 1);
    for (unsigned i = 0; i < n; ++i) CORBA::Octet(0xee) >>= out;
    a >>= out;
    written = out.WrMessageAlreadyWritten();
    EXPECT_EQ(a.NP_alignedSize(n), written) << "the size predicts what is written";
    out.flush(1);
  }
  // Exactly what was sent, so the read never waits.
  Bytes b(written);
  NetBufferedStream in(c.server, 1, 0);
  in.get_char_array(reinterpret_cast<CORBA::Char*>(b.data()), static_cast<int>(b.size()));
  return b;
}

// Long longs and long doubles are 8-aligned like doubles: at every offset,
// inserted or read off the wire at any phase, an Any writes what a plain
// encoder writes, on both stream kinds.
TEST(Any, WideValuesAtEveryPhase) {
  TypeCode_var tc(structTc(CORBA::tk_struct, "IDL:Wide:1.0", "Wide",
                           {{"o", dup(CORBA::_tc_octet)},
                            {"ll", dup(CORBA::_tc_longlong)},
                            {"u", dup(CORBA::_tc_ulonglong)},
                            {"ld", dup(CORBA::_tc_longdouble)}}));
  const auto value = [](MemBufferedStream& s) {
    CORBA::Octet(9) >>= s;
    std::numeric_limits<CORBA::LongLong>::min() >>= s;
    std::numeric_limits<CORBA::ULongLong>::max() >>= s;
    CORBA::LongDouble(-1.5L) >>= s;
  };
  for (const TypeCode_ptr t : {tc.in(), CORBA::_tc_longlong, CORBA::_tc_longdouble}) {
    const auto write = [&](MemBufferedStream& s) {
      if (t == tc.in()) {
        value(s);
      } else if (t == CORBA::_tc_longlong) {
        CORBA::LongLong(-2) >>= s;
      } else {
        CORBA::LongDouble(0.25L) >>= s;
      }
    };
    std::vector<Any> sources(1);
    fill(sources[0], t, write);
    for (unsigned q : {0u, 4u}) {
      MemBufferedStream wire;
      prefix(wire, q);
      *t >>= wire;
      write(wire);
      wire.skip(q);
      sources.emplace_back();
      sources.back() <<= wire;
    }
    for (unsigned p = 0; p < 8; ++p) {
      SCOPED_TRACE("kind " + std::to_string(t->kind()) + " offset " + std::to_string(p));
      MemBufferedStream plain;
      prefix(plain, p);
      *t >>= plain;
      write(plain);
      for (std::size_t i = 0; i < sources.size(); ++i) {
        MemBufferedStream d;
        prefix(d, p);
        sources[i] >>= d;
        EXPECT_EQ(held(d), held(plain)) << "source " << i;
        EXPECT_EQ(overConnection(p, sources[i]), held(plain)) << "source " << i;
      }
    }
  }
}

// A Fixed travels as a fixed<digits, scale>: the TypeCode says both, and
// extraction asks for the same type.
TEST(Any, FixedValues) {
  Any a;
  a <<= Any::from_fixed(CORBA::Fixed("-12.34"), 5, 2);
  TypeCode_var t(a.type());
  EXPECT_EQ(t->kind(), CORBA::tk_fixed);
  EXPECT_EQ(t->fixed_digits(), 5);
  EXPECT_EQ(t->fixed_scale(), 2);
  CORBA::Fixed f;
  EXPECT_FALSE(a >>= Any::to_fixed(f, 5, 3));
  EXPECT_FALSE(a >>= Any::to_fixed(f, 6, 2));
  ASSERT_TRUE(a >>= Any::to_fixed(f, 5, 2));
  CORBA::String_var text = f.to_string();
  EXPECT_STREQ(text.in(), "-12.34");
  // Off the wire and back, in each byte order of the sender.
  for (unsigned p : {0u, 3u}) {
    MemBufferedStream d;
    prefix(d, p);
    a >>= d;
    d.skip(p);
    Any back;
    back <<= d;
    CORBA::Fixed g;
    ASSERT_TRUE(back >>= Any::to_fixed(g, 5, 2));
    EXPECT_TRUE(g == f);
  }
  expectSystem([&] { a <<= Any::from_fixed(CORBA::Fixed("1234.5"), 5, 2); }, "DATA_CONVERSION", "integer part too long");
  expectSystem([&] { a <<= Any::from_fixed(CORBA::Fixed(1), 0, 0); }, "BAD_PARAM", "no digits");
  // A received value with a bad digit nibble is refused.
  MemBufferedStream wire;
  *TypeCode_var(new TypeCode(3, 0)) >>= wire;
  CORBA::Octet(0x1b) >>= wire;
  CORBA::Octet(0x2c) >>= wire;
  Any bad;
  expectSystem([&] { bad <<= wire; }, "MARSHAL", "bad digit");
}

TEST(Any, ValueOctetsAreThoseOfAPlainEncoderAtEveryResidueAndPhase) {
  TypeCode_var outer(nestingStruct());
  std::vector<unsigned> residues;
  for (unsigned k = 1; k <= 8; ++k) {
    TypeCode_var tc(placedStruct(k));
    residues.push_back(tc->NP_alignedSize(0) % 8);
    // The Any built by insertion, and the same value read off the wire at
    // each phase, so that its buffer was filled by the copier.
    std::vector<Any> sources(1);
    fill(sources[0], tc, placedValue);
    for (unsigned q = 0; q < 8; ++q) {
      MemBufferedStream wire;
      prefix(wire, q);
      plainPlaced(wire, tc);
      wire.skip(q);
      sources.emplace_back();
      sources.back() <<= wire;
    }
    Any nested;
    fill(nested, outer, [&](MemBufferedStream& s) {
      CORBA::Char('c') >>= s;
      sources[0] >>= s;
      CORBA::ULong(2) >>= s;
      CORBA::Double(-1.0) >>= s;
      CORBA::Double(1e300) >>= s;
    });
    for (unsigned p = 0; p < 8; ++p) {
      SCOPED_TRACE("k " + std::to_string(k) + " offset " + std::to_string(p));
      MemBufferedStream plain, plainN;
      prefix(plain, p);
      plainPlaced(plain, tc);
      prefix(plainN, p);
      plainNesting(plainN, outer, tc);
      for (std::size_t i = 0; i < sources.size(); ++i) {
        MemBufferedStream d;
        prefix(d, p);
        sources[i] >>= d;
        EXPECT_EQ(held(d), held(plain)) << "source " << i;
        EXPECT_EQ(sources[i].NP_alignedSize(p), plain.alreadyWritten()) << "source " << i;
        // A value read at either phase hands out the same value image.
        Any fromImage(tc, const_cast<void*>(sources[i].value()));
        MemBufferedStream e;
        prefix(e, p);
        fromImage >>= e;
        EXPECT_EQ(held(e), held(plain)) << "image of source " << i;
        // A copy keeps what its source kept.
        Any copy(sources[i]);
        MemBufferedStream c;
        prefix(c, p);
        copy >>= c;
        EXPECT_EQ(held(c), held(plain)) << "copy of source " << i;
      }
      EXPECT_EQ(overConnection(p, sources[0]), held(plain));
      EXPECT_EQ(overConnection(p, sources[5]), held(plain));
      MemBufferedStream d;
      prefix(d, p);
      nested >>= d;
      EXPECT_EQ(held(d), held(plainN));
      EXPECT_EQ(overConnection(p, nested), held(plainN));
    }
  }
  std::sort(residues.begin(), residues.end());
  EXPECT_EQ(residues, (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7})) << "every residue of the TypeCode's end";
}

// ---- exceptions, nesting, failures ----

// A wire form read in the given byte order: the TypeCode's kind and length
// in that order around its own encapsulation, then value.
Bytes exceptionWire(TypeCode_ptr tc, CORBA::Boolean order, const std::string& id, CORBA::Long code) {
  MemBufferedStream s;
  *tc >>= s;
  Bytes own = held(s);
  Bytes encaps(own.begin() + 8, own.end());
  Bytes out = korvotest::cat({korvotest::ulongIn(CORBA::tk_except, order),
                              korvotest::ulongIn(static_cast<CORBA::ULong>(encaps.size()), order), encaps});
  while (out.size() % 4) out.push_back(0xab);
  Bytes idBytes = korvotest::ulongIn(static_cast<CORBA::ULong>(id.size() + 1), order);
  idBytes.insert(idBytes.end(), id.begin(), id.end());
  idBytes.push_back(0);
  out = korvotest::cat({out, idBytes});
  while (out.size() % 4) out.push_back(0xab);
  return korvotest::cat({out, korvotest::ulongIn(static_cast<CORBA::ULong>(code), order)});
}

TEST(Any, ExceptionValuesCarryTheirRepositoryId) {
  TypeCode_var ex(structTc(CORBA::tk_except, "IDL:Oops:1.0", "Oops", {{"code", dup(CORBA::_tc_long)}}));
  TypeCode_var anonymous(structTc(CORBA::tk_except, "", "", {{"code", dup(CORBA::_tc_long)}}));
  struct Case {
    const char* what;
    TypeCode_ptr tc;
    CORBA::Boolean order;
    std::string id;
    bool accepted;
  } cases[] = {{"little-endian", ex, 1, "IDL:Oops:1.0", true},
               {"big-endian", ex, 0, "IDL:Oops:1.0", true},
               {"another id", ex, 1, "IDL:Other:1.0", false},
               {"empty id", ex, 0, "", false},
               {"TypeCode without id", anonymous, 0, "IDL:Any:1.0", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemBufferedStream s;
    korvotest::load(s, exceptionWire(c.tc, c.order, c.id, -42), c.order);
    Any a;
    a <<= CORBA::Long(1);
    if (!c.accepted) {
      expectSystem([&] { a <<= s; }, "MARSHAL", "unmarshal");
      TypeCode_var t(a.type());
      EXPECT_EQ(t->kind(), CORBA::tk_null) << "a failed read leaves an empty Any";
      continue;
    }
    a <<= s;
    MemBufferedStream v;
    a.NP_getBuffer(v);
    char* id = korvo::cdr_get_terminated_string(v, CORBA::COMPLETED_NO);
    EXPECT_EQ(std::string(id), c.id);
    CORBA::string_free(id);
    CORBA::Long code = 0;
    code <<= v;
    EXPECT_EQ(code, -42);
    // Written back in host order, the id comes first, then the members, at
    // every phase.
    for (unsigned p = 0; p < 8; ++p) {
      MemBufferedStream d, plain;
      prefix(d, p);
      prefix(plain, p);
      a >>= d;
      TypeCode_var t(a.type());
      *t >>= plain;
      korvo::cdr_put_string(c.id.c_str(), plain);
      CORBA::Long(-42) >>= plain;
      EXPECT_EQ(held(d), held(plain)) << p;
    }
  }
}

TEST(Any, DeepNestingFromTheWireIsRefused) {
  TypeCode_var wrap(structTc(CORBA::tk_struct, "IDL:W:1.0", "W", {{"a", dup(CORBA::_tc_any)}}));
  TypeCode_var seqAny(seqTc(0, dup(CORBA::_tc_any)));
  struct Pattern {
    const char* what;
    std::function<void(MemBufferedStream&)> level;  // one level of nesting
  } patterns[] = {
      {"any in any", [](MemBufferedStream& s) { CORBA::ULong(CORBA::tk_any) >>= s; }},
      {"any in a struct in an any", [&](MemBufferedStream& s) { *wrap >>= s; }},
      {"any in a sequence in an any",
       [&](MemBufferedStream& s) {
         *seqAny >>= s;
         CORBA::ULong(1) >>= s;
       }},
  };
  for (const Pattern& p : patterns) {
    for (unsigned levels : {8u, 100000u}) {
      SCOPED_TRACE(std::string(p.what) + " " + std::to_string(levels));
      MemBufferedStream s;
      for (unsigned i = 0; i < levels; ++i) p.level(s);
      CORBA::ULong(CORBA::tk_long) >>= s;
      CORBA::Long(5) >>= s;
      Any a;
      if (levels < korvo::typedNestingLimit / 4) {
        a <<= s;
        EXPECT_EQ(s.unRead(), 0u);
      } else {
        try {
          a <<= s;
          ADD_FAILURE() << "accepted";
        } catch (const CORBA::BAD_TYPECODE&) {
        } catch (const CORBA::MARSHAL&) {
        }
        EXPECT_EQ(korvo::typedNestingGuard::depth(), 0u) << "every level given back";
      }
    }
  }
}

TEST(Any, AFailureHalfWayLeavesAnEmptyUsableAny) {
  TypeCode_var tc(structTc(CORBA::tk_struct, "IDL:T:1.0", "T",
                           {{"n", dup(CORBA::_tc_long)}, {"s", dup(CORBA::_tc_string)}, {"q", seqTc(0, dup(CORBA::_tc_string))}}));
  struct Case {
    const char* what;
    std::function<void(MemBufferedStream&)> value;
  } cases[] = {
      {"string past the end",
       [](MemBufferedStream& s) {
         CORBA::Long(1) >>= s;
         CORBA::ULong(100) >>= s;
         s.put_char_array(reinterpret_cast<const CORBA::Char*>("abc"), 3);
       }},
      {"sequence count past the end",
       [](MemBufferedStream& s) {
         CORBA::Long(1) >>= s;
         korvo::cdr_put_string("ok", s);
         CORBA::ULong(1000000) >>= s;
         korvo::cdr_put_string("one", s);
       }},
      {"truncated in the middle of the sequence",
       [](MemBufferedStream& s) {
         CORBA::Long(1) >>= s;
         korvo::cdr_put_string("ok", s);
         CORBA::ULong(3) >>= s;
         korvo::cdr_put_string("one", s);
         korvo::cdr_put_string("two", s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemBufferedStream s;
    *tc >>= s;
    c.value(s);
    Any a;
    a <<= CORBA::Long(8);
    expectSystem([&] { a <<= s; }, "MARSHAL", "partial");
    TypeCode_var t(a.type());
    EXPECT_EQ(t->kind(), CORBA::tk_null);
    MemBufferedStream out;
    a >>= out;
    EXPECT_EQ(held(out), korvotest::ulongIn(CORBA::tk_null, korvo::myByteOrder));
    a <<= CORBA::Long(9);
    CORBA::Long v = 0;
    EXPECT_TRUE(a >>= v);
    EXPECT_EQ(v, 9);
  }
}

}  // namespace
