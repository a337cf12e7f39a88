// Recursive TypeCodes: built from placeholders in both forms (by repository
// id, and the CORBA 2.0 sequence offset), their octets written out by hand in
// both byte orders and at both 8-octet phases, read back, compared, queried
// and expanded; the refusal of indirections that point outside their
// TypeCode, forward, elsewhere than an enclosing TypeCode or round a loop
// without a sequence; and values of recursive types copied, held in Anys and
// walked with DynAny, deep and wide, up to the nesting limit and one past it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/CORBA.h"
#include "korvoORB/mem_buffered_stream.h"
#include "support/cdr_builder.h"
#include "support/marshal_bytes.h"
#include "typed/typecode/tc_parse_engine.h"
#include "typed/typecode/typed_nesting.h"

using korvotest::Bytes;
using korvotest::CdrBuilder;

namespace {

const bool kHostLE = korvo::myByteOrder == 1;

CORBA::ORB_ptr theOrb() {
  static CORBA::ORB_ptr orb = [] {
    int argc = 1;
    char name[] = "recursive_typecode_test";
    char* argv[] = {name, nullptr};
    return CORBA::ORB_init(argc, argv, "korvoORB2");
  }();
  return orb;
}

CORBA::StructMemberSeq members(std::vector<std::pair<const char*, CORBA::TypeCode_ptr>> ms) {
  CORBA::StructMemberSeq seq;
  seq.length(static_cast<CORBA::ULong>(ms.size()));
  for (CORBA::ULong i = 0; i < seq.length(); ++i) {
    seq[i].name = ms[i].first;
    seq[i].type = ms[i].second;  // adopted
  }
  return seq;
}

const char* const kNodeId = "IDL:Node:1.0";

// struct Node { long v; sequence<Node> next; }, the placeholder by id.
CORBA::TypeCode_ptr nodeById() {
  CORBA::TypeCode_var self = theOrb()->create_recursive_tc(kNodeId);
  return theOrb()->create_struct_tc(
      kNodeId, "Node",
      members({{"v", CORBA::TypeCode::_duplicate(CORBA::_tc_long)}, {"next", theOrb()->create_sequence_tc(0, self)}}));
}

// The same with the CORBA 2.0 recursive sequence.
CORBA::TypeCode_ptr nodeByOffset() {
  return theOrb()->create_struct_tc(kNodeId, "Node",
                                    members({{"v", CORBA::TypeCode::_duplicate(CORBA::_tc_long)},
                                             {"next", theOrb()->create_recursive_sequence_tc(0, 1)}}));
}

// The forward-declared form: struct Node; typedef sequence<Node> Nodes;
// struct Node { long v; Nodes next; };
CORBA::TypeCode_ptr nodeThroughTypedef() {
  CORBA::TypeCode_var self = theOrb()->create_recursive_tc(kNodeId);
  CORBA::TypeCode_var seq = theOrb()->create_sequence_tc(0, self);
  return theOrb()->create_struct_tc(
      kNodeId, "Node",
      members({{"v", CORBA::TypeCode::_duplicate(CORBA::_tc_long)},
               {"next", theOrb()->create_alias_tc("IDL:Nodes:1.0", "Nodes", seq)}}));
}

// The wire form of Node in one byte order. The indirection's offset counts
// from the offset field (at 88 of the whole wire form: 8 for the kind and
// the length, 72 into the struct's encapsulation, 8 into the sequence's)
// back to the struct's kind at 0.
Bytes nodeWire(bool le) {
  CdrBuilder b(le);
  b.tc(15, [](CdrBuilder& s) {
    s.str(kNodeId).str("Node").u32(2);
    s.str("v").u32(3);
    s.str("next").tc(19, [](CdrBuilder& q) { q.u32(0xffffffffu).u32(static_cast<std::uint32_t>(-88)).u32(0); });
  });
  return b.bytes();
}

// The typedef form: the alias's encapsulation adds its id and name.
Bytes nodeThroughTypedefWire(bool le) {
  CdrBuilder b(le);
  b.tc(15, [](CdrBuilder& s) {
    s.str(kNodeId).str("Node").u32(2);
    s.str("v").u32(3);
    // The alias's kind at 8 + 64, its encapsulation at 80; in it the
    // sequence's kind at 36 (after the id to 22, padding, the name to 34,
    // padding), its encapsulation at 44, so the offset field at
    // 80 + 44 + 8 = 132.
    s.str("next").tc(21, [](CdrBuilder& a) {
      a.str("IDL:Nodes:1.0").str("Nodes").tc(19, [](CdrBuilder& q) {
        q.u32(0xffffffffu).u32(static_cast<std::uint32_t>(-132)).u32(0);
      });
    });
  });
  return b.bytes();
}

CORBA::TypeCode_ptr readTypeCode(const Bytes& octets, bool le) {
  MemBufferedStream s;
  korvotest::load(s, octets, le);
  std::unique_ptr<CORBA::TypeCode> tc(new CORBA::TypeCode(CORBA::tk_null));
  *tc <<= s;
  EXPECT_EQ(s.unRead(), 0u);
  return tc.release();
}

Bytes written(const CORBA::TypeCode& tc) {
  MemBufferedStream s;
  tc >>= s;
  return korvotest::held(s);
}

TEST(RecursiveTypeCode, BuiltFormsWriteTheIndirectionByHand) {
  struct Case {
    const char* form;
    std::function<CORBA::TypeCode_ptr()> build;
    std::function<Bytes(bool)> wire;
  } cases[] = {
      {"by id", nodeById, nodeWire},
      {"by offset", nodeByOffset, nodeWire},
      {"through a typedef", nodeThroughTypedef, nodeThroughTypedefWire},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    CORBA::TypeCode_var tc = c.build();
    EXPECT_EQ(written(*tc), c.wire(kHostLE));
    EXPECT_EQ(tc->NP_alignedSize(0), c.wire(kHostLE).size());
    // At the other 4-octet phase of a stream the octets are the same: the
    // offset is relative and the encapsulations align on their own.
    MemBufferedStream s;
    CORBA::ULong(7) >>= s;
    *tc >>= s;
    const Bytes all = korvotest::held(s);
    EXPECT_EQ(Bytes(all.begin() + 4, all.end()), c.wire(kHostLE));
    s.skip(4);
    CORBA::TypeCode back(CORBA::tk_null);
    back <<= s;
    EXPECT_TRUE(back.equal(tc));
  }
}

TEST(RecursiveTypeCode, ReadInBothByteOrdersAnswersQueriesAndCompares) {
  CORBA::TypeCode_var built = nodeById();
  CORBA::TypeCode_var viaTypedef = nodeThroughTypedef();
  for (bool le : {false, true}) {
    SCOPED_TRACE(le ? "little-endian" : "big-endian");
    CORBA::TypeCode_var tc = readTypeCode(nodeWire(le), le);
    EXPECT_EQ(tc->kind(), CORBA::tk_struct);
    EXPECT_STREQ(tc->id(), kNodeId);
    EXPECT_EQ(tc->member_count(), 2u);
    EXPECT_TRUE(tc->equal(built));
    EXPECT_TRUE(built->equal(tc));
    EXPECT_FALSE(tc->equal(viaTypedef));
    EXPECT_TRUE(tc->NP_expandEqual(viaTypedef, 1));
    EXPECT_TRUE(viaTypedef->NP_expandEqual(tc, 1));

    // member_type of the recursive member is whole: a sequence of Node.
    CORBA::TypeCode_var next = tc->member_type(1);
    EXPECT_EQ(next->kind(), CORBA::tk_sequence);
    EXPECT_EQ(next->length(), 0u);
    CORBA::TypeCode_var element = next->content_type();
    EXPECT_TRUE(element->equal(tc));
    EXPECT_STREQ(element->name(), "Node");
    // Two levels down the same again.
    CORBA::TypeCode_var deeper = CORBA::TypeCode_var(element->member_type(1))->content_type();
    EXPECT_TRUE(deeper->equal(built));
    // A member queried from the member is itself whole and travels.
    EXPECT_NO_THROW(written(*next));
    CORBA::TypeCode_var again = readTypeCode(written(*next), kHostLE);
    EXPECT_TRUE(again->equal(next));

    // Copies, expansions and a round trip keep it.
    CORBA::TypeCode_var copy = CORBA::TypeCode::_duplicate(tc);
    EXPECT_TRUE(copy->equal(tc));
    CORBA::TypeCode_var complete = viaTypedef->NP_completeExpand();
    EXPECT_TRUE(complete->equal(built));
    CORBA::TypeCode_var expanded = tc->NP_aliasExpand();
    EXPECT_TRUE(expanded->equal(tc));
    // The encapsulation of read octets travels on as it came.
    const Bytes out = written(*tc), in = nodeWire(le);
    EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(in.begin() + 8, in.end()));
    CORBA::TypeCode_var back = readTypeCode(written(*built), kHostLE);
    EXPECT_EQ(written(*back), nodeWire(kHostLE));
  }
}

TEST(RecursiveTypeCode, DifferencesBehindTheLoopAreFound) {
  CORBA::TypeCode_var node = nodeById();
  // struct Node { short v; sequence<Node> next; }: the same shape, another
  // member type.
  CORBA::TypeCode_var self = theOrb()->create_recursive_tc(kNodeId);
  CORBA::TypeCode_var other = theOrb()->create_struct_tc(
      kNodeId, "Node",
      members({{"v", CORBA::TypeCode::_duplicate(CORBA::_tc_short)}, {"next", theOrb()->create_sequence_tc(0, self)}}));
  EXPECT_FALSE(node->equal(other));
  EXPECT_FALSE(other->equal(node));
  // A Node unrolled once (its element a Node written out) equals Node.
  CORBA::TypeCode_var once = node->member_type(1);
  CORBA::TypeCode_var unrolled = theOrb()->create_struct_tc(
      kNodeId, "Node", members({{"v", CORBA::TypeCode::_duplicate(CORBA::_tc_long)}, {"next", once._retn()}}));
  EXPECT_TRUE(unrolled->equal(node));
  EXPECT_TRUE(node->equal(unrolled));
}

}  // namespace

namespace {

// struct S of id "IDL:S:1.0" whose members body writes, in wire form; the
// encapsulation starts at 8, its members at 8 + 32 = 40.
Bytes structWire(bool le, const std::function<void(CdrBuilder&)>& memberList) {
  CdrBuilder b(le);
  b.tc(15, [&](CdrBuilder& s) {
    s.str("IDL:S:1.0").str("S");
    memberList(s);
  });
  return b.bytes();
}

TEST(RecursiveTypeCode, IndirectionsThatCannotStandAreRefusedAndConsumed) {
  // Each member list begins at offset 28 of the encapsulation (36 of the
  // wire form), with its count.
  const auto seqOfIndirection = [](std::int32_t offset) {
    return [offset](CdrBuilder& s) {
      // "m" at 32..38, the sequence's kind at 40 (wire 48), its
      // encapsulation at 48 (wire 56), the offset field at wire 64.
      s.u32(1).str("m").tc(19, [offset](CdrBuilder& q) { q.u32(0xffffffffu).u32(static_cast<std::uint32_t>(offset)).u32(0); });
    };
  };
  const struct {
    const char* what;
    std::function<Bytes(bool)> wire;
  } cases[] = {
      {"a TypeCode that is an indirection", [](bool le) { return CdrBuilder(le).u32(0xffffffffu).u32(static_cast<std::uint32_t>(-4)).bytes(); }},
      {"outside, before the TypeCode", [&](bool le) { return structWire(le, seqOfIndirection(-68)); }},
      {"forward", [&](bool le) { return structWire(le, seqOfIndirection(8)); }},
      {"to the offset itself", [&](bool le) { return structWire(le, seqOfIndirection(0)); }},
      {"to the struct's length, not its kind", [&](bool le) { return structWire(le, seqOfIndirection(-60)); }},
      {"to a TypeCode before it that does not enclose it", [](bool le) {
         return structWire(le, [](CdrBuilder& s) {
           // "a" a long at wire 48 (enc 40), then "b" whose type points to it.
           s.u32(2).str("a").u32(3).str("b").u32(0xffffffffu).u32(static_cast<std::uint32_t>(-16));
         });
       }},
      {"the struct holding itself with no sequence between", [](bool le) {
         return structWire(le, [](CdrBuilder& s) {
           // "v" at 32, its type's kind at 40 (wire 48), the offset at 52.
           s.u32(1).str("v").u32(0xffffffffu).u32(static_cast<std::uint32_t>(-52));
         });
       }},
      {"the struct holding an array of itself", [](bool le) {
         return structWire(le, [](CdrBuilder& s) {
           s.u32(1).str("v").tc(20, [](CdrBuilder& q) { q.u32(0xffffffffu).u32(static_cast<std::uint32_t>(-64)).u32(2); });
         });
       }},
  };
  for (const auto& c : cases) {
    for (bool le : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (le ? ", little-endian" : ", big-endian"));
      const Bytes marker = CdrBuilder(le).u32(0xc0ffee).bytes();
      Bytes octets = c.wire(le);
      octets.insert(octets.end(), marker.begin(), marker.end());
      MemBufferedStream s;
      korvotest::load(s, octets, le);
      CORBA::TypeCode tc(CORBA::tk_null);
      EXPECT_THROW(tc <<= s, CORBA::BAD_TYPECODE);
      EXPECT_EQ(tc.kind(), CORBA::tk_null);
      // The whole wire form was consumed: what follows reads.
      CORBA::ULong next = 0;
      next <<= s;
      EXPECT_EQ(next, 0xc0ffeeu);
    }
  }
  // The same layout pointing at the struct is taken, and so is a sequence
  // of itself (its kind 16 before the offset field): the empty sequence
  // ends it.
  for (bool le : {false, true}) {
    MemBufferedStream s;
    korvotest::load(s, structWire(le, seqOfIndirection(-64)), le);
    CORBA::TypeCode tc(CORBA::tk_null);
    tc <<= s;
    CORBA::TypeCode_var element = CORBA::TypeCode_var(tc.member_type(0))->content_type();
    EXPECT_TRUE(element->equal(&tc));
    korvotest::load(s, structWire(le, seqOfIndirection(-16)), le);
    tc <<= s;
    CORBA::TypeCode_var seq = tc.member_type(0);
    EXPECT_TRUE(CORBA::TypeCode_var(seq->content_type())->equal(seq));
  }
}

TEST(RecursiveTypeCode, PlaceholdersDoNotTravel) {
  CORBA::TypeCode_var self = theOrb()->create_recursive_tc(kNodeId);
  CORBA::TypeCode_var seq = theOrb()->create_sequence_tc(0, self);
  MemBufferedStream s;
  EXPECT_THROW(*self >>= s, CORBA::BAD_TYPECODE);
  EXPECT_THROW(*seq >>= s, CORBA::BAD_TYPECODE);
  EXPECT_THROW(CORBA::TypeCode_var(seq->content_type()), CORBA::BAD_TYPECODE);
  EXPECT_EQ(seq->length(), 0u);
  EXPECT_THROW(self->id(), CORBA::TypeCode::BadKind);
  // Another id leaves the placeholder waiting.
  CORBA::TypeCode_var other = theOrb()->create_struct_tc("IDL:Other:1.0", "Other", members({{"next", CORBA::TypeCode::_duplicate(seq)}}));
  EXPECT_THROW(*other >>= s, CORBA::BAD_TYPECODE);
  // Completed further out, the inner struct's member points two levels up.
  CORBA::TypeCode_var outer = theOrb()->create_struct_tc(kNodeId, "Node", members({{"o", other._retn()}}));
  EXPECT_NO_THROW(*outer >>= s);
  CORBA::TypeCode_var innerSeq = CORBA::TypeCode_var(outer->member_type(0))->member_type(0);
  EXPECT_TRUE(CORBA::TypeCode_var(innerSeq->content_type())->equal(outer));
  // A struct holding its placeholder with no sequence between is refused.
  EXPECT_THROW(CORBA::TypeCode_var(theOrb()->create_struct_tc(kNodeId, "Node", members({{"n", CORBA::TypeCode::_duplicate(self)}}))),
               CORBA::BAD_TYPECODE);
  // The CORBA 2.0 offset counts structs and unions outwards.
  CORBA::TypeCode_var twoUp = theOrb()->create_recursive_sequence_tc(0, 2);
  CORBA::TypeCode_var inner = theOrb()->create_struct_tc("IDL:In:1.0", "In", members({{"s", twoUp._retn()}}));
  EXPECT_THROW(*inner >>= s, CORBA::BAD_TYPECODE);
  CORBA::TypeCode_var top = theOrb()->create_struct_tc("IDL:Top:1.0", "Top", members({{"in", inner._retn()}}));
  CORBA::TypeCode_var target = CORBA::TypeCode_var(CORBA::TypeCode_var(top->member_type(0))->member_type(0))->content_type();
  EXPECT_TRUE(target->equal(top));
}

}  // namespace

namespace {

const char* const kTreeId = "IDL:Tree:1.0";

// struct Tree { double d; sequence<Tree> kids; }: a double, so that values
// move between the 8-octet phases.
CORBA::TypeCode_ptr treeTc() {
  CORBA::TypeCode_var self = theOrb()->create_recursive_tc(kTreeId);
  return theOrb()->create_struct_tc(kTreeId, "Tree",
                                    members({{"d", CORBA::TypeCode::_duplicate(CORBA::_tc_double)},
                                             {"kids", theOrb()->create_sequence_tc(0, self)}}));
}

// A tree in host order: a chain depth levels deep whose last node has width
// children; node values count up from 1 in the order written.
void writeTree(MemBufferedStream& s, unsigned depth, CORBA::ULong width, double& next) {
  CORBA::Double(next++) >>= s;
  if (depth > 1) {
    CORBA::ULong(1) >>= s;
    writeTree(s, depth - 1, width, next);
    return;
  }
  width >>= s;
  for (CORBA::ULong i = 0; i < width; ++i) {
    CORBA::Double(next++) >>= s;
    CORBA::ULong(0) >>= s;
  }
}

// The same in octets of either byte order.
void buildTree(CdrBuilder& b, unsigned depth, CORBA::ULong width, double& next) {
  b.f64(next++);
  if (depth > 1) {
    b.u32(1);
    buildTree(b, depth - 1, width, next);
    return;
  }
  b.u32(width);
  for (CORBA::ULong i = 0; i < width; ++i) b.f64(next++).u32(0);
}

CORBA::Any* treeAny(unsigned depth, CORBA::ULong width) {
  CORBA::TypeCode_var tc = treeTc();
  MemBufferedStream s;
  tc->NP_fillInit(s);
  double next = 1;
  writeTree(s, depth, width, next);
  auto a = std::make_unique<CORBA::Any>();
  a->NP_replaceData(tc, s);
  return a.release();
}

// Reads a tree back, every node value in the order met; false when the
// values do not count up from 1.
void readTree(MemBufferedStream& s, std::vector<double>& values, unsigned& depth, unsigned level = 1) {
  CORBA::Double d;
  d <<= s;
  values.push_back(d);
  depth = std::max(depth, level);
  CORBA::ULong n;
  n <<= s;
  for (CORBA::ULong i = 0; i < n; ++i) readTree(s, values, depth, level + 1);
}

bool holdsTree(const CORBA::Any& a, unsigned depth, CORBA::ULong width) {
  MemBufferedStream v;
  a.NP_getBuffer(v);
  std::vector<double> values;
  unsigned seen = 0;
  readTree(v, values, seen);
  if (seen != (width ? depth + 1 : depth) || values.size() != depth + width) return false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] != double(i + 1)) return false;
  }
  return true;
}

// Each level of a Tree value takes two levels of nesting: the struct and
// its sequence.
const unsigned kDeepest = korvo::typedNestingLimit / 2;

TEST(RecursiveValues, DeepAndWideTreesTravelInAnysAtBothPhases) {
  const struct {
    unsigned depth;
    CORBA::ULong width;
  } trees[] = {{1, 0}, {50, 0}, {50, 3}, {2, 5000}, {kDeepest, 0}};
  for (const auto& t : trees) {
    SCOPED_TRACE("depth " + std::to_string(t.depth) + ", width " + std::to_string(t.width));
    std::unique_ptr<CORBA::Any> a(treeAny(t.depth, t.width));
    ASSERT_TRUE(holdsTree(*a, t.depth, t.width));
    CORBA::Any copy(*a);
    EXPECT_TRUE(holdsTree(copy, t.depth, t.width));
    for (bool phase4 : {false, true}) {
      for (bool le : {false, true}) {
        SCOPED_TRACE(std::string(phase4 ? "phase 4" : "phase 0") + (le ? ", little-endian" : ", big-endian"));
        // What a peer of that byte order sends at that phase: the TypeCode,
        // then the value.
        CORBA::TypeCode_var tc = a->type();
        const Bytes tcWire = written(*tc);
        CdrBuilder b(le);
        if (phase4) b.u32(0x5eed);
        b.u32(CORBA::tk_struct).u32(static_cast<std::uint32_t>(tcWire.size() - 8));
        b.raw(Bytes(tcWire.begin() + 8, tcWire.end()));
        double next = 1;
        buildTree(b, t.depth, t.width, next);
        MemBufferedStream wire;
        korvotest::load(wire, b.bytes(), le);
        if (phase4) wire.skip(4);
        CORBA::Any back;
        back <<= wire;
        EXPECT_EQ(wire.unRead(), 0u);
        EXPECT_TRUE(holdsTree(back, t.depth, t.width));
        CORBA::TypeCode_var bt = back.type();
        EXPECT_TRUE(bt->equal(tc));
        // Sent on at the other phase and read again.
        MemBufferedStream out;
        if (!phase4) CORBA::ULong(0x5eed) >>= out;
        back >>= out;
        EXPECT_EQ(out.alreadyWritten(), back.NP_alignedSize(phase4 ? 0 : 4));
        if (!phase4) out.skip(4);
        CORBA::Any again;
        again <<= out;
        EXPECT_TRUE(holdsTree(again, t.depth, t.width));
      }
    }
  }
}

TEST(RecursiveValues, OneLevelPastTheLimitIsRefused) {
  for (unsigned depth : {kDeepest, kDeepest + 1}) {
    SCOPED_TRACE(depth);
    CORBA::TypeCode_var tc = treeTc();
    MemBufferedStream wire;
    *tc >>= wire;
    double again = 1;
    writeTree(wire, depth, 0, again);
    CORBA::Any a;
    if (depth <= kDeepest) {
      a <<= wire;
      EXPECT_TRUE(holdsTree(a, depth, 0));
    } else {
      EXPECT_THROW(a <<= wire, CORBA::BAD_TYPECODE);
      CORBA::TypeCode_var t = a.type();
      EXPECT_EQ(t->kind(), CORBA::tk_null);
    }
    EXPECT_EQ(korvo::typedNestingGuard::depth(), 0u);
  }
}

// Walks a chain with DynAny: down each level's first child, checking the
// node values, and returns how deep it went.
unsigned walkChain(CORBA::DynAny_ptr top, unsigned depth) {
  CORBA::DynAny_var node = CORBA::DynAny::_duplicate(top);
  for (unsigned level = 1;; ++level) {
    // Reading a component moves to the next one: the children.
    EXPECT_EQ(node->get_double(), double(level));
    CORBA::DynAny_var kids = node->current_component();
    CORBA::DynSequence_var seq = CORBA::DynSequence::_narrow(kids);
    if (CORBA::is_nil(seq)) return 0;
    if (seq->length() == 0 || level == depth) return level;
    node = seq->current_component();
  }
}

TEST(RecursiveValues, DynAnyWalksAndBuildsDeepTrees) {
  for (unsigned depth : {1u, 50u, kDeepest}) {
    SCOPED_TRACE(depth);
    std::unique_ptr<CORBA::Any> a(treeAny(depth, 0));
    CORBA::DynAny_var d = theOrb()->create_dyn_any(*a);
    EXPECT_EQ(walkChain(d, depth), depth);
    std::unique_ptr<CORBA::Any> out(d->to_any());
    EXPECT_TRUE(holdsTree(*out, depth, 0));
    d->destroy();

    // Built from the TypeCode alone, one level at a time: components are
    // made when asked for, so the recursive type is not unfolded ahead.
    CORBA::TypeCode_var tc = treeTc();
    CORBA::DynStruct_var top = theOrb()->create_dyn_struct(tc);
    CORBA::DynAny_var node = CORBA::DynAny::_duplicate(top);
    for (unsigned level = 1; level <= depth; ++level) {
      node->insert_double(level);
      CORBA::DynAny_var kids = node->current_component();
      CORBA::DynSequence_var seq = CORBA::DynSequence::_narrow(kids);
      ASSERT_FALSE(CORBA::is_nil(seq));
      seq->length(level < depth ? 1 : 0);
      if (level < depth) node = seq->current_component();
    }
    std::unique_ptr<CORBA::Any> built(top->to_any());
    EXPECT_TRUE(holdsTree(*built, depth, 0));
    top->destroy();
  }
  // One level more is refused where the level is made, as in an Any.
  {
    CORBA::TypeCode_var tc = treeTc();
    CORBA::DynStruct_var top = theOrb()->create_dyn_struct(tc);
    CORBA::DynAny_var node = CORBA::DynAny::_duplicate(top);
    for (unsigned level = 1; level <= kDeepest; ++level) {
      node->insert_double(level);
      CORBA::DynAny_var kids = node->current_component();
      CORBA::DynSequence_var seq = CORBA::DynSequence::_narrow(kids);
      seq->length(1);
      if (level < kDeepest) {
        node = seq->current_component();
      } else {
        EXPECT_THROW(CORBA::DynAny_var(seq->current_component()), CORBA::BAD_TYPECODE);
      }
    }
    top->destroy();
  }
  // A wide tree: every child reached by seeking.
  std::unique_ptr<CORBA::Any> wide(treeAny(1, 2000));
  CORBA::DynAny_var d = theOrb()->create_dyn_any(*wide);
  d->seek(1);
  CORBA::DynAny_var kids = d->current_component();
  CORBA::DynSequence_var seq = CORBA::DynSequence::_narrow(kids);
  ASSERT_EQ(seq->length(), 2000u);
  for (CORBA::Long i : {0, 999, 1999}) {
    seq->seek(i);
    CORBA::DynAny_var child = seq->current_component();
    EXPECT_EQ(child->get_double(), double(i + 2));
  }
  d->destroy();
}

}  // namespace


