// TypeCodes: the wire form of every kind in both byte orders (and byte for
// byte against octets written out by hand), the queries and their
// exceptions, comparison and expansion, the holders, and the refusal of
// malformed TypeCodes read from a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/CORBA.h"
#include "korvoORB/mem_buffered_stream.h"
#include "support/cdr_builder.h"
#include "support/marshal_bytes.h"
#include "typed/typecode/typed_nesting.h"

using korvotest::Bytes;
using korvotest::CdrBuilder;

namespace {

using TCPtr = std::unique_ptr<CORBA::TypeCode>;
// The builders take true for little-endian. The tests use this to tell which wire form must match
// a locally marshalled TypeCode octet for octet.
const bool kHostLE = korvo::myByteOrder == 1;

// The ORB is made on first use and shared by the tests of this program. It is needed here for its
// create_..._tc operations, which check their arguments and return a TypeCode that the caller
// owns.
CORBA::ORB_ptr theOrb() {
  static CORBA::ORB_ptr orb = [] {
    int argc = 1;
    // A writable array, because ORB_init takes char* arguments. The list ends with a null pointer,
    // as a real argument list does.
    char name[] = "typecode_test";
    char* argv[] = {name, nullptr};
    return CORBA::ORB_init(argc, argv, "korvoORB2");
  }();
  return orb;
}

// Makes the member list for the struct and exception factories. An empty list is allowed, and the
// exception tests use it.
CORBA::StructMemberSeq structMembers(std::vector<std::pair<const char*, CORBA::TypeCode_ptr>> members) {
  CORBA::StructMemberSeq seq;
  seq.length(static_cast<CORBA::ULong>(members.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) {
    seq[i].name = members[i].first;
    // The slot takes over the reference it is given. Duplicating leaves the caller's own
    // reference, often one of the shared _tc_ constants, as it was.
    seq[i].type = CORBA::TypeCode::_duplicate(members[i].second);
  }
  return seq;
}

// The order of names gives the enumerators their values, counted from 0.
CORBA::EnumMemberSeq enumMembers(std::vector<const char*> names) {
  CORBA::EnumMemberSeq seq;
  seq.length(static_cast<CORBA::ULong>(names.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) seq[i] = names[i];
  return seq;
}

// A union of the given discriminator with members "a" (label 1, long),
// "b" (label 2, short) and, when defaultIndex is 2, "c" (default, octet).
TCPtr unionOf(CORBA::TypeCode_ptr disc, CORBA::Long defaultIndex) {
  // The table's member types are handed over: only those counted are made.
  const CORBA::ULong count = defaultIndex == 2 ? 3 : 2;
  // Labels are plain integers in this table, whatever the discriminator's width, and the
  // constructor writes them in that width. The 0 of c is only a placeholder, since the default
  // member is chosen by index.
  CORBA::PR_unionMember m[3] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 1},
                                {"b", CORBA::TypeCode::_duplicate(CORBA::_tc_short), 2},
                                {"c", count == 3 ? CORBA::TypeCode::_duplicate(CORBA::_tc_octet) : nullptr, 0}};
  return TCPtr(new CORBA::TypeCode("IDL:U:1.0", "U", *disc, m, count, defaultIndex));
}

// Two enumerators are enough for the tests that need an enum, both on its own and as a union
// discriminator.
TCPtr colourEnum() {
  return TCPtr(theOrb()->create_enum_tc("IDL:Colour:1.0", "Colour", enumMembers({"red", "green"})));
}

// Writes into an empty stream in host order, so the result can be compared octet for octet with a
// builder of that order.
Bytes marshalled(const CORBA::TypeCode& tc) {
  MemBufferedStream s;
  tc >>= s;
  return korvotest::held(s);
}

TCPtr unmarshalled(const Bytes& b, bool littleEndian) {
  MemBufferedStream s;
  korvotest::load(s, b, littleEndian ? 1 : 0);
  // A target of kind tk_null that the read replaces as a whole.
  TCPtr tc(new CORBA::TypeCode(CORBA::tk_null));
  *tc <<= s;
  // The octets must hold exactly one TypeCode. Leftovers would mean that a length or a parameter
  // was read too short, even if the result looks right.
  EXPECT_EQ(s.unRead(), 0u);
  return tc;
}

// The union members' wire form for a discriminator of that label width.
void unionBody(CdrBuilder& b, std::uint32_t discKind, int width, std::int32_t defaultIndex) {
  // Labels take the width of the discriminator and its alignment. A 2-octet label is followed by 2
  // octets of padding before the member name's length, and an 8-octet one starts on a multiple of
  // 8 within the encapsulation.
  auto label = [&](std::uint32_t v) {
    if (width == 1) b.octet(std::uint8_t(v));
    if (width == 2) b.u16(std::uint16_t(v));
    if (width == 4) b.u32(v);
    if (width == 8) b.u64(v);
  };
  b.str("IDL:U:1.0").str("U");
  // An enum discriminator is written as a whole TypeCode with its own encapsulation, where the
  // simple kinds need no more than their number.
  if (discKind == CORBA::tk_enum) {
    b.tc(CORBA::tk_enum, [](CdrBuilder& e) { e.str("IDL:Colour:1.0").str("Colour").u32(2).str("red").str("green"); });
  } else {
    b.u32(discKind);
  }
  // Follows the rule of unionOf, so that both describe the same union for the same defaultIndex.
  const std::uint32_t count = defaultIndex == 2 ? 3 : 2;
  // The default index comes before the member count. For a union without a default it is -1,
  // written as 0xffffffff.
  b.u32(static_cast<std::uint32_t>(defaultIndex)).u32(count);
  label(1);
  b.str("a").u32(CORBA::tk_long);
  label(2);
  b.str("b").u32(CORBA::tk_short);
  if (count == 3) {
    // The default member has a label slot like the others, in the full label width and holding 0.
    // Leaving it out would shift what follows.
    label(0);
    b.str("c").u32(CORBA::tk_octet);
  }
}

// Pairs a way to build a TypeCode with a hand-made description of its octets. Neither is derived
// from the other, so a mistake in the library can't hide in both.
struct EncodingCase {
  const char* what;
  std::function<TCPtr()> build;
  std::function<void(CdrBuilder&)> wire;  // the whole wire form
};

// The cases go through the three forms of TypeCode on the wire: a bare kind, a kind with
// parameters right behind it, and a kind with its parameters in an encapsulation.
std::vector<EncodingCase> encodingCases() {
  std::vector<EncodingCase> cases;
  // The kinds without parameters. The numbers from 14 to 22 are left out, since those that the
  // cases cover have parameters and come with a builder of their own below.
  for (CORBA::ULong k : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 23u, 24u, 25u}) {
    cases.push_back({"simple", [k] { return TCPtr(new CORBA::TypeCode(static_cast<CORBA::TCKind>(k))); },
                     [k](CdrBuilder& b) { b.u32(k); }});
  }
  // A string has one parameter, its bound, which stands right after the kind without length or
  // byte-order octet.
  cases.push_back({"string", [] { return TCPtr(theOrb()->create_string_tc(7)); },
                   [](CdrBuilder& b) { b.u32(CORBA::tk_string).u32(7); }});
  // Digits and scale are 16 bits each and share the 4 octets after the kind, also without an
  // encapsulation.
  cases.push_back({"fixed<5,2>", [] { return TCPtr(theOrb()->create_fixed_tc(5, 2)); },
                   [](CdrBuilder& b) { b.u32(CORBA::tk_fixed).u16(5).u16(2); }});
  // 31 digits is the largest count accepted, and the scale may equal it. Inside the sequence the
  // fixed stays inline, so the sequence's bound follows it directly.
  cases.push_back({"sequence of fixed<31,31>",
                   [] {
                     TCPtr f(theOrb()->create_fixed_tc(31, 31));
                     return TCPtr(theOrb()->create_sequence_tc(0, f.get()));
                   },
                   [](CdrBuilder& b) {
                     b.tc(CORBA::tk_sequence, [](CdrBuilder& e) { e.u32(CORBA::tk_fixed).u16(31).u16(31).u32(0); });
                   }});
  cases.push_back({"objref", [] { return TCPtr(theOrb()->create_interface_tc("IDL:Gadget:1.0", "Gadget")); },
                   [](CdrBuilder& b) { b.tc(CORBA::tk_objref, [](CdrBuilder& e) { e.str("IDL:Gadget:1.0").str("Gadget"); }); }});
  // The type of member s is a string, so its bound of 0 must be written after the kind although
  // the string is unbounded.
  cases.push_back({"struct",
                   [] {
                     return TCPtr(theOrb()->create_struct_tc("IDL:P:1.0", "P",
                                                             structMembers({{"x", CORBA::_tc_long}, {"s", CORBA::_tc_string}})));
                   },
                   [](CdrBuilder& b) {
                     b.tc(CORBA::tk_struct, [](CdrBuilder& e) {
                       e.str("IDL:P:1.0").str("P").u32(2).str("x").u32(CORBA::tk_long).str("s").u32(CORBA::tk_string).u32(0);
                     });
                   }});
  cases.push_back({"exception, no members",
                   [] { return TCPtr(theOrb()->create_exception_tc("IDL:Oops:1.0", "Oops", structMembers({}))); },
                   [](CdrBuilder& b) { b.tc(CORBA::tk_except, [](CdrBuilder& e) { e.str("IDL:Oops:1.0").str("Oops").u32(0); }); }});
  cases.push_back({"enum", [] { return colourEnum(); },
                   [](CdrBuilder& b) {
                     b.tc(CORBA::tk_enum, [](CdrBuilder& e) { e.str("IDL:Colour:1.0").str("Colour").u32(2).str("red").str("green"); });
                   }});
  cases.push_back({"sequence of struct",
                   [] {
                     // This struct is freed when the function returns. The sequence must therefore
                     // hold a copy of its element and not a pointer to it.
                     TCPtr p(theOrb()->create_struct_tc("IDL:Q:1.0", "Q", structMembers({{"d", CORBA::_tc_double}})));
                     return TCPtr(theOrb()->create_sequence_tc(5, p.get()));
                   },
                   [](CdrBuilder& b) {
                     // The element type comes first and the bound last, so a reader has to get
                     // past the whole nested struct to find the 5.
                     b.tc(CORBA::tk_sequence, [](CdrBuilder& e) {
                       e.tc(CORBA::tk_struct, [](CdrBuilder& s) { s.str("IDL:Q:1.0").str("Q").u32(1).str("d").u32(CORBA::tk_double); });
                       e.u32(5);
                     });
                   }});
  cases.push_back({"array", [] { return TCPtr(theOrb()->create_array_tc(3, CORBA::_tc_short)); },
                   [](CdrBuilder& b) { b.tc(CORBA::tk_array, [](CdrBuilder& e) { e.u32(CORBA::tk_short).u32(3); }); }});
  cases.push_back({"alias", [] { return TCPtr(theOrb()->create_alias_tc("IDL:Count:1.0", "Count", CORBA::_tc_ulong)); },
                   [](CdrBuilder& b) {
                     b.tc(CORBA::tk_alias, [](CdrBuilder& e) { e.str("IDL:Count:1.0").str("Count").u32(CORBA::tk_ulong); });
                   }});
  struct Disc {
    CORBA::ULong kind;
    int width;
  };
  for (Disc d : {Disc{CORBA::tk_short, 2}, Disc{CORBA::tk_ushort, 2}, Disc{CORBA::tk_long, 4}, Disc{CORBA::tk_ulong, 4},
                 Disc{CORBA::tk_enum, 4}, Disc{CORBA::tk_boolean, 1}, Disc{CORBA::tk_char, 1},
                 Disc{CORBA::tk_longlong, 8}, Disc{CORBA::tk_ulonglong, 8}}) {
    // With default index 2 the union has a third member, and without a default only the two
    // labelled ones. Both forms are made for each label width.
    for (CORBA::Long def : {-1, 2}) {
      cases.push_back({"union",
                       [d, def] {
                         // The discriminator may be freed once unionOf returns, because the union
                         // copies what it needs from it.
                         TCPtr disc = d.kind == CORBA::tk_enum ? colourEnum()
                                                                : TCPtr(new CORBA::TypeCode(static_cast<CORBA::TCKind>(d.kind)));
                         return unionOf(disc.get(), def);
                       },
                       [d, def](CdrBuilder& b) {
                         b.tc(CORBA::tk_union, [d, def](CdrBuilder& e) { unionBody(e, d.kind, d.width, def); });
                       }});
    }
  }
  // The labels of a union on long long are 8-aligned within the union's own
  // encapsulation, which starts 4 past a multiple of 8 of the struct's.
  cases.push_back({"struct holding a union on long long",
                   [] {
                     TCPtr u = unionOf(CORBA::_tc_longlong, -1);
                     return TCPtr(theOrb()->create_struct_tc("IDL:S:1.0", "S", structMembers({{"pick", u.get()}})));
                   },
                   [](CdrBuilder& b) {
                     b.tc(CORBA::tk_struct, [](CdrBuilder& e) {
                       // Counted from the byte-order octet, the name pick ends at 41, the kind
                       // goes to 44 and the length to 48, so the union's encapsulation starts at
                       // 52. Aligning its 8-octet labels by the struct's offsets would misplace
                       // them by 4.
                       e.str("IDL:S:1.0").str("S").u32(1).str("pick");
                       // The aligned kind and the length follow: the encapsulation starts at 8k + 4.
                       EXPECT_EQ(((e.bytes().size() + 3) & ~std::size_t(3)) % 8, 4u);
                       e.tc(CORBA::tk_union, [](CdrBuilder& u) { unionBody(u, CORBA::tk_longlong, 8, -1); });
                     });
                   }});
  return cases;
}

// A host-order wire form must match what the library writes. Both orders must read back as a
// TypeCode equal to the built one, and that one must survive another round.
TEST(TypeCodeEncoding, EveryKindInBothByteOrders) {
  for (const EncodingCase& c : encodingCases()) {
    TCPtr built = c.build();
    SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(built->kind()));
    for (bool le : {true, false}) {
      CdrBuilder wire(le);
      c.wire(wire);
      // Marshalling writes in host order, so the other builder's octets can't be compared
      // directly. That order is checked through reading.
      if (le == kHostLE) {
        EXPECT_EQ(marshalled(*built), wire.bytes());
        // The size worked out in advance from offset 0 must equal what is really written, padding
        // included.
        EXPECT_EQ(built->NP_alignedSize(0), wire.bytes().size());
      }
      TCPtr read = unmarshalled(wire.bytes(), le);
      EXPECT_EQ(read->kind(), built->kind());
      // Equality is asked in both directions, since the two sides hold different octets when the
      // source was in the other order and each takes its turn as the left operand.
      EXPECT_TRUE(read->equal(built.get()));
      EXPECT_TRUE(built->equal(read.get()));
      // Read back as it came: the encapsulation keeps the sender's octets.
      TCPtr again = unmarshalled(marshalled(*read), kHostLE);
      EXPECT_TRUE(again->equal(built.get()));
    }
  }
}

// Octets spelled out by hand for one case of each constructed kind
// (little-endian).
TEST(TypeCodeEncoding, OctetsWrittenByHand) {
  // Skipped on a big-endian host and not converted, because the arrays exist to check the library
  // without help from a builder.
  if (!kHostLE) GTEST_SKIP() << "the octets below are little-endian";
  struct Case {
    const char* what;
    std::function<TCPtr()> build;
    Bytes octets;
  };
  // The second word is the encapsulation length. For struct P it is 44: byte order 4, id 16, name
  // 8, count 4, member name 8 and type 4. For the union it is 88, with 40 octets up to the count
  // and 16 for each of three members. The enum's 38 shows that no padding is added after the last
  // octet.
  const std::vector<Case> cases = {
      {"struct P { long x; }",
       [] { return TCPtr(theOrb()->create_struct_tc("IDL:P:1.0", "P", structMembers({{"x", CORBA::_tc_long}}))); },
       {0x0f, 0, 0, 0, 0x2c, 0, 0, 0, 0x01, 0, 0, 0, 0x0a, 0, 0, 0, 'I', 'D', 'L', ':', 'P', ':', '1', '.',
        '0', 0, 0, 0, 0x02, 0, 0, 0, 'P', 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 'x', 0, 0, 0,
        0x03, 0, 0, 0}},
      {"union U switch (short) { case 1: long a; case 2: short b; default: octet c; }",
       [] { return unionOf(CORBA::_tc_short, 2); },
       {0x10, 0, 0, 0, 0x58, 0, 0, 0, 0x01, 0, 0, 0, 0x0a, 0, 0, 0, 'I', 'D', 'L', ':', 'U', ':', '1', '.', '0', 0,
        0, 0, 0x02, 0, 0, 0, 'U', 0, 0, 0, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0,
        // label 1, "a", long
        0x01, 0, 0, 0, 0x02, 0, 0, 0, 'a', 0, 0, 0, 0x03, 0, 0, 0,
        // label 2, "b", short
        0x02, 0, 0, 0, 0x02, 0, 0, 0, 'b', 0, 0, 0, 0x02, 0, 0, 0,
        // default: label slot 0, "c", octet
        0x00, 0, 0, 0, 0x02, 0, 0, 0, 'c', 0, 0, 0, 0x0a, 0, 0, 0}},
      {"enum E { A }", [] { return TCPtr(theOrb()->create_enum_tc("IDL:E:1.0", "E", enumMembers({"A"}))); },
       {0x11, 0, 0, 0, 0x26, 0, 0, 0, 0x01, 0, 0, 0, 0x0a, 0, 0, 0, 'I', 'D', 'L', ':', 'E', ':', '1', '.', '0', 0,
        0, 0, 0x02, 0, 0, 0, 'E', 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 'A', 0}},
      {"sequence<octet, 9>", [] { return TCPtr(theOrb()->create_sequence_tc(9, CORBA::_tc_octet)); },
       {0x13, 0, 0, 0, 0x0c, 0, 0, 0, 0x01, 0, 0, 0, 0x0a, 0, 0, 0, 0x09, 0, 0, 0}},
      {"char[4]", [] { return TCPtr(theOrb()->create_array_tc(4, CORBA::_tc_char)); },
       {0x14, 0, 0, 0, 0x0c, 0, 0, 0, 0x01, 0, 0, 0, 0x09, 0, 0, 0, 0x04, 0, 0, 0}},
      {"typedef string N", [] { return TCPtr(theOrb()->create_alias_tc("IDL:N:1.0", "N", CORBA::_tc_string)); },
       {0x15, 0, 0, 0, 0x24, 0, 0, 0, 0x01, 0, 0, 0, 0x0a, 0, 0, 0, 'I', 'D', 'L', ':', 'N', ':', '1', '.', '0', 0,
        0, 0, 0x02, 0, 0, 0, 'N', 0, 0, 0, 0x12, 0, 0, 0, 0x00, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCPtr built = c.build();
    EXPECT_EQ(marshalled(*built), c.octets);
    // The octets are little-endian by definition, and the host is too when this runs.
    EXPECT_TRUE(unmarshalled(c.octets, true)->equal(built.get()));
  }
}

TEST(TypeCodeEncoding, NestedEncapsulationOfTheOtherByteOrder) {
  // A little-endian struct whose member is a big-endian sequence of a
  // little-endian alias.
  CdrBuilder wire(true);
  // The second argument sets the byte order of one encapsulation, whatever surrounds it. A reader
  // has to switch on entering each one and switch back on leaving.
  wire.tc(CORBA::tk_struct, true, [](CdrBuilder& s) {
    s.str("IDL:M:1.0").str("M").u32(1).str("list");
    s.tc(CORBA::tk_sequence, false, [](CdrBuilder& q) {
      q.tc(CORBA::tk_alias, true, [](CdrBuilder& a) { a.str("IDL:Id:1.0").str("Id").u32(CORBA::tk_long); });
      // This bound follows the little-endian alias but belongs to the big-endian sequence. A
      // reader that kept the alias's order would get 0x28000000 instead of 40.
      q.u32(40);
    });
  });
  TCPtr read = unmarshalled(wire.bytes(), true);
  // Queries go down level by level, so each has to use the byte order of its own encapsulation.
  // The length of 40 proves the switch back after the alias.
  CORBA::TypeCode_var seq = read->member_type(0);
  EXPECT_EQ(seq->kind(), CORBA::tk_sequence);
  EXPECT_EQ(seq->length(), 40u);
  CORBA::TypeCode_var alias = seq->content_type();
  EXPECT_STREQ(alias->id(), "IDL:Id:1.0");

  CORBA::TypeCode_var id = theOrb()->create_alias_tc("IDL:Id:1.0", "Id", CORBA::_tc_long);
  CORBA::TypeCode_var list = theOrb()->create_sequence_tc(40, id);
  TCPtr local(theOrb()->create_struct_tc("IDL:M:1.0", "M", structMembers({{"list", list}})));
  // The local TypeCode is in host order throughout, and the two must still be equal: comparison
  // goes by meaning and not by octets.
  EXPECT_TRUE(read->equal(local.get()));
}

// Each malformed TypeCode is tried in both byte orders. Trouble with the outermost encapsulation
// as a piece of the stream gives MARSHAL, while a fault in its contents, nested encapsulations
// included, gives BAD_TYPECODE.
TEST(TypeCodeEncoding, MalformedInputIsRefused) {
  // Serves three purposes below: the kind that marks an indirection, a huge count, and -1 for a
  // union without a default.
  const std::uint32_t kAll = 0xffffffffu;
  struct Case {
    const char* what;
    std::function<void(CdrBuilder&)> wire;
    bool marshal;  // MARSHAL rather than BAD_TYPECODE
  };
  const std::vector<Case> cases = {
      // Kinds past tk_fixed are not carried.
      {"kind 29", [](CdrBuilder& b) { b.u32(29); }, false},
      {"fixed of 0 digits", [](CdrBuilder& b) { b.u32(CORBA::tk_fixed).u16(0).u16(0); }, false},
      {"fixed of 32 digits", [](CdrBuilder& b) { b.u32(CORBA::tk_fixed).u16(32).u16(0); }, false},
      {"fixed scale above digits", [](CdrBuilder& b) { b.u32(CORBA::tk_fixed).u16(5).u16(6); }, false},
      {"fixed scale negative", [](CdrBuilder& b) { b.u32(CORBA::tk_fixed).u16(5).u16(0xffff); }, false},
      {"nested fixed scale above digits",
       [](CdrBuilder& b) { b.tc(CORBA::tk_sequence, [](CdrBuilder& e) { e.u32(CORBA::tk_fixed).u16(3).u16(4).u32(0); }); },
       false},
      {"indirection", [](CdrBuilder& b) { b.u32(kAll).u32(0xfffffff8u); }, false},
      {"byte-order octet 2", [](CdrBuilder& b) { b.u32(CORBA::tk_objref).u32(4).octet(2).octet(0).octet(0).octet(0); }, true},
      {"empty encapsulation", [](CdrBuilder& b) { b.u32(CORBA::tk_objref).u32(0); }, true},
      {"encapsulation longer than the data", [](CdrBuilder& b) { b.u32(CORBA::tk_objref).u32(100).u32(1); }, true},
      {"id without its NUL",
       [](CdrBuilder& b) {
         // Three octets are counted and none of them is a NUL. Accepting this id would let string
         // functions run on into the next field.
         b.tc(CORBA::tk_objref, [](CdrBuilder& e) { e.u32(3).octet('a').octet('b').octet('c').str("n"); });
       },
       false},
      {"id length beyond the encapsulation",
       [](CdrBuilder& b) { b.tc(CORBA::tk_objref, [](CdrBuilder& e) { e.u32(200).octet('a').octet(0); }); }, false},
      {"id length 0", [](CdrBuilder& b) { b.tc(CORBA::tk_objref, [](CdrBuilder& e) { e.u32(0).str("n"); }); }, false},
      {"member count that wraps 8 bytes per member",
       [](CdrBuilder& b) {
         // 0x20000001 members at 8 octets each come to 0x100000008, which is 8 in 32 bits. A check
         // done in 32 bits would find that the count fits the one member present.
         b.tc(CORBA::tk_struct, [](CdrBuilder& e) { e.str("").str("").u32(0x20000001u).str("x").u32(CORBA::tk_long); });
       },
       false},
      {"enumerator count near 2^32",
       [](CdrBuilder& b) { b.tc(CORBA::tk_enum, [](CdrBuilder& e) { e.str("").str("").u32(kAll).str("a"); }); }, false},
      {"union default index that wraps 9 d + 4",
       [](CdrBuilder& b) {
         // 9 times 0x1c71c71c is 2^32 - 4, and adding 4 gives 0 in 32 bits. The default index must
         // be compared with the member count before it enters such a sum.
         b.tc(CORBA::tk_union, [](CdrBuilder& e) {
           e.str("").str("").u32(CORBA::tk_long).u32(0x1c71c71cu).u32(1).u32(1).str("a").u32(CORBA::tk_long);
         });
       },
       false},
      {"union discriminator of kind double",
       [](CdrBuilder& b) {
         // The rest of this union is well formed, so the refusal is due to the discriminator kind
         // alone.
         b.tc(CORBA::tk_union,
              [](CdrBuilder& e) { e.str("").str("").u32(CORBA::tk_double).u32(kAll).u32(1).u32(1).str("a").u32(CORBA::tk_long); });
       },
       false},
      {"member of kind indirection",
       [kAll](CdrBuilder& b) {
         // The member type points back by 32 octets in place of a TypeCode, which is how a
         // recursive type is written. It is refused inside a struct as well as at the top.
         b.tc(CORBA::tk_struct, [kAll](CdrBuilder& e) { e.str("IDL:R:1.0").str("R").u32(1).str("next").u32(kAll).u32(0xffffffe0u); });
       },
       false},
      {"nested encapsulation beyond its parent",
       [](CdrBuilder& b) { b.tc(CORBA::tk_sequence, [](CdrBuilder& e) { e.u32(CORBA::tk_struct).u32(500).u32(1); }); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool le : {true, false}) {
      CdrBuilder wire(le);
      c.wire(wire);
      MemBufferedStream s;
      korvotest::load(s, wire.bytes(), le);
      CORBA::TypeCode tc(CORBA::tk_null);
      if (c.marshal) {
        EXPECT_THROW(tc <<= s, CORBA::MARSHAL);
      } else {
        // Written out because the exception's contents are checked as well, which EXPECT_THROW
        // can't do. An exception of another type leaves the block and fails the test.
        try {
          tc <<= s;
          ADD_FAILURE() << "accepted";
        } catch (const CORBA::BAD_TYPECODE& e) {
          EXPECT_EQ(e.minor(), 0u);
          EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
        }
      }
    }
  }
}

// seq^depth<long>.
TCPtr nestedSequences(unsigned int depth) {
  TCPtr tc(new CORBA::TypeCode(CORBA::tk_long));
  // The new sequence is complete, with its own copy of *tc, before reset frees the old one.
  for (unsigned int i = 0; i < depth; ++i) tc.reset(new CORBA::TypeCode(CORBA::tk_sequence, 0, *tc));
  return tc;
}

TEST(TypeCodeEncoding, NestingIsLimited) {
  // The deepest type allowed must go through writing, reading and comparing alike, so none of
  // these may count one level more than the others.
  TCPtr deepest = nestedSequences(korvo::typedNestingLimit);
  TCPtr read = unmarshalled(marshalled(*deepest), kHostLE);
  EXPECT_TRUE(read->equal(deepest.get()));

  // Building and writing have no objection to one level more. The limit applies where a TypeCode
  // is read, compared or expanded.
  TCPtr tooDeep = nestedSequences(korvo::typedNestingLimit + 1);
  MemBufferedStream s;
  *tooDeep >>= s;
  CORBA::TypeCode tc(CORBA::tk_null);
  EXPECT_THROW(tc <<= s, CORBA::BAD_TYPECODE);
  // The refused read leaves its target as it was and not half replaced.
  EXPECT_EQ(tc.kind(), CORBA::tk_null);
  // A TypeCode built here as deep is refused by comparison and expansion too.
  EXPECT_THROW(tooDeep->equal(tooDeep.get()), CORBA::BAD_TYPECODE);
  EXPECT_THROW(CORBA::TypeCode_var(tooDeep->NP_completeExpand()), CORBA::BAD_TYPECODE);
  // The exceptions above left through several nested calls, and each must have given back its
  // level.
  EXPECT_EQ(korvo::typedNestingGuard::depth(), 0u);

  // Hundreds of thousands of levels in two megabytes: refused, no overflow.
  CdrBuilder huge(kHostLE);
  std::vector<std::uint8_t> body;
  // Each level takes 12 octets: kind, length, and the byte-order octet with its padding. That is
  // 2.4 million octets, all checked by a reader that must stop at the nesting limit and not
  // recurse to the end.
  const unsigned int levels = 200000;
  Bytes octets;
  octets.reserve(levels * 12 + 8);
  for (unsigned int i = 0; i < levels; ++i) {
    // The length counts what follows it: the level's own byte-order word and the deeper levels. It
    // is 2399992 at the outermost level and 4 at the innermost. Every length fits its parent, so
    // none of them can be the cause of the refusal.
    const std::uint32_t len = (levels - i) * 12 - 8;
    for (std::uint32_t v : {std::uint32_t(CORBA::tk_sequence), len, std::uint32_t(kHostLE ? 1 : 0)}) {
      // A new builder for each word turns it into host-order octets. Nested builder calls would
      // themselves recurse 200000 deep.
      CdrBuilder w(kHostLE);
      w.u32(v);
      octets.insert(octets.end(), w.bytes().begin(), w.bytes().end());
    }
  }
  MemBufferedStream big;
  korvotest::load(big, octets, kHostLE);
  // tc is still tk_null from the refusal before, so it can serve as target again.
  EXPECT_THROW(tc <<= big, CORBA::BAD_TYPECODE);
}

// Goes through the queries kind by kind: right answers first, then indexes out of range, and last
// a table that tries each query on each kind.
TEST(TypeCodeQueries, AnswersAndExceptions) {
  TCPtr st(theOrb()->create_struct_tc("IDL:P:1.0", "P", structMembers({{"x", CORBA::_tc_long}, {"y", CORBA::_tc_double}})));
  TCPtr ex(theOrb()->create_exception_tc("IDL:Oops:1.0", "Oops", structMembers({})));
  TCPtr un = unionOf(CORBA::_tc_long, 2);
  TCPtr en = colourEnum();
  TCPtr sq(theOrb()->create_sequence_tc(5, CORBA::_tc_octet));
  TCPtr ar(theOrb()->create_array_tc(3, CORBA::_tc_short));
  TCPtr al(theOrb()->create_alias_tc("IDL:Count:1.0", "Count", CORBA::_tc_ulong));
  TCPtr str(theOrb()->create_string_tc(7));
  TCPtr obj(theOrb()->create_interface_tc("IDL:Gadget:1.0", "Gadget"));
  TCPtr emptyStruct(theOrb()->create_struct_tc("IDL:E:1.0", "E", structMembers({})));

  // fixed<5,2>: digits and scale, as queries and as parameters; compared
  // by both.
  TCPtr fx(theOrb()->create_fixed_tc(5, 2));
  EXPECT_EQ(fx->fixed_digits(), 5);
  EXPECT_EQ(fx->fixed_scale(), 2);
  EXPECT_EQ(fx->param_count(), 2);
  CORBA::UShort digits = 0;
  CORBA::Short scale = 0;
  // A parameter comes as an Any that the caller must delete. Extraction succeeds only for the type
  // inside, so this also checks that digits is an unsigned short and the scale below a signed one.
  EXPECT_TRUE(*std::unique_ptr<CORBA::Any>(fx->parameter(0)) >>= digits);
  EXPECT_TRUE(*std::unique_ptr<CORBA::Any>(fx->parameter(1)) >>= scale);
  EXPECT_EQ(digits, 5);
  EXPECT_EQ(scale, 2);
  EXPECT_TRUE(fx->equal(TCPtr(theOrb()->create_fixed_tc(5, 2)).get()));
  EXPECT_FALSE(fx->equal(TCPtr(theOrb()->create_fixed_tc(5, 3)).get()));
  EXPECT_FALSE(fx->equal(TCPtr(theOrb()->create_fixed_tc(6, 2)).get()));
  EXPECT_THROW(st->fixed_digits(), CORBA::TypeCode::BadKind);
  EXPECT_THROW(str->fixed_scale(), CORBA::TypeCode::BadKind);
  EXPECT_THROW(fx->length(), CORBA::TypeCode::BadKind);
  // No digits, too many digits, a scale above the digits and a negative scale. Passed to the
  // factory these are BAD_PARAM, where the same values read from a stream are BAD_TYPECODE.
  for (const auto& bad : {std::pair<int, int>{0, 0}, {32, 0}, {5, 6}, {5, -1}}) {
    EXPECT_THROW(TCPtr(theOrb()->create_fixed_tc(static_cast<CORBA::UShort>(bad.first), static_cast<CORBA::Short>(bad.second))),
                 CORBA::BAD_PARAM);
  }

  EXPECT_STREQ(st->id(), "IDL:P:1.0");
  EXPECT_STREQ(st->name(), "P");
  EXPECT_EQ(st->member_count(), 2u);
  EXPECT_STREQ(st->member_name(1), "y");
  EXPECT_TRUE(CORBA::TypeCode_var(st->member_type(1))->equal(CORBA::_tc_double));
  // A struct of two members has indexes 0 and 1. An index of 2 is Bounds and not BadKind, because
  // the query itself fits the kind.
  EXPECT_THROW(st->member_name(2), CORBA::TypeCode::Bounds);
  EXPECT_THROW(CORBA::TypeCode_var(st->member_type(2)), CORBA::TypeCode::Bounds);
  // The name, then a name and a type for each member: 1 + 2 * 2.
  EXPECT_EQ(st->param_count(), 5);
  EXPECT_EQ(ex->member_count(), 0u);
  EXPECT_EQ(ex->param_count(), 1);
  // The factory accepts a struct without members, but the first query that needs the member list
  // refuses it. The exception above has an empty list too and answers 0.
  EXPECT_THROW(emptyStruct->member_count(), CORBA::BAD_TYPECODE);

  EXPECT_EQ(un->member_count(), 3u);
  EXPECT_EQ(un->default_index(), 2);
  EXPECT_EQ(unionOf(CORBA::_tc_long, -1)->default_index(), -1);
  EXPECT_TRUE(CORBA::TypeCode_var(un->discriminator_type())->equal(CORBA::_tc_long));
  EXPECT_TRUE(CORBA::TypeCode_var(un->member_type(1))->equal(CORBA::_tc_short));
  EXPECT_STREQ(un->member_name(2), "c");
  // The name and the discriminator type, then label, name and type for each member: 2 + 3 * 3. The
  // default member counts like the others.
  EXPECT_EQ(un->param_count(), 11);

  EXPECT_EQ(en->member_count(), 2u);
  EXPECT_STREQ(en->member_name(1), "green");
  // Enumerators have names but no types, so this is BadKind although index 0 exists.
  EXPECT_THROW(CORBA::TypeCode_var(en->member_type(0)), CORBA::TypeCode::BadKind);
  EXPECT_EQ(en->param_count(), 3);

  EXPECT_EQ(sq->length(), 5u);
  EXPECT_EQ(ar->length(), 3u);
  EXPECT_EQ(str->length(), 7u);
  EXPECT_TRUE(CORBA::TypeCode_var(sq->content_type())->equal(CORBA::_tc_octet));
  EXPECT_TRUE(CORBA::TypeCode_var(al->content_type())->equal(CORBA::_tc_ulong));
  EXPECT_EQ(al->param_count(), 2);
  EXPECT_EQ(str->param_count(), 1);
  // The one parameter of an object reference is its repository id. The name has a query of its own
  // but is not counted.
  EXPECT_EQ(obj->param_count(), 1);
  EXPECT_EQ(CORBA::_tc_long->param_count(), 0);
  EXPECT_STREQ(CORBA::_tc_Object->id(), "IDL:omg.org/CORBA/Object:1.0");
  EXPECT_STREQ(CORBA::_tc_Object->name(), "Object");
  // An unbounded string answers 0, the same number that stands for no bound on the wire.
  EXPECT_EQ(CORBA::_tc_string->length(), 0u);

  // Queries outside their kinds.
  using Q = std::function<void(const CORBA::TypeCode&)>;
  // Each entry makes one call and drops the answer. Index 0 exists in each type below that has
  // members, so an exception can only come from the kind. Results that the caller owns go into a
  // _var.
  const std::vector<std::pair<const char*, Q>> queries = {
      {"id", [](const CORBA::TypeCode& t) { t.id(); }},
      {"name", [](const CORBA::TypeCode& t) { t.name(); }},
      {"member_count", [](const CORBA::TypeCode& t) { t.member_count(); }},
      {"member_name", [](const CORBA::TypeCode& t) { t.member_name(0); }},
      {"member_type", [](const CORBA::TypeCode& t) { CORBA::TypeCode_var v = t.member_type(0); }},
      {"discriminator_type", [](const CORBA::TypeCode& t) { CORBA::TypeCode_var v = t.discriminator_type(); }},
      {"default_index", [](const CORBA::TypeCode& t) { t.default_index(); }},
      {"length", [](const CORBA::TypeCode& t) { t.length(); }},
      {"content_type", [](const CORBA::TypeCode& t) { CORBA::TypeCode_var v = t.content_type(); }},
  };
  struct Valid {
    const CORBA::TypeCode* tc;
    std::vector<const char*> valid;
  };
  // Lists what each kind must answer. What is not listed must throw BadKind, so the 9 kinds and 9
  // queries give 81 checks.
  const std::vector<Valid> table = {
      {CORBA::_tc_long, {}},
      {str.get(), {"length"}},
      {obj.get(), {"id", "name"}},
      {st.get(), {"id", "name", "member_count", "member_name", "member_type"}},
      {un.get(), {"id", "name", "member_count", "member_name", "member_type", "discriminator_type", "default_index"}},
      {en.get(), {"id", "name", "member_count", "member_name"}},
      {sq.get(), {"length", "content_type"}},
      {ar.get(), {"length", "content_type"}},
      {al.get(), {"id", "name", "content_type"}},
  };
  for (const Valid& v : table) {
    for (const auto& q : queries) {
      SCOPED_TRACE(std::string(q.first) + " on kind " + std::to_string(v.tc->kind()));
      // Compared as std::string, because two const char* would be compared by address.
      const bool valid = std::find_if(v.valid.begin(), v.valid.end(), [&](const char* n) {
                           return std::string(n) == q.first;
                         }) != v.valid.end();
      if (valid) {
        EXPECT_NO_THROW(q.second(*v.tc));
      } else {
        EXPECT_THROW(q.second(*v.tc), CORBA::TypeCode::BadKind);
      }
    }
  }
}

// The queries work on the sender's octets, which stay in the other order after reading. Counts,
// the default index and string lengths therefore need swapping on each access.
TEST(TypeCodeQueries, ReceivedFromTheOtherByteOrder) {
  CdrBuilder wire(!kHostLE);
  wire.tc(CORBA::tk_union, [](CdrBuilder& e) { unionBody(e, CORBA::tk_short, 2, 2); });
  TCPtr read = unmarshalled(wire.bytes(), !kHostLE);
  EXPECT_STREQ(read->id(), "IDL:U:1.0");
  EXPECT_EQ(read->member_count(), 3u);
  EXPECT_EQ(read->default_index(), 2);
  EXPECT_STREQ(read->member_name(1), "b");
  EXPECT_TRUE(CORBA::TypeCode_var(read->member_type(0))->equal(CORBA::_tc_long));
  EXPECT_TRUE(read->equal(unionOf(CORBA::_tc_short, 2).get()));
}

// The nil TypeCode is one shared object and not a null pointer. It answers kind() with tk_null,
// and the other calls here show which operations it refuses and that nothing can change it.
TEST(TypeCodeQueries, NilTypeCode) {
  CORBA::TypeCode_ptr nil = CORBA::TypeCode::_nil();
  EXPECT_TRUE(CORBA::is_nil(nil));
  // A null pointer counts as nil too, so is_nil must not look into the object first.
  EXPECT_TRUE(CORBA::is_nil(static_cast<CORBA::TypeCode_ptr>(nullptr)));
  EXPECT_FALSE(CORBA::is_nil(CORBA::_tc_long));
  EXPECT_EQ(nil->kind(), CORBA::tk_null);
  EXPECT_EQ(CORBA::TypeCode::_duplicate(nil), nil);
  // The object is used again below, so a release must leave it alive.
  CORBA::release(nil);
  EXPECT_THROW(nil->id(), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->member_count(), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->param_count(), CORBA::BAD_OPERATION);
  MemBufferedStream s;
  EXPECT_THROW(*nil >>= s, CORBA::BAD_TYPECODE);
  // The shared nil TypeCode never changes.
  *CORBA::_tc_long >>= s;
  // The stream now holds a readable long TypeCode. The refusal therefore comes from the target
  // being the shared nil and not from missing input.
  EXPECT_THROW(*nil <<= s, CORBA::BAD_OPERATION);
  EXPECT_THROW(*nil = *CORBA::_tc_long, CORBA::BAD_OPERATION);
  EXPECT_EQ(nil->kind(), CORBA::tk_null);
  CORBA::TypeCode_var same = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
  // Assigns the holder its own pointer. Releasing the old value before taking the new one would
  // leave it with a freed TypeCode.
  same = same.in();
  EXPECT_EQ(same->kind(), CORBA::tk_long);
  // Wrapped in a _var, so that a TypeCode returned where an exception is due is still freed.
  EXPECT_THROW(CORBA::TypeCode_var(theOrb()->create_sequence_tc(0, nil)), CORBA::BAD_TYPECODE);
  EXPECT_THROW(CORBA::TypeCode_var(theOrb()->create_struct_tc("", "", structMembers({{"m", nil}}))),
               CORBA::BAD_TYPECODE);
  EXPECT_THROW(CORBA::TypeCode_var(theOrb()->create_recursive_sequence_tc(0, 0)), CORBA::BAD_PARAM);
  // Each constructor serves certain kinds. One with a bound and an element can't make a struct,
  // and one with members can't make a sequence.
  EXPECT_THROW(CORBA::TypeCode(CORBA::tk_struct, 0, *CORBA::_tc_long), CORBA::BAD_PARAM);
  EXPECT_THROW(CORBA::TypeCode(CORBA::tk_sequence, "", "", structMembers({})), CORBA::BAD_PARAM);
}

// Each pair is compared in two ways: equal, to which an alias is a type of its own, and
// NP_expandEqual with 1, which looks through aliases at any depth.
TEST(TypeCodeComparison, Cases) {
  auto st = [](const char* id, const char* name, const char* member, CORBA::TypeCode_ptr type) {
    return TCPtr(theOrb()->create_struct_tc(id, name, structMembers({{member, type}})));
  };
  auto ex = [](const char* id) { return TCPtr(theOrb()->create_exception_tc(id, "X", structMembers({}))); };
  CORBA::TypeCode_var longAlias = theOrb()->create_alias_tc("IDL:L:1.0", "L", CORBA::_tc_long);
  CORBA::TypeCode_var seqOfAlias = theOrb()->create_sequence_tc(0, longAlias);
  CORBA::TypeCode_var seqOfLong = theOrb()->create_sequence_tc(0, CORBA::_tc_long);
  // Four tables, because each constructor takes over the member types of the one it gets. The last
  // three have the same contents.
  CORBA::PR_unionMember a[2] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 1},
                                {"b", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 7}};
  CORBA::PR_unionMember b[2] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 1},
                                {"b", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 9}};
  CORBA::PR_unionMember c[2] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 1},
                                {"b", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 9}};
  CORBA::PR_unionMember d[2] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 1},
                                {"b", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 9}};
  // The default is member 1, with 7 in its label slot here and 9 in the next union. A default
  // label selects nothing, so the two unions must be equal.
  TCPtr unionDefault1(new CORBA::TypeCode("IDL:V:1.0", "V", *CORBA::_tc_short, a, 2, 1));
  TCPtr unionDefault1b(new CORBA::TypeCode("IDL:V:1.0", "V", *CORBA::_tc_short, b, 2, 1));
  TCPtr unionNoDefault(new CORBA::TypeCode("IDL:V:1.0", "V", *CORBA::_tc_short, c, 2, -1));
  // Any negative index means no default, so -5 must compare equal to -1.
  TCPtr unionNoDefault5(new CORBA::TypeCode("IDL:V:1.0", "V", *CORBA::_tc_short, d, 2, -5));
  TCPtr longAliasInStruct = st("IDL:S:1.0", "S", "m", longAlias);
  TCPtr longInStruct = st("IDL:S:1.0", "S", "m", CORBA::_tc_long);

  struct Case {
    const char* what;
    const CORBA::TypeCode* left;
    CORBA::TypeCode_ptr right;
    // The answer wanted from equal, and below it the one wanted from NP_expandEqual.
    bool strict;
    bool expanded;
  };
  TCPtr s1 = st("IDL:S:1.0", "S", "m", CORBA::_tc_long);
  TCPtr sEmptyId = st("", "S", "m", CORBA::_tc_long);
  TCPtr sOtherId = st("IDL:T:1.0", "S", "m", CORBA::_tc_long);
  TCPtr sOtherName = st("IDL:S:1.0", "T", "m", CORBA::_tc_long);
  TCPtr sEmptyName = st("IDL:S:1.0", "", "m", CORBA::_tc_long);
  TCPtr sEmptyMember = st("IDL:S:1.0", "S", "", CORBA::_tc_long);
  TCPtr sOtherMember = st("IDL:S:1.0", "S", "n", CORBA::_tc_long);
  TCPtr sShort = st("IDL:S:1.0", "S", "m", CORBA::_tc_short);
  TCPtr e1 = ex("IDL:X:1.0");
  TCPtr eEmpty = ex("");
  TCPtr o1(theOrb()->create_interface_tc("IDL:A:1.0", "A"));
  TCPtr o2(theOrb()->create_interface_tc("IDL:B:1.0", "A"));
  // Same id, same name and no members, as in the exception e1. Only the kind sets them apart.
  TCPtr asStruct(theOrb()->create_struct_tc("IDL:X:1.0", "X", structMembers({})));
  TCPtr str5(theOrb()->create_string_tc(5));
  TCPtr str6(theOrb()->create_string_tc(6));
  // For structs an empty id, name or member name matches whatever the other side has, while two
  // different texts don't. An exception's id must match as it is, so the empty one differs there.
  // The first three rows are where the two comparisons part.
  const std::vector<Case> cases = {
      {"alias of long vs long", longAlias.in(), CORBA::_tc_long, false, true},
      {"alias in a struct member", longAliasInStruct.get(), longInStruct.get(), false, true},
      {"alias as a sequence element", seqOfAlias.in(), seqOfLong.in(), false, true},
      {"struct vs same", s1.get(), s1.get(), true, true},
      {"struct with empty id", s1.get(), sEmptyId.get(), true, true},
      {"struct with other id", s1.get(), sOtherId.get(), false, false},
      {"struct with other name", s1.get(), sOtherName.get(), false, false},
      {"struct with empty name", s1.get(), sEmptyName.get(), true, true},
      {"member name empty on one side", s1.get(), sEmptyMember.get(), true, true},
      {"member names differ", s1.get(), sOtherMember.get(), false, false},
      {"member types differ", s1.get(), sShort.get(), false, false},
      {"exceptions differing in id, one empty", e1.get(), eEmpty.get(), false, false},
      {"exception vs struct", e1.get(), asStruct.get(), false, false},
      {"object references with other ids", o1.get(), o2.get(), false, false},
      {"union default labels differ", unionDefault1.get(), unionDefault1b.get(), true, true},
      {"union default -1 vs -5", unionNoDefault.get(), unionNoDefault5.get(), true, true},
      {"union with vs without default", unionDefault1.get(), unionNoDefault.get(), false, false},
      {"string bounds", str5.get(), str6.get(), false, false},
      {"long vs ulong", CORBA::_tc_long, CORBA::_tc_ulong, false, false},
      {"nil vs long", CORBA::_tc_long, CORBA::TypeCode::_nil(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.left->equal(c.right), c.strict);
    // Expansion may turn a false into a true, as in the alias rows, but in no row does it lose an
    // equality.
    EXPECT_EQ(c.left->NP_expandEqual(c.right, 1), c.expanded);
  }
}

// NP_aliasExpand works on the outer type, while NP_completeExpand also replaces aliases inside
// members and elements. Both return a new TypeCode that the caller owns.
TEST(TypeCodeExpansion, AliasAndComplete) {
  CORBA::TypeCode_var shortAlias = theOrb()->create_alias_tc("IDL:Sh:1.0", "Sh", CORBA::_tc_short);
  CORBA::TypeCode_var aliasOfAlias = theOrb()->create_alias_tc("IDL:Sh2:1.0", "Sh2", shortAlias);
  CORBA::TypeCode_var seq = theOrb()->create_sequence_tc(4, shortAlias);
  CORBA::TypeCode_var arr = theOrb()->create_array_tc(4, shortAlias);
  CORBA::TypeCode_var seqShort = theOrb()->create_sequence_tc(4, CORBA::_tc_short);
  CORBA::TypeCode_var arrShort = theOrb()->create_array_tc(4, CORBA::_tc_short);

  // Two aliases lie one over the other, so a single step would stop at Sh.
  EXPECT_TRUE(CORBA::TypeCode_var(aliasOfAlias->NP_aliasExpand())->equal(CORBA::_tc_short));
  EXPECT_TRUE(CORBA::TypeCode_var(seq->NP_aliasExpand())->equal(seqShort));
  // The two differ here: a sequence has its element's alias removed, but an array comes back as it
  // was. It takes the complete expansion below to reach the array's element.
  EXPECT_TRUE(CORBA::TypeCode_var(arr->NP_aliasExpand())->equal(arr));
  EXPECT_TRUE(CORBA::TypeCode_var(arr->NP_completeExpand())->equal(arrShort));

  TCPtr st(theOrb()->create_struct_tc("IDL:S:1.0", "S", structMembers({{"a", shortAlias}, {"b", seq}})));
  TCPtr stPlain(theOrb()->create_struct_tc("IDL:S:1.0", "S", structMembers({{"a", CORBA::_tc_short}, {"b", seqShort}})));
  // The alias is found both directly as a member and as the element of a member sequence, so
  // expansion has to go down through nested types.
  EXPECT_TRUE(CORBA::TypeCode_var(st->NP_completeExpand())->equal(stPlain.get()));

  CORBA::PR_unionMember m[2] = {{"a", CORBA::TypeCode::_duplicate(shortAlias), 3},
                                {"b", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 0}};
  CORBA::PR_unionMember p[2] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_short), 3},
                                {"b", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 0}};
  TCPtr un(new CORBA::TypeCode("IDL:U:1.0", "U", *shortAlias, m, 2, 1));
  // The comparison type keeps the alias as discriminator and has only its members expanded,
  // because that is the form complete expansion gives.
  TCPtr unPlain(new CORBA::TypeCode("IDL:U:1.0", "U", *shortAlias, p, 2, 1));
  CORBA::TypeCode_var unExpanded = un->NP_completeExpand();
  EXPECT_TRUE(unExpanded->equal(unPlain.get()));
  // Expansion rebuilds the union from its members, and the position of the default has to survive
  // that.
  EXPECT_EQ(unExpanded->default_index(), 1);
  // The discriminator keeps its alias.
  EXPECT_EQ(CORBA::TypeCode_var(unExpanded->discriminator_type())->kind(), CORBA::tk_alias);
}

// The holders own their TypeCode, and a copy of a holder is independent of its source.
// Self-assignment is included because a careless order of release and copy would lose the value
// there.
TEST(TypeCodeHolders, OwnershipAndCopies) {
  CORBA::TypeCode_member m;
  EXPECT_TRUE(CORBA::is_nil(m));
  m = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
  korvotest::selfAssign(m);
  EXPECT_TRUE(m->equal(CORBA::_tc_long));
  CORBA::TypeCode_member other(m);
  // Different pointers with equal contents: the copy made a TypeCode of its own and doesn't share
  // one.
  EXPECT_NE(other.in(), m.in());
  m = other;
  EXPECT_TRUE(m->equal(CORBA::_tc_long));

  CORBA::TypeCode_var v = CORBA::TypeCode::_duplicate(CORBA::_tc_string);
  korvotest::selfAssign(v);
  // Assigning from a _var must leave that _var in possession of its TypeCode, since both release
  // theirs at the end.
  m = v;
  EXPECT_TRUE(m->equal(CORBA::_tc_string));
  CORBA::TypeCode_var fromMember(m);
  EXPECT_TRUE(fromMember->equal(CORBA::_tc_string));

  MemBufferedStream s;
  m >>= s;
  CORBA::TypeCode_member read;
  read <<= s;
  EXPECT_TRUE(read->equal(CORBA::_tc_string));
  // The kind and the bound of a string, 4 octets each, counted from offset 0.
  EXPECT_EQ(m.NP_alignedSize(0), 8u);

  TCPtr st(theOrb()->create_struct_tc("IDL:S:1.0", "S", structMembers({{"a", CORBA::_tc_long}})));
  CORBA::TypeCode copy(*st);
  EXPECT_TRUE(copy.equal(st.get()));
  copy = *CORBA::_tc_long;
  EXPECT_EQ(copy.kind(), CORBA::tk_long);
  // The argument is the offset to start from and the result is the offset at the end. From 2 the
  // kind is aligned to 4 and ends at 8, so the result includes the start and the padding.
  EXPECT_EQ(copy.NP_alignedSize(2), 8u);
  // Goes from a kind without parameters back to one with them. The member name read next has to
  // come from the new contents and not from anything kept from before.
  copy = *st;
  EXPECT_STREQ(copy.member_name(0), "a");

  CORBA::StructMember member;
  // A StructMember describes a member for local use and has no wire form, so neither writing nor
  // sizing it is possible.
  EXPECT_THROW(member >>= s, CORBA::NO_IMPLEMENT);
  EXPECT_THROW(member.NP_alignedSize(0), CORBA::NO_IMPLEMENT);

  // A table's member types are handed over, also when construction fails.
  CORBA::PR_structMember table[2] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_long)}, {"b", CORBA::TypeCode::_nil()}};
  // The second type is nil, which makes the constructor throw. No destructor runs for an object
  // that was not completed, so the constructor itself has to release the first type.
  EXPECT_THROW(CORBA::TypeCode(CORBA::tk_struct, "", "", table, 2), CORBA::BAD_TYPECODE);
}

TEST(TypeCodeMisc, FillerAndIdlTypes) {
  TCPtr obj(theOrb()->create_interface_tc("IDL:Gadget:1.0", "Gadget"));  // 35 octets: 3
  TCPtr en(theOrb()->create_enum_tc("IDL:E:1.0", "E", enumMembers({"A"})));  // 38 octets: 2
  struct Case {
    const CORBA::TypeCode* tc;
    CORBA::ULong filler;
  };
  for (const Case& c : {Case{CORBA::_tc_long, 0}, Case{CORBA::_tc_string, 0}, Case{obj.get(), 3}, Case{en.get(), 2}}) {
    MemBufferedStream s;
    // Writes as many filler octets as the TypeCode's end lies past a multiple of 4. The reference
    // ends 43 octets after its start, so 3, and the enum 46 after, so 2. A value written next has
    // the same phase within 4 as right behind the TypeCode.
    c.tc->NP_fillInit(s);
    EXPECT_EQ(s.alreadyWritten(), c.filler);
    // The count can be had without a stream and must agree with what was written.
    EXPECT_EQ(c.tc->NP_fillerCount(), c.filler);
  }
  EXPECT_THROW(CORBA::IDLType::_nil()->type(), CORBA::BAD_OPERATION);
  EXPECT_EQ(CORBA::IDLType::_duplicate(CORBA::IDLType::_nil()), CORBA::IDLType::_nil());
  EXPECT_THROW(CORBA::IRObject::_nil(), CORBA::NO_IMPLEMENT);
  MemBufferedStream s;
  CORBA::ULong(18) >>= s;
  CORBA::ULong(17) >>= s;
  CORBA::DefinitionKind k;
  EXPECT_THROW(k <<= s, CORBA::MARSHAL);
  // 18 is one past the last kind and was refused, but its 4 octets were consumed. The next read
  // gets the 17, which is dk_Repository.
  k <<= s;
  EXPECT_EQ(k, CORBA::dk_Repository);
}

}  // namespace

namespace {

// Makes the member list that create_union_tc takes, where a label is an Any and not an integer.
// disc sets the type of the labels only, so a test can pass one that differs from the union's
// discriminator to provoke a refusal.
CORBA::UnionMemberSeq unionMembers(CORBA::TypeCode_ptr disc, std::vector<std::pair<CORBA::Long, CORBA::TypeCode_ptr>> m,
                                   int defaultAt) {
  CORBA::UnionMemberSeq seq;
  seq.length(static_cast<CORBA::ULong>(m.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) {
    seq[i].name = ("m" + std::to_string(i)).c_str();
    seq[i].type = CORBA::TypeCode::_duplicate(m[i].second);
    if (static_cast<int>(i) == defaultAt) {
      // The default member is marked by a label of type octet with the value 0. No discriminator
      // in these tests is an octet, so the mark can't be taken for a label. The number given in m
      // is ignored.
      seq[i].label <<= CORBA::Any::from_octet(0);
    } else if (disc->kind() == CORBA::tk_short) {
      // The Any carries the type of the value put in. The cast picks the discriminator's type,
      // without which a Long would go in and not match.
      seq[i].label <<= static_cast<CORBA::Short>(m[i].first);
    } else if (disc->kind() == CORBA::tk_char) {
      seq[i].label <<= CORBA::Any::from_char(static_cast<CORBA::Char>(m[i].first));
    } else {
      seq[i].label <<= static_cast<CORBA::Long>(m[i].first);
    }
  }
  return seq;
}

TEST(TypeCodeAnyResults, UnionFromMemberSequenceAndLabels) {
  CORBA::TypeCode_var un = theOrb()->create_union_tc(
      "IDL:U:1.0", "U", CORBA::_tc_short,
      unionMembers(CORBA::_tc_short, {{-3, CORBA::_tc_long}, {0, CORBA::_tc_double}, {9, CORBA::_tc_string}}, 1));
  // The factory gets no index. It finds the default from the octet label of the second member.
  EXPECT_EQ(un->default_index(), 1);
  EXPECT_EQ(un->member_count(), 3u);
  // The same union as the table constructor writes it.
  CORBA::PR_unionMember table[3] = {{"m0", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 0xfffd},
                                    {"m1", CORBA::TypeCode::_duplicate(CORBA::_tc_double), 0},
                                    {"m2", CORBA::TypeCode::_duplicate(CORBA::_tc_string), 9}};
  CORBA::TypeCode fromTable("IDL:U:1.0", "U", *CORBA::_tc_short, table, 3, 1);
  // The label -3 was given as a short here and as 0xfffd in the table, which are the same 16 bits.
  // Equal octets show that the factory and the table constructor write the same union.
  EXPECT_EQ(marshalled(*un), marshalled(fromTable));

  std::unique_ptr<CORBA::Any> label(un->member_label(0));
  CORBA::Short s = 0;
  EXPECT_TRUE(*label >>= s);
  // Read back with its sign. Treated as unsigned the label would be 65533.
  EXPECT_EQ(s, -3);
  std::unique_ptr<CORBA::Any> defaultLabel(un->member_label(1));
  // Starts as 1, so that the 0 checked below must have come from the Any.
  CORBA::Octet o = 1;
  EXPECT_TRUE(*defaultLabel >>= CORBA::Any::to_octet(o));
  EXPECT_EQ(o, 0);
  // Held in a unique_ptr for the case that a label is returned after all.
  EXPECT_THROW(std::unique_ptr<CORBA::Any>(un->member_label(3)), CORBA::TypeCode::Bounds);
  EXPECT_THROW(std::unique_ptr<CORBA::Any>(CORBA::_tc_long->member_label(0)), CORBA::TypeCode::BadKind);

  // Without an octet label there is no default.
  CORBA::TypeCode_var noDefault =
      theOrb()->create_union_tc("IDL:C:1.0", "C", CORBA::_tc_char, unionMembers(CORBA::_tc_char, {{'x', CORBA::_tc_long}}, -1));
  // A char union, so the label takes one octet and must come back as a char. Char, octet and
  // boolean share a size, which is why the Any needs the from_ and to_ wrappers to tell them
  // apart.
  EXPECT_EQ(noDefault->default_index(), -1);
  CORBA::Char ch = 0;
  EXPECT_TRUE(*std::unique_ptr<CORBA::Any>(noDefault->member_label(0)) >>= CORBA::Any::to_char(ch));
  EXPECT_EQ(ch, 'x');

  // A label of another type than the discriminator.
  EXPECT_THROW(CORBA::TypeCode_var(theOrb()->create_union_tc(
                   "IDL:B:1.0", "B", CORBA::_tc_short, unionMembers(CORBA::_tc_long, {{1, CORBA::_tc_long}}, -1))),
               CORBA::BAD_PARAM);
  // Labels and members are fine in themselves. A double can't be a discriminator, and from a
  // factory that is BAD_PARAM.
  EXPECT_THROW(CORBA::TypeCode_var(theOrb()->create_union_tc("IDL:B:1.0", "B", CORBA::_tc_double,
                                                             unionMembers(CORBA::_tc_long, {{1, CORBA::_tc_long}}, -1))),
               CORBA::BAD_PARAM);
  CORBA::PR_unionMember bad[1] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 1}};
  // With one member the only valid index is 0, so a default index of 1 points past the end.
  EXPECT_THROW(CORBA::TypeCode("IDL:B:1.0", "B", *CORBA::_tc_long, bad, 1, 1), CORBA::BAD_PARAM);

  // An alias discriminator: labels read in the aliased width, the label
  // Any's type the expansion.
  CORBA::TypeCode_var shortAlias = theOrb()->create_alias_tc("IDL:Sh:1.0", "Sh", CORBA::_tc_short);
  CORBA::PR_unionMember viaAlias[1] = {{"a", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 0x7fff}};
  // The alias has no label width of its own. It has to be followed to short both when the label is
  // written and when it is read.
  CORBA::TypeCode aliased("IDL:A:1.0", "A", *shortAlias, viaAlias, 1, -1);
  std::unique_ptr<CORBA::Any> aliasLabel(aliased.member_label(0));
  // The label's type is short and not the alias Sh, so the extraction into a short on the next
  // line works.
  EXPECT_TRUE(CORBA::TypeCode_var(aliasLabel->type())->equal(CORBA::_tc_short));
  EXPECT_TRUE(*aliasLabel >>= s);
  EXPECT_EQ(s, 0x7fff);
}

// Numbers the parameters of each kind in the order param_count counts them. Each is returned as an
// Any, and the lambdas below take it out as a text, a type or a number.
TEST(TypeCodeAnyResults, Parameters) {
  CORBA::TypeCode_var st = theOrb()->create_struct_tc("IDL:P:1.0", "P", structMembers({{"x", CORBA::_tc_long}, {"y", CORBA::_tc_string}}));
  CORBA::TypeCode_var un = theOrb()->create_union_tc(
      "IDL:U:1.0", "U", CORBA::_tc_long, unionMembers(CORBA::_tc_long, {{4, CORBA::_tc_short}, {0, CORBA::_tc_char}}, 1));
  // Moves ownership from the unique_ptr to the _var. Without release() both would free the same
  // TypeCode.
  CORBA::TypeCode_var en = colourEnum().release();
  CORBA::TypeCode_var sq = theOrb()->create_sequence_tc(6, CORBA::_tc_octet);
  CORBA::TypeCode_var al = theOrb()->create_alias_tc("IDL:N:1.0", "N", CORBA::_tc_string);
  CORBA::TypeCode_var obj = theOrb()->create_interface_tc("IDL:Gadget:1.0", "Gadget");
  CORBA::TypeCode_var str = theOrb()->create_string_tc(12);

  auto text = [](CORBA::TypeCode_ptr tc, CORBA::Long i) {
    std::unique_ptr<CORBA::Any> a(tc->parameter(i));
    char* s = nullptr;
    EXPECT_TRUE(*a >>= s);
    std::string out = s ? s : "";
    // The extracted string belongs to the caller, so it is copied into out first and then freed.
    CORBA::string_free(s);
    return out;
  };
  auto type = [](CORBA::TypeCode_ptr tc, CORBA::Long i) {
    std::unique_ptr<CORBA::Any> a(tc->parameter(i));
    CORBA::TypeCode_ptr t = nullptr;
    EXPECT_TRUE(*a >>= t);
    // The extracted TypeCode is the caller's as well, and the _var releases it at the end of the
    // checking statement.
    return CORBA::TypeCode_var(t);
  };
  auto number = [](CORBA::TypeCode_ptr tc, CORBA::Long i) {
    std::unique_ptr<CORBA::Any> a(tc->parameter(i));
    CORBA::ULong n = 0;
    EXPECT_TRUE(*a >>= n);
    return n;
  };
  EXPECT_EQ(text(st, 0), "P");
  EXPECT_EQ(text(st, 1), "x");
  // After the name at 0, member i has its name at 1 + 2i and its type at 2 + 2i. Index 4 is
  // therefore the type of y, and 5 is past the end.
  EXPECT_TRUE(type(st, 4)->equal(CORBA::_tc_string));
  EXPECT_EQ(st->param_count(), 5);
  EXPECT_THROW(std::unique_ptr<CORBA::Any>(st->parameter(5)), CORBA::TypeCode::Bounds);
  EXPECT_EQ(text(un, 0), "U");
  EXPECT_TRUE(type(un, 1)->equal(CORBA::_tc_long));
  {
    // After the name and the discriminator, member i has its label at 2 + 3i, its name at 3 + 3i
    // and its type at 4 + 3i. Index 2 is the first label, 6 and 7 are the name and type of m1, and
    // 8 is past the end.
    std::unique_ptr<CORBA::Any> label(un->parameter(2));
    CORBA::Long l = 0;
    EXPECT_TRUE(*label >>= l);
    EXPECT_EQ(l, 4);
  }
  EXPECT_EQ(text(un, 6), "m1");
  EXPECT_TRUE(type(un, 7)->equal(CORBA::_tc_char));
  EXPECT_THROW(std::unique_ptr<CORBA::Any>(un->parameter(8)), CORBA::TypeCode::Bounds);
  EXPECT_EQ(text(en, 2), "green");
  EXPECT_THROW(std::unique_ptr<CORBA::Any>(en->parameter(3)), CORBA::TypeCode::Bounds);
  EXPECT_TRUE(type(sq, 0)->equal(CORBA::_tc_octet));
  EXPECT_EQ(number(sq, 1), 6u);
  EXPECT_EQ(text(al, 0), "N");
  EXPECT_TRUE(type(al, 1)->equal(CORBA::_tc_string));
  // The id is the parameter here, while the parameter 0 of the other named kinds is their name.
  EXPECT_EQ(text(obj, 0), "IDL:Gadget:1.0");
  EXPECT_EQ(number(str, 0), 12u);
  // A sequence has the parameters 0 and 1. A negative index must be refused as well and not be
  // taken for a large unsigned one.
  for (CORBA::Long bad : {-1, 2}) EXPECT_THROW(std::unique_ptr<CORBA::Any>(sq->parameter(bad)), CORBA::TypeCode::Bounds);
  // A kind without parameters answers Bounds to any index, where a query that doesn't fit a kind
  // answers BadKind.
  EXPECT_THROW(std::unique_ptr<CORBA::Any>(CORBA::_tc_long->parameter(0)), CORBA::TypeCode::Bounds);
}

// Expansion has to rebuild the union with its labels and default unchanged, and only the type of
// the first member replaced.
TEST(TypeCodeAnyResults, CompleteExpansionOfAUnionFromItsLabels) {
  CORBA::TypeCode_var longAlias = theOrb()->create_alias_tc("IDL:L:1.0", "L", CORBA::_tc_long);
  CORBA::TypeCode_var un = theOrb()->create_union_tc(
      "IDL:U:1.0", "U", CORBA::_tc_short, unionMembers(CORBA::_tc_short, {{2, longAlias}, {0, CORBA::_tc_char}}, 1));
  CORBA::TypeCode_var plain = theOrb()->create_union_tc(
      "IDL:U:1.0", "U", CORBA::_tc_short, unionMembers(CORBA::_tc_short, {{2, CORBA::_tc_long}, {0, CORBA::_tc_char}}, 1));
  CORBA::TypeCode_var expanded = un->NP_completeExpand();
  // Octets are compared and not just equality, because equal ignores the label slot of a default
  // member and would miss a change there.
  EXPECT_EQ(marshalled(*expanded), marshalled(*plain));
}

}  // namespace

namespace {

// Threads querying one TypeCode for the first time at once: one member
// index is published, every thread reads the same answers.
TEST(TypeCodeQueries, FirstQueriesFromSeveralThreads) {
  // Filled before any thread starts and then only read, so the threads can share it without a
  // lock.
  std::vector<std::string> text(200);
  CORBA::StructMemberSeq seq;
  seq.length(200);
  for (CORBA::ULong i = 0; i < 200; ++i) {
    text[i] = "m" + std::to_string(i);
    seq[i].name = text[i].c_str();
    // The types alternate between an 8-octet and a 4-octet form, so members have different lengths
    // and a name's position can't be computed from its index.
    seq[i].type = CORBA::TypeCode::_duplicate(i % 2 ? CORBA::_tc_long : CORBA::_tc_string);
  }
  // The race is over after the first query of a TypeCode, so each round makes a new one. Twenty
  // rounds give twenty chances to hit it.
  for (int round = 0; round < 20; ++round) {
    CORBA::TypeCode tc(CORBA::tk_struct, "IDL:Many:1.0", "Many", seq);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop changes it while the threads run. The rest is
      // shared by reference, which holds because the threads are joined before this round's
      // variables end.
      threads.emplace_back([&tc, &text, &wrong, t] {
        for (CORBA::ULong i = 0; i < 200; ++i) {
          // The threads start at members 0, 50, 100 and 150 and wrap at 200. Their first queries
          // ask for different members at the same time, and each thread still visits all 200.
          const CORBA::ULong k = (i + 50 * t) % 200;
          // Compares text, since one side is a std::string. Mismatches are counted in an atomic
          // and checked once after the join.
          if (text[k] != tc.member_name(k)) ++wrong;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

}  // namespace
