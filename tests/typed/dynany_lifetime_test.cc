// DynAny life cycle: reference counts, children that outlive their parents
// (the discriminator of a released union among them), assign, copy,
// destroy, _narrow, the holders and the nil objects. Run under the address
// sanitizer these also prove that nothing is used after it is freed and that
// nothing leaks.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "typed/dyn_samples.h"

using namespace dyntest;

// Checks who keeps a DynAny alive and what its handles may still do once related ones are gone.
// Tests that need an exact release point use raw pointers and release them by hand; elsewhere _var
// holders do it at scope exit. Handles to one object share its cursor, so many checks rewind or
// seek before reading. The last test shares one array handle between threads, each working on
// copies of its own.
TEST(DynAnyLifetime, ChildOutlivesItsParent) {
  CORBA::TypeCode_var inner = structTc("Inner", {{"x", CORBA::_tc_long}, {"y", CORBA::_tc_long}});
  CORBA::TypeCode_var t = structTc("Outer", {{"in", inner}, {"n", CORBA::_tc_long}});
  CORBA::DynAny_ptr parent = orb()->create_dyn_struct(t);
  CORBA::DynAny_ptr child = parent->current_component();
  child->insert_long(1);
  CORBA::release(parent);
  // Still usable until its own release.
  child->insert_long(2);
  child->rewind();
  EXPECT_EQ(child->get_long(), 1);
  CORBA::Any_var a = child->to_any();
  CORBA::DynAny_var again = orb()->create_dyn_any(a);
  again->seek(1);
  EXPECT_EQ(again->get_long(), 2);
  CORBA::release(child);
}

TEST(DynAnyLifetime, DiscriminatorOutlivesItsUnion) {
  // Two unions, since a plain and an enum discriminator are separate classes and both must survive
  // the loss of the union.
  CORBA::TypeCode_var t = unionTc("Gone", CORBA::_tc_long, {{"a", CORBA::_tc_long, 1}, {"b", CORBA::_tc_string, 2}});
  CORBA::TypeCode_var e = enumTc("Side", {"port", "starboard"});
  CORBA::TypeCode_var te = unionTc("GoneE", e, {{"p", CORBA::_tc_long, 0}, {"s", CORBA::_tc_long, 1}});
  {
    CORBA::DynUnion_ptr u = orb()->create_dyn_union(t);
    CORBA::DynAny_ptr disc = u->discriminator();
    CORBA::DynAny_ptr member = nullptr;
    // Selects arm "b" before the member is fetched, so member is a string handle.
    disc->insert_long(2);
    member = u->member();
    CORBA::release(u);
    // The union is gone: the discriminator is a plain value now.
    disc->insert_long(1);
    EXPECT_EQ(disc->get_long(), 1);
    CORBA::Any one;
    one <<= CORBA::Long(2);
    // Replaces the value from an Any of the same type, without a union there to switch arms.
    disc->from_any(one);
    EXPECT_EQ(disc->get_long(), 2);
    CORBA::Any_var a = disc->to_any();
    // Still the string arm, although the discriminator has been rewritten since: with the union
    // gone the two no longer affect each other.
    member->insert_string("kept");
    CORBA::release(disc);
    CORBA::release(member);
  }
  {
    CORBA::DynUnion_ptr u = orb()->create_dyn_union(te);
    // The temporary var gives back the reference from discriminator(); disc keeps the one from
    // _narrow() and needs its own release.
    CORBA::DynEnum_ptr disc = CORBA::DynEnum::_narrow(CORBA::DynAny_var(u->discriminator()));
    CORBA::release(u);
    disc->value_as_string("starboard");
    EXPECT_EQ(disc->value_as_ulong(), 1u);
    // The range check against the enum's two names still applies after the union is released.
    EXPECT_THROW(disc->value_as_ulong(2), CORBA::BAD_PARAM);
    CORBA::release(disc);
  }
}

TEST(DynAnyLifetime, ReplacedMembersAndDroppedElementsStayUsable) {
  CORBA::TypeCode_var t = unionTc("Swap", CORBA::_tc_short, {{"a", CORBA::_tc_long, 1}, {"b", CORBA::_tc_long, 2}});
  CORBA::DynUnion_var u = orb()->create_dyn_union(t);
  u->member_name("a");
  // Holds a reference of its own, which keeps this member alive when the union swaps it out.
  CORBA::DynAny_var old = u->member();
  old->insert_long(11);
  u->member_name("b");  // a fresh member replaces the old one
  EXPECT_EQ(old->get_long(), 11);
  // Both arms are longs, but the new member starts unwritten instead of inheriting 11, so the read
  // raises TypeMismatch.
  EXPECT_THROW(CORBA::DynAny_var(u->member())->get_long(), CORBA::DynAny::TypeMismatch);

  CORBA::TypeCode_var st = structTc("Cell", {{"v", CORBA::_tc_long}});
  CORBA::TypeCode_var sq = seqTc(0, st);
  CORBA::DynSequence_var s = orb()->create_dyn_sequence(sq);
  s->length(3);
  ASSERT_TRUE(s->seek(2));
  CORBA::DynAny_var last = s->current_component();
  last->insert_long(3);
  // Drops elements 1 and 2. last still refers to element 2, so its value must remain readable.
  s->length(1);
  // The insert moved this element's cursor past its only member, so the read needs a rewind.
  last->rewind();
  EXPECT_EQ(last->get_long(), 3);
}

TEST(DynAnyLifetime, DuplicateNarrowAndHolders) {
  CORBA::TypeCode_var st = structTc("S", {{"v", CORBA::_tc_long}});
  CORBA::DynStruct_var s = orb()->create_dyn_struct(st);
  // Borrowed from s, so it is valid only while s holds the object and is not released here.
  CORBA::DynAny_ptr base = s.in();
  // Narrowing to a class the object does not have gives nil, not an exception.
  EXPECT_TRUE(CORBA::is_nil(CORBA::DynUnion_var(CORBA::DynUnion::_narrow(base)).in()));
  EXPECT_TRUE(CORBA::is_nil(CORBA::DynSequence_var(CORBA::DynSequence::_narrow(base)).in()));
  CORBA::DynStruct_var n = CORBA::DynStruct::_narrow(base);
  EXPECT_EQ(n.in(), s.in());
  // The var will release what it is given, so the borrowed pointer is duplicated first.
  CORBA::DynAny_var v1 = CORBA::DynAny::_duplicate(base);
  CORBA::DynAny_var v2(v1);
  CORBA::DynAny_member m;
  EXPECT_TRUE(CORBA::is_nil(m.in()));
  m = v2;
  // Self-assignment must not drop the reference it is about to keep; the pointer is compared with
  // base below.
  m = m;
  v1 = v2;
  EXPECT_EQ(m.in(), base);
  // Moves the cursor past the only member for all the holders, as they share one object. The
  // seek(0) through another duplicate brings it back for the read through m.
  n->insert_long(5);
  EXPECT_EQ(CORBA::DynAny_var(CORBA::DynAny::_duplicate(m))->seek(0), 1);
  EXPECT_EQ(m->get_long(), 5);
  EXPECT_TRUE(CORBA::is_nil(static_cast<CORBA::DynAny_ptr>(nullptr)));
  EXPECT_EQ(CORBA::DynAny::_duplicate(nullptr), CORBA::DynAny::_nil());
  m->destroy();  // does nothing: the holders still work
  v1->rewind();
  EXPECT_EQ(v1->get_long(), 5);
}

TEST(DynAnyLifetime, AssignAndCopyRules) {
  CORBA::TypeCode_var a = structTc("A", {{"v", CORBA::_tc_long}});
  CORBA::TypeCode_var b = structTc("B", {{"w", CORBA::_tc_short}});
  CORBA::DynStruct_var x = orb()->create_dyn_struct(a);
  CORBA::DynStruct_var y = orb()->create_dyn_struct(b);
  CORBA::DynAny_var plain = orb()->create_basic_dyn_any(CORBA::_tc_long);
  // Filled beforehand, so the first two refusals below cannot be put down to an incomplete source.
  x->insert_long(1);
  y->insert_short(2);
  plain->insert_long(3);
  EXPECT_THROW(x->assign(plain), CORBA::DynAny::Invalid);  // another class
  EXPECT_THROW(x->assign(y), CORBA::DynAny::Invalid);      // another type
  EXPECT_THROW(x->assign(nullptr), CORBA::DynAny::Invalid);
  CORBA::DynStruct_var empty = orb()->create_dyn_struct(a);
  EXPECT_THROW(x->assign(empty), CORBA::DynAny::Invalid);  // incomplete
  // Taken while x holds 1. The copy has its own value and cursor, and is read from the start
  // without a rewind.
  CORBA::DynAny_var c = x->copy();
  // The first insert ran the cursor off the end; without this the second would raise InvalidValue.
  x->rewind();
  x->insert_long(9);
  EXPECT_EQ(c->get_long(), 1);  // a copy is independent
  // Brings back 1 over the 9, from a source of the same class and type that is fully written.
  x->assign(c);
  x->rewind();
  EXPECT_EQ(x->get_long(), 1);
}

TEST(DynAnyLifetime, NilObjectsRaiseBadOperation) {
  // Held as base pointers so that the common operations run against each class's nil object in one
  // loop.
  CORBA::DynAny_ptr nils[] = {CORBA::DynAny::_nil(),   CORBA::DynEnum::_nil(),     CORBA::DynStruct::_nil(),
                              CORBA::DynUnion::_nil(), CORBA::DynSequence::_nil(), CORBA::DynArray::_nil()};
  // Captured by reference in the table below, so it has to be declared first and outlive it.
  CORBA::Any any;
  const std::vector<std::pair<const char*, std::function<void(CORBA::DynAny_ptr)>>> ops = {
      {"type", [](CORBA::DynAny_ptr d) { d->type(); }},
      {"from_any", [&any](CORBA::DynAny_ptr d) { d->from_any(any); }},
      {"to_any", [](CORBA::DynAny_ptr d) { d->to_any(); }},
      {"destroy", [](CORBA::DynAny_ptr d) { d->destroy(); }},
      {"copy", [](CORBA::DynAny_ptr d) { d->copy(); }},
      {"insert_long", [](CORBA::DynAny_ptr d) { d->insert_long(1); }},
      {"get_string", [](CORBA::DynAny_ptr d) { d->get_string(); }},
      {"current_component", [](CORBA::DynAny_ptr d) { d->current_component(); }},
      {"next", [](CORBA::DynAny_ptr d) { d->next(); }},
      {"seek", [](CORBA::DynAny_ptr d) { d->seek(0); }},
      {"rewind", [](CORBA::DynAny_ptr d) { d->rewind(); }},
      {"NP_real_from_any", [&any](CORBA::DynAny_ptr d) { d->NP_real_from_any(any); }},
  };
  for (CORBA::DynAny_ptr n : nils) {
    EXPECT_TRUE(CORBA::is_nil(n));
    CORBA::release(n);  // does nothing
    for (const auto& op : ops) {
      SCOPED_TRACE(op.first);
      // The operations are expected to throw before giving a result, which is why the lambdas
      // ignore return values.
      EXPECT_THROW(op.second(n), CORBA::BAD_OPERATION);
    }
  }
  // These operations belong to single classes, so they are called on the typed nil objects outside
  // the table.
  EXPECT_THROW(CORBA::DynEnum::_nil()->value_as_ulong(), CORBA::BAD_OPERATION);
  EXPECT_THROW(CORBA::DynStruct::_nil()->get_members(), CORBA::BAD_OPERATION);
  EXPECT_THROW(CORBA::DynUnion::_nil()->discriminator(), CORBA::BAD_OPERATION);
  EXPECT_THROW(CORBA::DynSequence::_nil()->length(1), CORBA::BAD_OPERATION);
  EXPECT_THROW(CORBA::DynArray::_nil()->get_elements(), CORBA::BAD_OPERATION);
}

// Several threads share one handle and make and drop their own children and
// copies of it: the tree lock serialises them, the count lock keeps the
// reference counts right (a thread sanitizer run checks both).
TEST(DynAnyLifetime, ThreadsShareOneHandle) {
  CORBA::TypeCode_var inner = structTc("Slot", {{"v", CORBA::_tc_long}});
  CORBA::TypeCode_var t = arrTc(8, inner);
  CORBA::DynArray_var shared = orb()->create_dyn_array(t);
  for (CORBA::Long i = 0; i < 8; ++i) {
    // A child handle for slot i; writing through it does not move the array, hence the next()
    // below.
    CORBA::DynAny_var c = shared->current_component();
    c->insert_long(i);
    shared->next();
  }
  std::vector<std::thread> threads;
  // One counter per thread, sized before the threads start. They write to different elements and
  // the vector does not grow, so no lock is needed.
  std::vector<int> ok(4, 0);
  for (int k = 0; k < 4; ++k) {
    // shared and ok outlive the threads because of the join below. k is captured by value, since
    // the loop changes it.
    threads.emplace_back([&shared, &ok, k] {
      for (int round = 0; round < 50; ++round) {
        // Each round works on a private copy, so the threads do not disturb each other's cursor.
        CORBA::DynAny_var c = shared->copy();
        CORBA::Any_var a = c->to_any();
        CORBA::DynAny_var again = orb()->create_dyn_any(a);
        // k runs from 0 to 3, inside the 8 slots, and slot k was filled with k.
        if (again->seek(k)) {
          CORBA::DynAny_var slot = again->current_component();
          if (slot->get_long() == k) ++ok[k];
        }
        // Adds and drops a reference on the shared handle itself, so the count is changed from
        // several threads at once.
        CORBA::DynAny_var dup = CORBA::DynAny::_duplicate(shared.in());
      }
    });
  }
  // Joining first makes the counters complete and safe to read.
  for (auto& th : threads) th.join();
  // 50 means that no round of that thread missed its slot or read a wrong value.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ok[k], 50);
}
