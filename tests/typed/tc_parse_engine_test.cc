// The value copier: values of every kind copied from sources of both byte
// orders (memory and connection) in normal and memory-alignment mode, and
// checked octet for octet against the host-order CDR they must become; union
// labels of each width; the bounds on counts, work and nesting.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/CORBA.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/net_buffered_stream.h"
#include "support/cdr_builder.h"
#include "support/marshal_bytes.h"
#include "support/socket_pair_strand.h"
#include "typed/typecode/tc_parse_engine.h"
#include "typed/typecode/typed_nesting.h"

using korvotest::Bytes;
using korvotest::CdrBuilder;

namespace {

using TCPtr = std::unique_ptr<CORBA::TypeCode>;
// True on a little-endian host. CdrBuilder and load take true for little-endian, so kHostLE names
// the order the engine writes and !kHostLE a source it has to swap.
const bool kHostLE = korvo::myByteOrder == 1;

// Serves the kinds that take no parameters. The caller owns the result, as with the other builders
// here.
TCPtr simple(CORBA::TCKind k) { return TCPtr(new CORBA::TypeCode(k)); }

// Builds a struct, or an exception when kind is tk_except. The name stays empty because value
// copying goes by member types. An empty member list is accepted here: for an exception it makes a
// valid type, while for a struct the engine refuses it later with BAD_TYPECODE.
TCPtr structOf(const char* id, std::vector<std::pair<const char*, const CORBA::TypeCode*>> members,
               CORBA::TCKind kind = CORBA::tk_struct) {
  CORBA::StructMemberSeq seq;
  seq.length(static_cast<CORBA::ULong>(members.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) {
    seq[i].name = members[i].first;
    // The slot takes over the pointer it is given, so each member type is cloned. Callers pass
    // shared constants such as _tc_long or types held by a TCPtr, and both must stay theirs.
    seq[i].type = new CORBA::TypeCode(*members[i].second);
  }
  return TCPtr(new CORBA::TypeCode(kind, id, "", seq));
}

// A bound of 0 means unbounded. The constructor keeps its own copy of the element, which callers
// rely on when they pass a temporary that dies with the statement.
TCPtr seqOf(const CORBA::TypeCode& e, CORBA::ULong bound = 0) { return TCPtr(new CORBA::TypeCode(CORBA::tk_sequence, bound, e)); }
TCPtr arrayOf(const CORBA::TypeCode& e, CORBA::ULong n) { return TCPtr(new CORBA::TypeCode(CORBA::tk_array, n, e)); }

// Members are pairs of label and type. def is an index into members, not a label, and -1 means the
// union has no default. Labels are 32 bits wide here, so the case that needs a 64-bit label fills
// its own table.
TCPtr unionOf(const CORBA::TypeCode& disc, std::vector<std::pair<CORBA::ULong, const CORBA::TypeCode*>> members,
              CORBA::Long def) {
  std::vector<CORBA::PR_unionMember> m;
  // The union constructor takes over the member types in the table, so it gets clones. Handing it
  // p.second itself would give away a shared constant or a type that a TCPtr still owns.
  for (auto& p : members) m.push_back({"m", new CORBA::TypeCode(*p.second), p.first});
  return TCPtr(new CORBA::TypeCode("IDL:U:1.0", "U", disc, m.data(), static_cast<CORBA::ULong>(m.size()), def));
}

// Names the enumerators e0 to e(n-1). Each name is a temporary string that ends with its
// statement, so the element must copy the text on assignment.
TCPtr enumOf(CORBA::ULong n) {
  CORBA::EnumMemberSeq names;
  names.length(n);
  for (CORBA::ULong i = 0; i < n; ++i) names[i] = ("e" + std::to_string(i)).c_str();
  return TCPtr(new CORBA::TypeCode("IDL:E:1.0", "E", names));
}

// Copies one value of tc from src (in byte order le) into a fresh
// destination that already holds destPrefix octets.
Bytes copied(CORBA::TypeCode& tc, const Bytes& src, bool le, CORBA::Boolean memAlign = 0, std::size_t destPrefix = 0) {
  MemBufferedStream in;
  korvotest::load(in, src, le);
  MemBufferedStream out;
  // The filler octets move the start of the value. With 4 of them a long lands at offset 4, and a
  // double after it at 8 without any padding.
  for (std::size_t i = 0; i < destPrefix; ++i) CORBA::Octet(0xee) >>= out;
  tcParseEngine engine(&tc, &in);
  engine.parse(out, memAlign);
  // A value must be consumed to its last octet. Octets left over would show that the engine took a
  // shorter type than the one the source was written for.
  EXPECT_EQ(in.unRead(), 0u);
  return korvotest::held(out);
}

// One row of the table of kinds. The value function runs once on a builder of each byte order, so
// a row states its value once and the builders supply both the source and the wanted octets.
struct ValueCase {
  const char* what;
  // A function and not a finished TypeCode, so that helper types such as a struct's members can
  // live and die inside it.
  std::function<TCPtr()> type;
  // Writes the value; the same function writes source and expected octets.
  std::function<void(CdrBuilder&)> value;
  // What a source of that byte order becomes, when not value() in host order.
  std::function<void(CdrBuilder&, bool)> expectedFrom = nullptr;
};

// The numbers are chosen so that a missed swap shows. In nested types the offsets are chosen so
// that padding is needed, and it may differ from one element to the next.
std::vector<ValueCase> valueCases() {
  std::vector<ValueCase> v;
  v.push_back({"null", [] { return simple(CORBA::tk_null); }, [](CdrBuilder&) {}});
  v.push_back({"void", [] { return simple(CORBA::tk_void); }, [](CdrBuilder&) {}});
  // Octets 02 81 in little-endian order and 81 02 in big-endian. Copied without a swap, the value
  // would turn into 0x0281, and its set top bit also exposes a widening that extends the sign.
  v.push_back({"short", [] { return simple(CORBA::tk_short); }, [](CdrBuilder& b) { b.u16(0x8102); }});
  v.push_back({"ushort", [] { return simple(CORBA::tk_ushort); }, [](CdrBuilder& b) { b.u16(0xfffe); }});
  v.push_back({"long", [] { return simple(CORBA::tk_long); }, [](CdrBuilder& b) { b.u32(0x81020304); }});
  v.push_back({"ulong", [] { return simple(CORBA::tk_ulong); }, [](CdrBuilder& b) { b.u32(7); }});
  // The bit pattern of 1.5 as an IEEE single: exponent field 127 and the top fraction bit set.
  // Writing it as an integer shows that a float is swapped as 4 octets.
  v.push_back({"float", [] { return simple(CORBA::tk_float); }, [](CdrBuilder& b) { b.u32(0x3fc00000); }});
  v.push_back({"double", [] { return simple(CORBA::tk_double); }, [](CdrBuilder& b) { b.f64(-2.5e-300); }});
  v.push_back({"long long", [] { return simple(CORBA::tk_longlong); }, [](CdrBuilder& b) { b.u64(0x8000000000000001ULL); }});
  v.push_back({"unsigned long long", [] { return simple(CORBA::tk_ulonglong); },
               [](CdrBuilder& b) { b.u64(0xfffffffffffffffeULL); }});
  // Copied octet for octet, whatever the platform's long double holds.
  v.push_back({"long double", [] { return simple(CORBA::tk_longdouble); },
               [](CdrBuilder& b) { b.u128(0x3fff123456789abcULL, 0xdef0123456789abcULL); }});
  // The long takes octets 0 to 3, padding runs to 8, the long long takes 8 to 15 and the long
  // double 16 to 31. A long double is 16 octets long but aligned to 8.
  v.push_back({"struct {long; long long; long double}",
               [] {
                 return structOf("IDL:W:1.0",
                                 {{"l", CORBA::_tc_long}, {"ll", CORBA::_tc_longlong}, {"ld", CORBA::_tc_longdouble}});
               },
               [](CdrBuilder& b) { b.u32(5).u64(0x0102030405060708ULL).u128(0xc000000000000000ULL, 1); }});
  // Packed decimal with one digit in each half octet and the sign last: 0 1 2 3 4 and D for minus,
  // which is -12.34 at scale 2. Five digits and a sign fill 3 octets.
  v.push_back({"fixed<5,2>", [] { return TCPtr(new CORBA::TypeCode(5, 2)); },
               [](CdrBuilder& b) { b.octet(0x01).octet(0x23).octet(0x4d); }});
  // Four digits and a sign make five halves, so a zero half comes first: 0 1 2 3 4 C is +123.4.
  // Fixed values have no alignment and sit at octets 1 to 3, which puts the long at 4 with no
  // padding.
  v.push_back({"struct {octet; fixed<4,1>; long}",
               [] {
                 TCPtr f(new CORBA::TypeCode(4, 1));
                 return structOf("IDL:F:1.0", {{"o", CORBA::_tc_octet}, {"f", f.get()}, {"l", CORBA::_tc_long}});
               },
               [](CdrBuilder& b) { b.octet(9).octet(0x01).octet(0x23).octet(0x4c).u32(77); }});
  // One digit and a sign share an octet: 0x7c is +7 and 0x3d is -3. The elements follow the count
  // with nothing between them.
  v.push_back({"sequence of 2 fixed<1,0>", [] { return seqOf(*TCPtr(new CORBA::TypeCode(1, 0))); },
               [](CdrBuilder& b) { b.u32(2).octet(0x7c).octet(0x3d); }});
  // A boolean of 7 must arrive as 7. The engine copies the octet and does not reduce it to 1.
  v.push_back({"boolean", [] { return simple(CORBA::tk_boolean); }, [](CdrBuilder& b) { b.octet(7); }});
  v.push_back({"char", [] { return simple(CORBA::tk_char); }, [](CdrBuilder& b) { b.octet('q'); }});
  v.push_back({"octet", [] { return simple(CORBA::tk_octet); }, [](CdrBuilder& b) { b.octet(0xff); }});
  // A TypeCode keeps its sender's encapsulation octets.
  v.push_back({"TypeCode", [] { return simple(CORBA::tk_TypeCode); },
               [](CdrBuilder& b) { b.tc(CORBA::tk_alias, [](CdrBuilder& e) { e.str("IDL:A:1.0").str("A").u32(CORBA::tk_long); }); },
               [](CdrBuilder& b, bool srcLE) {
                 b.tc(CORBA::tk_alias, srcLE, [](CdrBuilder& e) { e.str("IDL:A:1.0").str("A").u32(CORBA::tk_long); });
               }});
  v.push_back({"Principal", [] { return simple(CORBA::tk_Principal); },
               [](CdrBuilder& b) { b.u32(3).octet(1).octet(2).octet(3); }});
  v.push_back({"string", [] { return TCPtr(new CORBA::TypeCode(CORBA::tk_string, 9)); }, [](CdrBuilder& b) { b.str("hello"); }});
  // A nil reference is an empty type id, which is length 1 and the NUL, followed by a profile
  // count of 0 at offset 8 after three octets of padding.
  v.push_back({"nil object reference", [] { return TCPtr(new CORBA::TypeCode(*CORBA::_tc_Object)); },
               [](CdrBuilder& b) { b.u32(1).octet(0).u32(0); }});
  // After the type id come a profile count of 1, the profile's tag 0 and 3 octets of profile data.
  // The count, tag and length are swapped, while the data goes through as it stands.
  v.push_back({"object reference with a profile", [] { return TCPtr(new CORBA::TypeCode("IDL:Gadget:1.0", "Gadget")); },
               [](CdrBuilder& b) { b.str("IDL:Gadget:1.0").u32(1).u32(0).u32(3).octet(9).octet(8).octet(7); }});
  v.push_back({"struct {long; double}",
               [] { return structOf("IDL:S:1.0", {{"l", CORBA::_tc_long}, {"d", CORBA::_tc_double}}); },
               [](CdrBuilder& b) { b.u32(5).f64(1.25); }});
  v.push_back({"exception without members", [] { return structOf("IDL:X:1.0", {}, CORBA::tk_except); }, [](CdrBuilder&) {}});
  // The value 40 is copied although the type has 3 enumerators: the engine treats an enum as a
  // 4-octet number and leaves its range alone.
  v.push_back({"enum value beyond the enumerators", [] { return enumOf(3); }, [](CdrBuilder& b) { b.u32(40); }});
  v.push_back({"sequence of 0 longs", [] { return seqOf(*CORBA::_tc_long); }, [](CdrBuilder& b) { b.u32(0); }});
  v.push_back({"sequence of 3 octets", [] { return seqOf(*CORBA::_tc_octet); },
               [](CdrBuilder& b) { b.u32(3).octet(1).octet(2).octet(3); }});
  // An array has no count on the wire, so its 2 shorts start at offset 0 and the length comes from
  // the TypeCode.
  v.push_back({"array of 2 shorts", [] { return arrayOf(*CORBA::_tc_short, 2); }, [](CdrBuilder& b) { b.u16(1).u16(0x0203); }});
  v.push_back({"array of 3 strings", [] { return arrayOf(*CORBA::_tc_string, 3); },
               [](CdrBuilder& b) { b.str("a").str("").str("ccc"); }});
  v.push_back({"alias of double", [] { return TCPtr(new CORBA::TypeCode("IDL:D:1.0", "D", *CORBA::_tc_double)); },
               [](CdrBuilder& b) { b.f64(3.0); }});
  // The padding before the double depends on where the char lands. The chars a and b sit at
  // offsets 8 and 32 and need 7 octets, but c sits at 52 and needs 3. An engine that took one
  // padding for every element would go wrong at c.
  v.push_back({"nested sequences of structs with doubles",
               [] {
                 TCPtr s = structOf("IDL:P:1.0", {{"c", CORBA::_tc_char}, {"d", CORBA::_tc_double}, {"l", CORBA::_tc_long}});
                 TCPtr inner = seqOf(*s);
                 return seqOf(*inner);
               },
               [](CdrBuilder& b) {
                 b.u32(2);
                 b.u32(1).octet('a').f64(1.5).u32(1);
                 b.u32(2).octet('b').f64(-1.5).u32(2).octet('c').f64(2.5).u32(3);
               }});
  // Unions with each label width, matching, defaulted and unmatched.
  struct Disc {
    CORBA::TCKind kind;
    // Octets the label takes on the wire. It decides how the label is written and what alignment
    // follows it.
    int width;
  };
  for (Disc d : {Disc{CORBA::tk_short, 2}, Disc{CORBA::tk_ushort, 2}, Disc{CORBA::tk_long, 4}, Disc{CORBA::tk_ulong, 4},
                 Disc{CORBA::tk_enum, 4}, Disc{CORBA::tk_boolean, 1}, Disc{CORBA::tk_char, 1},
                 Disc{CORBA::tk_longlong, 8}, Disc{CORBA::tk_ulonglong, 8}}) {
    // Four enumerators, so that the labels 0 to 3 used below all name one.
    auto disc = [d] { return d.kind == CORBA::tk_enum ? enumOf(4) : simple(d.kind); };
    // Writes v in the label's own width. With a 1-octet label the double of member 1 starts at
    // offset 8 after 7 octets of padding, and with an 8-octet label it starts there with none.
    auto label = [d](CdrBuilder& b, CORBA::ULong v) {
      if (d.width == 1) b.octet(std::uint8_t(v));
      if (d.width == 2) b.u16(std::uint16_t(v));
      if (d.width == 4) b.u32(v);
      if (d.width == 8) b.u64(v);
    };
    v.push_back({"union, label selects a double",
                 [disc] {
                   TCPtr t = disc();
                   return unionOf(*t, {{1, CORBA::_tc_double}, {2, CORBA::_tc_short}}, -1);
                 },
                 [label](CdrBuilder& b) {
                   label(b, 1);
                   b.f64(6.5);
                 }});
    // The default is the member at index 1, and the 0 in its label slot is a placeholder. The
    // value 3 matches no label, so the long of the default member must follow.
    v.push_back({"union, default member",
                 [disc] {
                   TCPtr t = disc();
                   return unionOf(*t, {{1, CORBA::_tc_double}, {0, CORBA::_tc_long}}, 1);
                 },
                 [label](CdrBuilder& b) {
                   label(b, 3);
                   b.u32(99);
                 }});
    // Label 0 matches no member and there is no default, so the value ends with its label. Reading
    // on would take octets that belong to whatever comes next.
    v.push_back({"union, no member",
                 [disc] {
                   TCPtr t = disc();
                   return unionOf(*t, {{1, CORBA::_tc_double}}, -1);
                 },
                 [label](CdrBuilder& b) { label(b, 0); }});
  }
  // A label beyond 2^63 selects by all 64 bits.
  v.push_back({"union on unsigned long long, label above 2^63",
               [] {
                 // The label of the first member is the low half of the second, which is 1.
                 // Comparing only 32 bits would select the short and copy 2 octets, where the full
                 // comparison selects the long long 42.
                 std::vector<CORBA::PR_unionMember> m = {
                     {"low", new CORBA::TypeCode(CORBA::tk_short), 0x8000000000000001ULL & 0xffffffffULL},
                     {"high", new CORBA::TypeCode(CORBA::tk_longlong), 0x8000000000000001ULL}};
                 return TCPtr(new CORBA::TypeCode("IDL:H:1.0", "H", *CORBA::_tc_ulonglong, m.data(), 2, -1));
               },
               [](CdrBuilder& b) { b.u64(0x8000000000000001ULL).u64(42); }});
  return v;
}

// Each case is copied from a little-endian and a big-endian source, so one of the two runs needs
// swapping whatever the host is. The case then runs again through a TypeCode that has itself been
// marshalled and read back.
TEST(TcParseEngine, EveryKindFromBothByteOrders) {
  for (const ValueCase& c : valueCases()) {
    SCOPED_TRACE(c.what);
    TCPtr tc = c.type();
    CdrBuilder expected(kHostLE);
    c.value(expected);
    for (bool le : {true, false}) {
      CdrBuilder src(le);
      c.value(src);
      CdrBuilder want(kHostLE);
      // Used where the result depends on the order of the source. A TypeCode value keeps its inner
      // encapsulation unswapped, so swapping the wanted octets as a whole would not match.
      if (c.expectedFrom) {
        c.expectedFrom(want, le);
      } else {
        c.value(want);
      }
      EXPECT_EQ(copied(*tc, src.bytes(), le), want.bytes()) << (le ? "little" : "big") << "-endian source";
    }
    // The same value read back from its TypeCode's wire form as a peer
    // would send it.
    MemBufferedStream wire;
    *tc >>= wire;
    // Starts as tk_null and is replaced by what the stream holds. The engine then works from a
    // TypeCode whose parameters came off the wire and not from a constructor.
    CORBA::TypeCode received(CORBA::tk_null);
    received <<= wire;
    EXPECT_EQ(copied(received, expected.bytes(), kHostLE), expected.bytes());
  }
}

// Sources and destinations at both 8-octet phases: a value read after 4
// octets of something else, written after 0 or 4.
TEST(TcParseEngine, BothPhasesOfSourceAndDestination) {
  TCPtr s = structOf("IDL:P:1.0", {{"c", CORBA::_tc_char}, {"d", CORBA::_tc_double}});
  TCPtr seq = seqOf(*seqOf(*s));
  // Without a prefix the char a is at offset 8 with 7 octets of padding before its double at 16.
  // With a prefix of 4 the char is at 12 and needs 3. When the two prefixes differ, source padding
  // can't be copied along with the data.
  auto value = [](CdrBuilder& b) {
    b.u32(1).u32(2).octet('a').f64(1.5).octet('b').f64(-2.5);
  };
  for (bool le : {true, false}) {
    for (unsigned srcPrefix : {0u, 4u}) {
      for (unsigned destPrefix : {0u, 4u}) {
        CdrBuilder src(le);
        if (srcPrefix) src.u32(0x11111111);
        value(src);
        CdrBuilder expected(kHostLE);
        for (unsigned i = 0; i < destPrefix; ++i) expected.octet(0xee);
        value(expected);
        MemBufferedStream in;
        korvotest::load(in, src.bytes(), le);
        // Moves the read position past the prefix while alignment still counts from the start of
        // the stream. Loading a shortened source would lose the phase this test is about.
        in.skip(srcPrefix);
        MemBufferedStream out;
        for (unsigned i = 0; i < destPrefix; ++i) CORBA::Octet(0xee) >>= out;
        tcParseEngine engine(seq.get(), &in);
        engine.parse(out, 0);
        EXPECT_EQ(korvotest::held(out), expected.bytes()) << le << srcPrefix << destPrefix;
      }
    }
  }
}

// The engine rests between values: several in turn from one source.
TEST(TcParseEngine, SeveralValuesInTurn) {
  // Label 1 takes a double, label 2 a string, and other labels bring no member, so three values in
  // a row differ in length and in alignment.
  TCPtr u = unionOf(*CORBA::_tc_long, {{1, CORBA::_tc_double}, {2, CORBA::_tc_string}}, -1);
  CdrBuilder src(!kHostLE), expected(kHostLE);
  // The labels fall at offsets 0, 12 and 24. The string xy ends at 11, so the second label needs
  // one octet of padding and its double starts at 16. The last value, 7, is a label alone.
  for (CdrBuilder* b : {&src, &expected}) b->u32(2).str("xy").u32(1).f64(0.5).u32(7);
  MemBufferedStream in;
  korvotest::load(in, src.bytes(), !kHostLE);
  MemBufferedStream out;
  tcParseEngine engine(u.get(), &in);
  // One parse copies one value. The engine has to pick up where the last one ended, in source and
  // destination, and carry over nothing from the union member it chose before.
  for (int i = 0; i < 3; ++i) engine.parse(out, 0);
  EXPECT_EQ(korvotest::held(out), expected.bytes());
}

// Every 8-aligned value (double, long long, long double) alike.
TEST(TcParseEngine, MemoryAlignmentPlacesDoublesFourPastEight) {
  // Its discriminator is 8 octets wide, so the alignment rule has to apply to a union label too.
  // The table below borrows the pointer, so this must outlive it.
  TCPtr onLongLong = unionOf(*CORBA::_tc_longlong, {{1, CORBA::_tc_long}}, -1);
  const struct {
    const char* what;
    CORBA::TypeCode_ptr type;
    std::function<void(CdrBuilder&)> value;
  } wide[] = {{"double", CORBA::_tc_double, [](CdrBuilder& b) { b.f64(1.25); }},
              {"long long", CORBA::_tc_longlong, [](CdrBuilder& b) { b.u64(0x0102030405060708ULL); }},
              {"long double", CORBA::_tc_longdouble, [](CdrBuilder& b) { b.u128(0x3fff800000000000ULL, 0x1234); }},
              {"long long discriminator", onLongLong.get(), [](CdrBuilder& b) { b.u64(1).u32(7); }}};
  for (const auto& w : wide) {
    SCOPED_TRACE(w.what);
    TCPtr st = structOf("IDL:S:1.0", {{"l", CORBA::_tc_long}, {"d", w.type}});
    CdrBuilder src(!kHostLE);
    src.u32(5);
    w.value(src);
    // Normal mode: the value at offset 8 after 4 octets of alignment.
    CdrBuilder normal(kHostLE);
    normal.u32(5);
    w.value(normal);
    // The long ends at 4 and the wide value starts at 8 in both streams. This is the layout the
    // other mode is set against.
    EXPECT_EQ(copied(*st, src.bytes(), !kHostLE, 0), normal.bytes());
    // Memory-alignment mode: right after the long, at offset 4, no filler.
    CdrBuilder d(kHostLE);
    // Written alone in a builder that starts at 0, the value has no padding in front. Appending it
    // raw after the long then puts it at offset 4, where ordinary CDR would not.
    w.value(d);
    CdrBuilder aligned(kHostLE);
    aligned.u32(5).raw(d.bytes());
    EXPECT_EQ(copied(*st, src.bytes(), !kHostLE, 1), aligned.bytes());
    // At the other 8-byte phase of the destination it takes 4 filler octets.
    const Bytes shifted = copied(*st, src.bytes(), !kHostLE, 1, 4);
    // The prefix takes 0 to 3, the long 4 to 7 and the filler 8 to 11, so the value starts at 12,
    // which is again 4 past a multiple of 8. A fatal check, because the next line builds iterators
    // from that offset.
    ASSERT_EQ(shifted.size(), 4u + 4u + 4u + d.bytes().size());
    EXPECT_EQ(Bytes(shifted.begin() + 12, shifted.end()), d.bytes());
  }

  TCPtr s = structOf("IDL:S:1.0", {{"l", CORBA::_tc_long}, {"d", CORBA::_tc_double}});
  CdrBuilder src(!kHostLE);
  src.u32(5).f64(1.25);
  // The destination must be in host byte order.
  MemBufferedStream in;
  korvotest::load(in, src.bytes(), !kHostLE);
  MemBufferedStream out;
  // The opposite of the host's order, set before anything is written. The engine must refuse such
  // a destination instead of mixing two orders in one stream.
  out.byteOrder(!korvo::myByteOrder);
  tcParseEngine engine(s.get(), &in);
  EXPECT_THROW(engine.parse(out, 1), CORBA::MARSHAL);
}

// The same copy with a socket as source. Besides the octets it checks where the engine stops: one
// more octet follows the value and is then read as a label.
TEST(TcParseEngine, FromAConnection) {
  TCPtr s = structOf("IDL:S:1.0", {{"c", CORBA::_tc_char}, {"d", CORBA::_tc_double}});
  TCPtr seq = seqOf(*s);
  for (bool le : {true, false}) {
    CdrBuilder body(le);
    // A body after a 12-octet header: alignment counts from the header.
    body.raw(Bytes(12, 0)).u32(2).octet('a').f64(1.5).octet('b').f64(2.5).octet(0x55);
    CdrBuilder expected(kHostLE);
    // Here the char a is at 4 and its double at 8. In the message, counted from the header, they
    // are at 16 and 24, so the padding shrinks from 7 octets to 3 on the way.
    expected.u32(2).octet('a').f64(1.5).octet('b').f64(2.5);

    korvotest::socketPairConnection c;
    {
      // The whole message is written and flushed before the reader starts, so one thread can play
      // both ends. It is 49 octets long.
      NetBufferedStream out(c.client, 0, 1);
      out.put_char_array(reinterpret_cast<const CORBA::Char*>(body.bytes().data()), static_cast<int>(body.bytes().size()));
      out.flush(1);
    }
    NetBufferedStream in(c.server, 1, 0);
    // The reader is told how many octets the next part has and in which byte order. The header is
    // announced and read first, then the remaining 37 octets as the body.
    in.RdMessageSize(12, le);
    Bytes header(12);
    in.get_char_array(reinterpret_cast<CORBA::Char*>(header.data()), 12, 1);
    in.RdMessageSize(static_cast<CORBA::ULong>(body.bytes().size() - 12), le);
    MemBufferedStream out;
    tcParseEngine engine(seq.get(), &in);
    engine.parse(out, 0);
    EXPECT_EQ(korvotest::held(out), expected.bytes());
    CORBA::ULong width = 0;
    // The label comes back as a new array that the caller must delete, with its width in the last
    // argument. Finding 0x55 shows that the engine stopped right after the second double.
    std::unique_ptr<CORBA::Octet[]> label(tcParseEngine::getUnionLabel(CORBA::tk_char, in, width));
    EXPECT_EQ(width, 1u);
    EXPECT_EQ(label[0], 0x55);
    // The announced 37 octets are used up although the connection is still open. The call must
    // answer with an exception and not wait for more input.
    EXPECT_THROW(tcParseEngine::getUnionLabel(CORBA::tk_char, in, width), CORBA::BAD_TYPECODE);
  }
}

// Calls getUnionLabel directly, once per kind and source order. Each value has its top bit set and
// unequal octets, so a wrong width, a missed swap or a sign extension changes the result.
TEST(TcParseEngine, UnionLabels) {
  struct Case {
    CORBA::TCKind kind;
    CORBA::ULong width;
  };
  for (Case c : {Case{CORBA::tk_short, 2}, Case{CORBA::tk_ushort, 2}, Case{CORBA::tk_long, 4}, Case{CORBA::tk_ulong, 4},
                 Case{CORBA::tk_enum, 4}, Case{CORBA::tk_boolean, 1}, Case{CORBA::tk_char, 1}}) {
    for (bool le : {true, false}) {
      CdrBuilder b(le);
      if (c.width == 1) b.octet(0x81);
      if (c.width == 2) b.u16(0x8182);
      if (c.width == 4) b.u32(0x81828384);
      MemBufferedStream s;
      korvotest::load(s, b.bytes(), le);
      CORBA::ULong width = 0;
      std::unique_ptr<CORBA::Octet[]> label(tcParseEngine::getUnionLabel(c.kind, s, width));
      EXPECT_EQ(width, c.width);
      CORBA::ULong v = 0;
      if (c.width == 1) v = label[0];
      // The label octets are already in host order, so they can be read as a native integer of the
      // reported width.
      if (c.width == 2) v = *reinterpret_cast<CORBA::UShort*>(label.get());
      if (c.width == 4) v = *reinterpret_cast<CORBA::ULong*>(label.get());
      EXPECT_EQ(v, c.width == 1 ? 0x81u : c.width == 2 ? 0x8182u : 0x81828384u);
      // Nothing left: too few octets for another.
      EXPECT_THROW(tcParseEngine::getUnionLabel(c.kind, s, width), CORBA::BAD_TYPECODE);
    }
  }
  // Two longs leave 8 octets in the stream, enough for a double. The refusals below therefore come
  // from the kind, which can't be a discriminator, and not from missing input.
  MemBufferedStream s;
  CORBA::ULong(1) >>= s;
  CORBA::ULong(1) >>= s;
  CORBA::ULong width = 0;
  EXPECT_THROW(tcParseEngine::getUnionLabel(CORBA::tk_double, s, width), CORBA::BAD_TYPECODE);
  EXPECT_THROW(tcParseEngine::getUnionLabel(CORBA::tk_string, s, width), CORBA::BAD_TYPECODE);
}

// A count in the input may be huge while its elements take no octets, so the octets left are no
// natural limit. These cases check that such work is bounded, and that a bad value gives MARSHAL
// where a bad type gives BAD_TYPECODE.
TEST(TcParseEngine, BadValuesAndBounds) {
  TCPtr nulls = seqOf(*CORBA::_tc_null);
  TCPtr empties = seqOf(*structOf("IDL:X:1.0", {}, CORBA::tk_except));
  TCPtr manyNullsStruct =
      structOf("IDL:Z:1.0", std::vector<std::pair<const char*, const CORBA::TypeCode*>>(200, {"z", CORBA::_tc_null}));
  // 60 structs of 200 nulls are 12000 members to visit for a value without a single octet. Neither
  // number is large alone, so the bound has to cover the product.
  TCPtr arrayOfNullStructs = arrayOf(*manyNullsStruct, 60);
  TCPtr bigArray = arrayOf(*CORBA::_tc_null, 0xffffffffu);
  TCPtr octets = seqOf(*CORBA::_tc_octet);
  TCPtr longs = seqOf(*CORBA::_tc_long);
  // A struct must have members, so the type itself is at fault and this row expects BAD_TYPECODE.
  // The exception without members above is a valid type.
  TCPtr emptyStruct = structOf("IDL:E:1.0", {});
  // Three digits and a sign fill 2 octets. In the cases below 0x1a 0x2c has A as its second digit,
  // 0x12 0x3f and 0x12 0x30 end in a sign half that is neither C nor D, and a single 0x12 lacks
  // the second octet.
  TCPtr fixed3(new CORBA::TypeCode(3, 1));
  TCPtr fixedInStruct = structOf("IDL:G:1.0", {{"f", fixed3.get()}});
  struct Case {
    const char* what;
    CORBA::TypeCode* tc;
    std::function<void(CdrBuilder&)> value;
    bool marshal;  // else BAD_TYPECODE
  };
  const std::vector<Case> cases = {
      {"string length 0", CORBA::_tc_string, [](CdrBuilder& b) { b.u32(0); }, true},
      {"string longer than the source", CORBA::_tc_string, [](CdrBuilder& b) { b.u32(50).octet('a'); }, true},
      {"principal longer than the source", CORBA::_tc_Principal, [](CdrBuilder& b) { b.u32(9); }, true},
      {"type id without its NUL", CORBA::_tc_Object, [](CdrBuilder& b) { b.u32(2).octet('a').octet('b').u32(0); }, true},
      {"nil type id not NUL", CORBA::_tc_Object, [](CdrBuilder& b) { b.u32(1).octet('a').u32(0); }, true},
      {"octet sequence longer than the source", octets.get(), [](CdrBuilder& b) { b.u32(1000).u32(0); }, true},
      {"long sequence count near 2^32", longs.get(), [](CdrBuilder& b) { b.u32(0xfffffff0u).u32(1); }, true},
      {"2^32 - 1 elements of no octets", nulls.get(), [](CdrBuilder& b) { b.u32(0xffffffffu); }, true},
      {"empty exceptions beyond the octets left", empties.get(), [](CdrBuilder& b) { b.u32(100000); }, true},
      {"array of 2^32 - 1 nulls", bigArray.get(), [](CdrBuilder&) {}, true},
      {"zero-size work beyond the input", arrayOfNullStructs.get(), [](CdrBuilder&) {}, true},
      {"struct without members", emptyStruct.get(), [](CdrBuilder&) {}, false},
      {"fixed digit 0xA", fixed3.get(), [](CdrBuilder& b) { b.octet(0x1a).octet(0x2c); }, true},
      {"fixed sign 0xF", fixed3.get(), [](CdrBuilder& b) { b.octet(0x12).octet(0x3f); }, true},
      {"fixed sign 0x0, nested", fixedInStruct.get(), [](CdrBuilder& b) { b.octet(0x12).octet(0x30); }, true},
      {"fixed cut short", fixed3.get(), [](CdrBuilder& b) { b.octet(0x12); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CdrBuilder b(kHostLE);
    c.value(b);
    MemBufferedStream in;
    korvotest::load(in, b.bytes(), kHostLE);
    MemBufferedStream out;
    tcParseEngine engine(c.tc, &in);
    if (c.marshal) {
      EXPECT_THROW(engine.parse(out, 0), CORBA::MARSHAL);
    } else {
      EXPECT_THROW(engine.parse(out, 0), CORBA::BAD_TYPECODE);
    }
    // Back at rest: a good value still copies.
    EXPECT_EQ(korvo::typedNestingGuard::depth(), 0u);
  }
  // A few elements of no octets are fine.
  CdrBuilder few(kHostLE);
  // Forty empty exceptions pass where a hundred thousand are refused, with no octets after the
  // count in either case. The limit must leave room for small counts of empty elements.
  few.u32(40);
  EXPECT_EQ(copied(*empties, few.bytes(), kHostLE), few.bytes());
}

// Sequences and arrays of more than one element copy through a plan
// compiled from the element TypeCode. The same octets read as a struct of a
// count and that many members (or as many members alone, for an array) go
// through the engine's member walk: both must write the same octets, from
// both byte orders, at both phases of source and destination, in both modes,
// and refuse the same malformed values.
TEST(TcParseEngine, SequencesOfSeveralElementsCopyAsTheirMembersWould) {
  TCPtr e = enumOf(3);
  TCPtr bounded(new CORBA::TypeCode(CORBA::tk_string, 4));
  TCPtr chars = arrayOf(*CORBA::_tc_char, 3);
  TCPtr shorts = seqOf(*CORBA::_tc_ushort);
  TCPtr inner = structOf("IDL:I:1.0", {{"o", CORBA::_tc_octet}, {"d", CORBA::_tc_double}});
  TCPtr inners = seqOf(*inner);
  TCPtr alias(new CORBA::TypeCode("IDL:F:1.0", "F", *CORBA::_tc_float));
  TCPtr fixed(new CORBA::TypeCode(CORBA::UShort(5), CORBA::Short(2)));
  // One member for each way an element can be laid out: plain numbers of every width, strings, an
  // enum, an alias, an array, sequences of plain and of padded elements, and a fixed. Small and
  // wide members alternate, so padding occurs often.
  TCPtr all = structOf("IDL:All:1.0", {{"s", CORBA::_tc_short}, {"l", CORBA::_tc_long}, {"d", CORBA::_tc_double},
                                      {"b", CORBA::_tc_boolean}, {"str", CORBA::_tc_string}, {"e", e.get()},
                                      {"bs", bounded.get()}, {"c", chars.get()}, {"us", shorts.get()},
                                      {"in", inners.get()}, {"f", alias.get()}, {"ll", CORBA::_tc_longlong},
                                      {"ul", CORBA::_tc_ulonglong}, {"ld", CORBA::_tc_longdouble},
                                      {"fx", fixed.get()}});
  // Writes element i in the member order of the struct above. The string has i characters and the
  // inner sequence i % 2 elements, so the five elements differ in length and start at different
  // phases.
  auto element = [](CdrBuilder& b, std::uint32_t i) {
    b.u16(std::uint16_t(0x8100 + i)).u32(0x01020304 + i).f64(1.5 * i).octet(1).str(std::string(i, 'x'));
    b.u32(i % 3).str("abc").octet('p').octet('q').octet('r').u32(2).u16(7).u16(std::uint16_t(i));
    b.u32(i % 2);
    // For odd i one inner struct follows the count, an octet and then a double with padding
    // between. For even i the sequence is empty and no padding may be added for a struct that
    // isn't there.
    for (std::uint32_t k = 0; k < i % 2; ++k) b.octet(9).f64(-0.25);
    b.u32(0x40490fdb).u64(0x8000000000000001ull + i).u64(i).u128(0x3fff800000000000ull, i);
    b.octet(0x12).octet(0x34).octet(std::uint8_t(0x5c + (i % 2)));  // 12345, positive or negative
  };
  constexpr std::uint32_t kCount = 5;
  // The sequence, and the struct that reads the same octets member by member.
  TCPtr seq = seqOf(*all);
  // The count becomes an ordinary ulong member. The struct therefore describes the same octets as
  // the sequence, and the engine reads them without knowing they were one.
  std::vector<std::pair<const char*, const CORBA::TypeCode*>> members{{"n", CORBA::_tc_ulong}};
  for (std::uint32_t i = 0; i < kCount; ++i) members.push_back({"m", all.get()});
  TCPtr asStruct = structOf("IDL:Seq:1.0", members);
  TCPtr arr = arrayOf(*all, kCount);
  // An array carries no count, so the ulong goes and five elements remain. The struct built before
  // is unaffected, because structOf copied the list.
  members.erase(members.begin());
  TCPtr arrAsStruct = structOf("IDL:Arr:1.0", members);

  // Like the helper at the top, with a source prefix as well. The prefix is skipped and not
  // copied, so it changes the source phase alone.
  auto copy = [](CORBA::TypeCode& tc, const Bytes& src, bool le, unsigned srcPrefix, unsigned destPrefix,
                 CORBA::Boolean memAlign) {
    MemBufferedStream in;
    korvotest::load(in, src, le);
    in.skip(srcPrefix);
    MemBufferedStream out;
    for (unsigned i = 0; i < destPrefix; ++i) CORBA::Octet(0xee) >>= out;
    tcParseEngine engine(&tc, &in);
    engine.parse(out, memAlign);
    EXPECT_EQ(in.unRead(), 0u);
    return korvotest::held(out);
  };
  for (bool le : {true, false}) {
    for (unsigned srcPrefix : {0u, 4u}) {
      CdrBuilder s(le), a(le);
      if (srcPrefix) s.u32(0x11111111), a.u32(0x11111111);
      s.u32(kCount);
      // Both builders get the same five elements, but s has the count in front. The elements begin
      // at 4 in s and at 0 in a, or at 8 and 4 with the prefix.
      for (std::uint32_t i = 0; i < kCount; ++i) element(s, i), element(a, i);
      for (unsigned destPrefix : {0u, 4u}) {
        for (CORBA::Boolean memAlign : {0, 1}) {
          SCOPED_TRACE(std::to_string(le) + std::to_string(srcPrefix) + std::to_string(destPrefix) +
                       std::to_string(memAlign));
          // The wanted octets come from the engine itself and not from a builder. That gives a
          // reference in memory-alignment mode too, where the layout isn't plain CDR.
          EXPECT_EQ(copy(*seq, s.bytes(), le, srcPrefix, destPrefix, memAlign),
                    copy(*asStruct, s.bytes(), le, srcPrefix, destPrefix, memAlign));
          EXPECT_EQ(copy(*arr, a.bytes(), le, srcPrefix, destPrefix, memAlign),
                    copy(*arrAsStruct, a.bytes(), le, srcPrefix, destPrefix, memAlign));
        }
      }
    }
  }
  // Malformed elements are refused alike: a string of length 0 in the third
  // element, a nested count beyond the source, a source that ends early.
  auto refusedAlike = [&](const Bytes& bytes) {
    // Both types must refuse the octets with the same exception and leave no nesting level behind.
    for (CORBA::TypeCode* tc : {seq.get(), asStruct.get()}) {
      MemBufferedStream in;
      korvotest::load(in, bytes, kHostLE);
      MemBufferedStream out;
      tcParseEngine engine(tc, &in);
      EXPECT_THROW(engine.parse(out, 0), CORBA::MARSHAL);
      EXPECT_EQ(korvo::typedNestingGuard::depth(), 0u);
    }
  };
  CdrBuilder good(kHostLE);
  good.u32(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) element(good, i);
  // The last 3 octets are the fixed of the fifth element. Everything before it is complete, so the
  // shortage shows at the very last member.
  refusedAlike(Bytes(good.bytes().begin(), good.bytes().end() - 3));
  CdrBuilder zeroString(kHostLE);
  zeroString.u32(kCount);
  element(zeroString, 0);
  element(zeroString, 1);
  // The third element as far as its string: short, long, double and boolean are good, then comes a
  // length of 0. A CDR string counts its NUL, so the smallest length is 1.
  zeroString.u16(1).u32(2).f64(0).octet(1).u32(0);
  refusedAlike(zeroString.bytes());
  CdrBuilder hugeNested(kHostLE);
  hugeNested.u32(kCount);
  element(hugeNested, 0);
  // The third element is good up to the count of its ushort sequence, which claims 0x7ffffff0
  // elements with no octets after it.
  hugeNested.u16(1).u32(2).f64(0).octet(1).str("a").u32(0).str("abc").octet(1).octet(2).octet(3).u32(0x7ffffff0);
  refusedAlike(hugeNested.bytes());
}

// Nested sequences at the limit copy, one level more is BAD_TYPECODE: with
// one element at each level (the engine walks it) and with two at the top
// (the copy plan does).
TEST(TcParseEngine, NestingIsLimited) {
  for (CORBA::ULong top : {1u, 2u}) {
    for (unsigned int depth : {korvo::typedNestingLimit, korvo::typedNestingLimit + 1}) {
      SCOPED_TRACE(std::to_string(top) + " at the top, depth " + std::to_string(depth));
      TCPtr tc(new CORBA::TypeCode(CORBA::tk_long));
      // seqOf copies the old TypeCode before the assignment frees it, so the type can be wrapped
      // in place.
      for (unsigned int i = 0; i < depth; ++i) tc = seqOf(*tc);
      CdrBuilder b(kHostLE);
      b.u32(top);
      for (CORBA::ULong e = 0; e < top; ++e) {
        // Adds one count for each level between the top and the innermost. With the top count and
        // the last 1 that makes depth counts in all, then the long 42. The form i + 2 < depth
        // avoids an unsigned subtraction.
        for (unsigned int i = 0; i + 2 < depth; ++i) b.u32(1);
        b.u32(1).u32(42);
      }
      if (depth <= korvo::typedNestingLimit) {
        EXPECT_EQ(copied(*tc, b.bytes(), kHostLE), b.bytes());
      } else {
        MemBufferedStream in;
        korvotest::load(in, b.bytes(), kHostLE);
        MemBufferedStream out;
        tcParseEngine engine(tc.get(), &in);
        EXPECT_THROW(engine.parse(out, 0), CORBA::BAD_TYPECODE);
      }
      // Checked after success and after refusal. A level left counted would make later values fail
      // below the limit.
      EXPECT_EQ(korvo::typedNestingGuard::depth(), 0u);
    }
  }
}

}  // namespace

namespace {

// Anys in Anys: each level copied once (not once per nested level and way of
// marshalling), in both modes, up to the nesting limit.
TEST(TcParseEngine, AnysInAnys) {
  // Depth 40 is well below the limit but would not finish if each level copied its content twice,
  // since that makes 2^40 copies. The other two depths stand on either side of the limit.
  for (unsigned int depth : {40u, korvo::typedNestingLimit, korvo::typedNestingLimit + 1}) {
    for (CORBA::Boolean memAlign : {0, 1}) {
      SCOPED_TRACE(std::to_string(depth) + (memAlign ? " aligned" : " normal"));
      CdrBuilder src(!kHostLE), expected(kHostLE);
      for (CdrBuilder* b : {&src, &expected}) {
        // An Any is the TypeCode of its content followed by the content. depth - 1 TypeCodes of
        // kind any and one of kind long therefore make depth Anys, the outermost being the type
        // passed to the engine.
        for (unsigned int i = 1; i < depth; ++i) b->u32(CORBA::tk_any);
        b->u32(CORBA::tk_long).u32(42);
      }
      if (depth <= korvo::typedNestingLimit) {
        // The same octets are wanted in both modes, because the value has nothing wider than 4
        // octets and no 8-octet alignment to move.
        EXPECT_EQ(copied(*CORBA::_tc_any, src.bytes(), !kHostLE, memAlign), expected.bytes());
      } else {
        MemBufferedStream in;
        korvotest::load(in, src.bytes(), !kHostLE);
        MemBufferedStream out;
        tcParseEngine engine(CORBA::_tc_any, &in);
        EXPECT_THROW(engine.parse(out, memAlign), CORBA::BAD_TYPECODE);
        EXPECT_EQ(korvo::typedNestingGuard::depth(), 0u);
      }
    }
  }
}

}  // namespace
