// The generated stubs across processes: corpus_server (generated skeleton)
// in a child process, this test's generated proxies calling every operation
// of everything.idl with boundary values, user exceptions with members,
// oneways, attributes, inheritance and _narrow through a base; its
// TypeCodes and Any operators; and the smaller files of one family each.
#include <gtest/gtest.h>

#include <cfloat>
#include <malloc.h>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include "captures.h"
#include "constants.h"
#include "decimal.h"
#include "everything.h"
#include "inheritance.h"
#include "keywords.h"
#include "modules.h"
#include "objects.h"
#include "recursive.h"
#include "timebase.h"
#include "shapes.h"
#include "typed.h"
#include "unions.h"
#include "wchars.h"
#include "wide.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/tunables.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "support/child_process.h"
#include "support/giop_server_fixture.h"
#include "support/glyphs_calls.h"
#include "support/ior_address.h"
#include "support/scripted_peer.h"
#include "support/scripted_server.h"

namespace {

// Octets the C heap has handed out and not taken back.
std::size_t heapInUse() { return mallinfo2().uordblks; }

using namespace Everything;

// One server process serves the whole suite, and its references are read once into static strings;
// the tests narrow what they need from them. Servant state such as the title and the notify count
// therefore survives from test to test, so tests compare with values they have set or read
// themselves.
class Corpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    korvotest::tcpClientRuntime();
    server = new korvotest::childProcess(korvotest::binPath("idl_corpus_server"), {});
    auto line = server->line(std::chrono::seconds(20));
    // A line that is late or is no IOR leaves the string empty instead of failing here; the checks
    // in SetUp() and in the tests report it later.
    if (line && line->rfind("IOR:", 0) == 0) ior = *line;
    auto second = server->line(std::chrono::seconds(20));
    if (second && second->rfind("IOR:", 0) == 0) mirrorIor = *second;
    // These six follow Derived and Mirror in the order of the template arguments in
    // corpus_server's main(). Swapping two entries would give a test a reference to some other
    // interface, which _narrow turns into nil.
    for (std::string* more : {&namesIor, &laterIor, &modesIor, &wideIor, &tillIor, &treesIor}) {
      auto next = server->line(std::chrono::seconds(20));
      if (next && next->rfind("IOR:", 0) == 0) *more = *next;
    }
  }

  // The object of the reference given, narrowed to T.
  template <class T>
  static auto narrowed(const std::string& text) -> decltype(T::_nil()) {
    // Failures come back as nil and not as a failed assertion, so a caller has to test is_nil
    // before its first call. An empty text means that no reference was read for this servant.
    if (text.empty()) return T::_nil();
    korvoObject* core = korvo::stringToObject(text.c_str());
    if (!core) return T::_nil();
    // The _var owns the reference before narrowing and releases it on return; _narrow gives a
    // reference of its own, which the caller takes into a _var.
    CORBA::Object_var o(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
    return T::_narrow(o);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(ior.empty()) << "corpus_server gave no reference";
    korvoObject* core = korvo::stringToObject(ior.c_str());
    ASSERT_NE(nullptr, core);
    // obj keeps the plain Object reference, from which the narrowing tests start, and d is the
    // Derived narrowed from it. gtest makes a new fixture object per test, so both are released
    // when a test ends.
    obj = static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr));
    d = Derived::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(d.in()));
  }

  static korvotest::childProcess* server;
  static std::string ior;
  static std::string mirrorIor;
  static std::string namesIor, laterIor, modesIor, wideIor, tillIor, treesIor;
  CORBA::Object_var obj;
  Derived_var d;
};

korvotest::childProcess* Corpus::server = nullptr;
std::string Corpus::ior;
std::string Corpus::mirrorIor;
std::string Corpus::namesIor;
std::string Corpus::laterIor;
std::string Corpus::modesIor;
std::string Corpus::wideIor;
std::string Corpus::tillIor;
std::string Corpus::treesIor;

// high picks upper bounds and filled sequences, low picks lower bounds with empty sequences and
// mostly empty strings. The member anything is not set here, so a test that wants a reference in
// it adds one afterwards. Grid cell [1][2] is 5 for high and -5 for low.
Record boundaryRecord(bool high) {
  Record r;
  r.id = high ? std::numeric_limits<CORBA::Long>::max() : std::numeric_limits<CORBA::Long>::min();
  r.weight = high ? DBL_MAX : -DBL_MIN;
  // The temporary std::string lives to the end of this statement, long enough for the string
  // member to copy its 1000 characters.
  r.label = high ? std::string(1000, 'x').c_str() : "";
  r.shortName = high ? "12345678" : "";
  r.color = high ? blue : red;
  r.flag = high ? 1 : 0;
  r.letter = high ? '\377' : '\001';
  r.raw = high ? 255 : 0;
  r.s = high ? 32767 : -32768;
  r.us = high ? 65535 : 0;
  r.ul = high ? 0xffffffffu : 0;
  r.f = high ? FLT_MAX : -FLT_MIN;
  r.where.x = r.id;
  r.where.y = -1;
  r.numbers.length(high ? 3 : 0);
  for (CORBA::ULong i = 0; i < r.numbers.length(); ++i) r.numbers[i] = static_cast<CORBA::Long>(i) - 1;
  r.tags.length(high ? 2 : 0);
  for (CORBA::ULong i = 0; i < r.tags.length(); ++i) r.tags[i] = i ? "" : "tag";
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) r.grid[i][j] = high ? i * 3 + j : -(i * 3 + j);
  r.names[0] = "first";
  r.names[1] = high ? "second" : "";
  return r;
}

// Floating-point members are compared for exact equality, as marshalling must not change a value.
// The ASSERTs on the lengths leave this helper only, not the calling test; they keep the loops
// from indexing past the shorter sequence.
void expectSameRecord(const Record& a, const Record& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.weight, b.weight);
  EXPECT_STREQ(a.label.in(), b.label.in());
  EXPECT_STREQ(a.shortName.in(), b.shortName.in());
  EXPECT_EQ(a.color, b.color);
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(a.letter, b.letter);
  EXPECT_EQ(a.raw, b.raw);
  EXPECT_EQ(a.s, b.s);
  EXPECT_EQ(a.us, b.us);
  EXPECT_EQ(a.ul, b.ul);
  EXPECT_EQ(a.f, b.f);
  EXPECT_EQ(a.where.x, b.where.x);
  EXPECT_EQ(a.where.y, b.where.y);
  ASSERT_EQ(a.numbers.length(), b.numbers.length());
  for (CORBA::ULong i = 0; i < a.numbers.length(); ++i) EXPECT_EQ(a.numbers[i], b.numbers[i]);
  ASSERT_EQ(a.tags.length(), b.tags.length());
  for (CORBA::ULong i = 0; i < a.tags.length(); ++i) EXPECT_STREQ(a.tags[i].in(), b.tags[i].in());
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(a.grid[i][j], b.grid[i][j]);
  EXPECT_STREQ(a.names[0].in(), b.names[0].in());
  EXPECT_STREQ(a.names[1].in(), b.names[1].in());
  // A reference that crossed the wire may be a different proxy, so the two are compared only in
  // being nil or not.
  EXPECT_EQ(CORBA::is_nil(a.anything.in()), CORBA::is_nil(b.anything.in()));
}

TEST_F(Corpus, StructsWithEveryBasicTypeAtTheirBounds) {
  for (bool high : {false, true}) {
    SCOPED_TRACE(high ? "high" : "low");
    Record r = boundaryRecord(high);
    if (high) r.anything = CORBA::Object::_duplicate(d.in());
    Record_var copy;
    CORBA::Long count = 41;
    // In the low round the id is the smallest Long and thus negative, which makes the servant
    // throw. That path is tested first; then the id is set to 0 and the same record makes the
    // normal round trip.
    if (!high) {
      // A negative id comes back as the exception with its members.
      try {
        Record_var ignored = d->roundTrip(r, copy, count);
        FAIL() << "no exception";
      } catch (const Failure& f) {
        EXPECT_EQ(r.id, f.code);
        EXPECT_STREQ("", f.reason.in());
        ASSERT_EQ(1u, f.where.length());
        EXPECT_EQ(r.id, f.where[0].x);
        // An exception reply carries no inout values, so count still has its 41; the successful
        // call below makes it 42.
        EXPECT_EQ(41, count);
      }
      r.id = 0;
    }
    Record_var back = d->roundTrip(r, copy, count);
    expectSameRecord(r, *back.operator->());
    expectSameRecord(r, copy.in());
    EXPECT_EQ(42, count);
  }
}

TEST_F(Corpus, BasicParameters) {
  struct Case {
    CORBA::Short s;
    CORBA::UShort us;
    CORBA::Long l;
    CORBA::ULong ul;
    CORBA::Float f;
    CORBA::Double dd;
    CORBA::Char c;
    CORBA::Boolean b;
    CORBA::Octet o;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {-32768, 65535, std::numeric_limits<CORBA::Long>::min(), 0xffffffffu, -FLT_MAX, DBL_MAX, '\377', 1, 255},
      {32767, 1, std::numeric_limits<CORBA::Long>::max(), 1, FLT_MIN, -DBL_MIN, 'a', 1, 128},
  };
  for (const Case& k : cases) {
    // Both start at 7, a value that no case sends for them, so an out parameter left unwritten
    // shows.
    CORBA::Short so = 7;
    CORBA::Double dout = 7;
    const CORBA::Double sum = d->basics(k.s, k.us, k.l, k.ul, k.f, k.dd, k.c, k.b, k.o, so, dout);
    // Written in the servant's order of addition, because rounding depends on it and the
    // comparison is exact. In the last case the integer terms sum to 2147516642; FLT_MIN and
    // -DBL_MIN are too small to change that.
    EXPECT_EQ(static_cast<CORBA::Double>(k.s) + k.us + k.l + k.ul + k.f + k.dd + static_cast<unsigned char>(k.c) +
                  k.b + k.o,
              sum);
    EXPECT_EQ(k.s, so);
    EXPECT_EQ(k.dd, dout);
  }
}

TEST_F(Corpus, SequencesStringsAndEnums) {
  Longs a;
  a.length(3);
  a[0] = std::numeric_limits<CORBA::Long>::min();
  a[1] = 0;
  a[2] = std::numeric_limits<CORBA::Long>::max();
  Longs_var b;
  Longs c;
  c.length(1);
  c[0] = 5;
  // The servant appends a to c, so the 5 stays at c[0] and a[i] is found at c[i + 1]. b is an
  // empty _var that takes ownership of the sequence the call allocates.
  Longs_var r = d->numbers(a, b, c);
  ASSERT_EQ(3u, r->length());
  ASSERT_EQ(3u, b->length());
  ASSERT_EQ(4u, c.length());
  for (CORBA::ULong i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i], r[i]);
    EXPECT_EQ(a[i], b[i]);
    EXPECT_EQ(a[i], c[i + 1]);
  }

  Strings sa;
  sa.length(2);
  sa[0] = "";
  sa[1] = "two";
  Strings_var sb;
  Strings sc;
  // sc goes out empty and comes back with the two strings of sa. The first of them is an empty
  // string, which has to arrive as one and not be dropped.
  Strings_var sr = d->strings(sa, sb, sc);
  ASSERT_EQ(2u, sr->length());
  EXPECT_STREQ("two", sr[1].in());
  EXPECT_STREQ("", sb[0].in());
  ASSERT_EQ(2u, sc.length());

  CORBA::String_var out;
  // The inout string must be memory from string_dup, since the call frees it and puts a new string
  // in its place.
  CORBA::String_var inout = CORBA::string_dup("ab");
  CORBA::String_var text = d->text("cd", out.out(), inout.inout());
  EXPECT_STREQ("cd", text.in());
  EXPECT_STREQ("cd", out.in());
  EXPECT_STREQ("abcd", inout.in());

  Color cb = red, cc = blue;
  // The servant sets the out value to the argument and steps the inout one on with wrap-around, so
  // blue becomes red.
  EXPECT_EQ(green, d->color(green, cb, cc));
  EXPECT_EQ(green, cb);
  EXPECT_EQ(red, cc);

  Colors colors;
  colors.length(3);
  colors[0] = blue;
  colors[1] = red;
  colors[2] = green;
  Colors_var colorsBack = d->colors(colors);
  ASSERT_EQ(3u, colorsBack->length());
  EXPECT_EQ(blue, colorsBack[0]);

  Octets o;
  o.length(256);
  // All 256 octet values travel, so a conversion or a sign extension on the way would show; index
  // 255 holds 255.
  for (CORBA::ULong i = 0; i < 256; ++i) o[i] = static_cast<CORBA::Octet>(i);
  Octets_var ob = d->octets(o);
  ASSERT_EQ(256u, ob->length());
  EXPECT_EQ(255, ob[255]);

  Records rs;
  rs.length(2);
  // This record has a negative id, which makes roundTrip throw but not records(), which copies
  // what it gets.
  rs[0] = boundaryRecord(false);
  rs[1] = boundaryRecord(true);
  Records_var rb = d->records(rs);
  ASSERT_EQ(2u, rb->length());
  expectSameRecord(rs[1], rb[1]);
}

TEST_F(Corpus, BoundsAreCheckedBeforeAnythingIsSent) {
  FewDoubles four;
  four.length(4);
  four[3] = 3.5;
  FewDoubles_var back = d->few(four);
  ASSERT_EQ(4u, back->length());
  EXPECT_EQ(3.5, back[3]);
  // The bound of 4 is enforced by length() itself, so no call is involved.
  EXPECT_THROW(four.length(5), CORBA::BAD_PARAM);

  CORBA::String_var eight = d->bounded("12345678");
  EXPECT_STREQ("12345678", eight.in());
  // Nine characters are one more than the operation takes. Should a result come back after all,
  // the String_var would free it.
  EXPECT_THROW(CORBA::String_var(d->bounded("123456789")), CORBA::BAD_PARAM);
  // The connection is still good.
  EXPECT_EQ(3, d->ping(3));
}

TEST_F(Corpus, UnionsOfEveryDiscriminatorKind) {
  Shape a;
  // Setting a member selects its branch: label() makes the discriminator 2. c goes out holding
  // size and comes back holding label, so an inout union can change its branch in a call.
  a.label("two");
  Shape_var b;
  Shape c;
  c.size(1.5);
  Shape_var r = d->shape(a, b, c);
  EXPECT_EQ(2, r->_d());
  EXPECT_STREQ("two", r->label());
  EXPECT_STREQ("two", b->label());
  EXPECT_STREQ("two", c.label());

  Shape p;
  Point pt;
  pt.x = -1;
  pt.y = 1;
  p.point(pt);
  Shape dflt;
  dflt.size(2.25);
  for (const Shape* s : {&p, &dflt}) {
    Shape_var sb;
    Shape sc;
    Shape_var sr = d->shape(*s, sb, sc);
    EXPECT_EQ(s->_d(), sr->_d());
  }
  Shape_var sb;
  Shape sc;
  // The temporary Shape_var lives to the end of the full expression, so what point() gives access
  // to is still there when it is compared. Passing sb a second time releases the value of the call
  // before.
  EXPECT_EQ(-1, Shape_var(d->shape(p, sb, sc))->point().x);
  EXPECT_EQ(2.25, Shape_var(d->shape(dflt, sb, sc))->size());

  Choice ch;
  Longs l;
  l.length(2);
  l[1] = 9;
  ch.list(l);
  Choice_var chb;
  Choice_var chr = d->choice(ch, chb);
  EXPECT_EQ(green, chr->_d());
  EXPECT_EQ(9, chr->list()[1]);
  Choice none;
  none._d(blue);  // no member
  // With no member selected, the discriminator is all that the union has to carry, and it must
  // come back as blue. Assigning to chr releases the result of the first call.
  chr = d->choice(none, chb);
  EXPECT_EQ(blue, chr->_d());
}

TEST_F(Corpus, ArraysAndRecursiveTypes) {
  Matrix a, b, c;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      // i * 10 + j gives each cell a value that names its place, [1][2] = 12, so swapped rows and
      // columns would show. The servant copies a into b and adds it to c, hence 12 and 100 + 12 =
      // 112.
      a[i][j] = i * 10 + j;
      b[i][j] = 0;
      c[i][j] = 100;
    }
  Matrix_var r = d->grid(a, b, c);
  EXPECT_EQ(12, r[1][2]);
  EXPECT_EQ(12, b[1][2]);
  EXPECT_EQ(112, c[1][2]);

  Names n;
  n[0] = "a";
  n[1] = "b";
  // A raw slice pointer has no owner, so the out array is freed by hand with Names_free below; nr
  // is a _var and frees its own.
  Names_slice* nb = nullptr;
  Names_var nr = d->names(n, nb);
  EXPECT_STREQ("b", nr[1].in());
  EXPECT_STREQ("a", nb[0].in());
  Names_free(nb);

  Tree t;
  t.name = "root";
  // children[0] stays as it is made, with no children of its own, next to a branch that goes one
  // level deeper. An empty nested sequence thus travels beside a filled one.
  t.children.length(2);
  t.children[1].name = "leaf";
  t.children[1].children.length(1);
  t.children[1].children[0].name = "deep";
  Tree_var tb = d->tree(t);
  EXPECT_STREQ("deep", tb->children[1].children[0].name.in());
}

TEST_F(Corpus, UserExceptionsWithAndWithoutMembers) {
  EXPECT_THROW(d->fail(0), Empty);
  try {
    d->fail(-7);
    FAIL() << "no exception";
  } catch (const Failure& f) {
    EXPECT_EQ(-7, f.code);
    EXPECT_STREQ("failed", f.reason.in());
    ASSERT_EQ(1u, f.where.length());
    // The servant puts -code into y, so -7 arrives as 7. This checks the struct inside the
    // sequence and not only the simple members.
    EXPECT_EQ(7, f.where[0].y);
    // A generated exception names itself like every other.
    EXPECT_STREQ("Failure", f._name());
    EXPECT_STREQ("IDL:korvo.test/Everything/Failure:1.0", f._rep_id());
    std::ostringstream text;
    // Printed through the base class, the exception gives its scoped name, while _name() gives the
    // last part alone.
    text << static_cast<const CORBA::Exception&>(f);
    EXPECT_EQ("Everything::Failure", text.str());
  }
}

TEST_F(Corpus, AttributesOnewaysAndKeywords) {
  d->title("first");
  CORBA::String_var t = d->title();
  EXPECT_STREQ("first", t.in());
  // The count has been growing since the server started, so the test compares with a value read
  // now and not with a number of its own.
  const CORBA::Long before = d->counter();
  d->notify("told");
  d->notify("told twice");
  // The oneways are on the same connection, served in order before this call.
  t = d->title();
  EXPECT_STREQ("told twice", t.in());
  EXPECT_EQ(before + 2, d->counter());
  d->_cxx_delete(9);
  t = d->title();
  EXPECT_STREQ("deleted 9", t.in());
}

TEST_F(Corpus, InheritanceAndNarrowing) {
  // The walk goes from Object to Base, across to Other and on to Derived. Other can be reached
  // from a Base reference because the object behind it is a Derived; the static type of the proxy
  // does not decide.
  Base_var base = Base::_narrow(obj);
  ASSERT_FALSE(CORBA::is_nil(base.in()));
  EXPECT_EQ(-3, base->ping(-3));
  Other_var other = Other::_narrow(base);
  ASSERT_FALSE(CORBA::is_nil(other.in()));
  CORBA::String_var name = other->name();
  EXPECT_STREQ("derived", name.in());
  Derived_var again = Derived::_narrow(other);
  ASSERT_FALSE(CORBA::is_nil(again.in()));

  Base_var b;
  // A raw pointer for the inout argument: the call releases the duplicate given here and leaves
  // another reference in c, which the test has to release itself after use.
  Base_ptr c = Base::_duplicate(base.in());
  Base_var self = d->self(base, b, c);
  ASSERT_FALSE(CORBA::is_nil(self.in()));
  Derived_var selfDerived = Derived::_narrow(self);
  EXPECT_EQ(5, selfDerived->ping(5));
  EXPECT_FALSE(CORBA::is_nil(b.in()));
  EXPECT_EQ(6, c->ping(6));
  CORBA::release(c);

  CORBA::Object_var none = d->anyObject(CORBA::Object::_nil());
  EXPECT_TRUE(CORBA::is_nil(none.in()));
  CORBA::Object_var some = d->anyObject(obj);
  EXPECT_FALSE(CORBA::is_nil(some.in()));

  // A call on a nil reference ends in an exception in this process; there is no server to ask.
  EXPECT_THROW(Derived::_nil()->ping(1), CORBA::BAD_OPERATION);
}

}  // namespace

namespace {

using namespace Everything;

TEST(CorpusTypeCodes, EveryUserTypeHasItsTypeCode) {
  EXPECT_EQ(CORBA::tk_struct, _tc_Point->kind());
  EXPECT_STREQ("IDL:korvo.test/Everything/Point:1.0", _tc_Point->id());
  ASSERT_EQ(2u, _tc_Point->member_count());
  EXPECT_STREQ("y", _tc_Point->member_name(1));
  EXPECT_EQ(CORBA::tk_enum, _tc_Color->kind());
  EXPECT_EQ(3u, _tc_Color->member_count());
  EXPECT_EQ(CORBA::tk_union, _tc_Shape->kind());
  EXPECT_EQ(4u, _tc_Shape->member_count());  // labels 1, 2, 3 and the default
  // The index counts from zero, so 3 means the fourth member.
  EXPECT_EQ(3, _tc_Shape->default_index());
  EXPECT_EQ(CORBA::tk_alias, _tc_Longs->kind());
  // content_type() returns a reference that the caller has to release, hence the _var; the _tc_
  // constants are used without one.
  CORBA::TypeCode_var seq(_tc_Longs->content_type());
  EXPECT_EQ(CORBA::tk_sequence, seq->kind());
  EXPECT_EQ(CORBA::tk_except, _tc_Failure->kind());
  EXPECT_EQ(CORBA::tk_alias, _tc_Matrix->kind());
  EXPECT_EQ(CORBA::tk_alias, _tc_FewDoubles->kind());
  CORBA::TypeCode_var few(_tc_FewDoubles->content_type());
  EXPECT_EQ(4u, few->length());
  // Indexes count from zero here too: 12 is the thirteenth member of Record, the Point named
  // where.
  CORBA::TypeCode_var where(_tc_Record->member_type(12));
  EXPECT_TRUE(where->equal(_tc_Point));
}

TEST(CorpusTypeCodes, AnyOperatorsRoundTripThroughTheWire) {
  Record r = boundaryRecord(true);
  CORBA::Any a;
  a <<= r;
  MemBufferedStream s;
  // Writing the Any to a stream and reading it into another one forces the value through its
  // marshalled form, and b knows type and value only from what it read. Extracting from a directly
  // would not test that.
  a >>= s;
  CORBA::Any b;
  b <<= s;
  Record* back = nullptr;
  // The Any keeps ownership of what back points to, so there is no delete, and the pointer is good
  // only as long as b is left unchanged.
  ASSERT_TRUE(b >>= back);
  ASSERT_NE(nullptr, back);
  expectSameRecord(r, *back);
  Point* wrong = nullptr;
  // Asking for another type gives false and leaves the pointer as it was, null here, so the result
  // has to be tested before the pointer is used.
  EXPECT_FALSE(b >>= wrong);
  EXPECT_EQ(nullptr, wrong);

  CORBA::Any e;
  e <<= blue;
  Color c = red;
  ASSERT_TRUE(e >>= c);
  EXPECT_EQ(blue, c);

  Shape sh;
  sh.label("in an any");
  CORBA::Any u;
  u <<= sh;
  Shape* shBack = nullptr;
  ASSERT_TRUE(u >>= shBack);
  EXPECT_STREQ("in an any", shBack->label());

  Points where;
  where.length(1);
  where[0].x = 5;
  CORBA::Any x;
  x <<= Failure(-1, "why", where);
  Failure* f = nullptr;
  ASSERT_TRUE(x >>= f);
  EXPECT_EQ(-1, f->code);
  EXPECT_STREQ("why", f->reason.in());
  EXPECT_EQ(5, f->where[0].x);

  FewDoubles d;
  d.length(2);
  d[1] = 2.5;
  CORBA::Any q;
  q <<= d;
  FewDoubles* dBack = nullptr;
  ASSERT_TRUE(q >>= dBack);
  EXPECT_EQ(2.5, (*dBack)[1]);
}

// Typedef'd sequences on the runtime's templates are classes of their own:
// two typedefs of one element type have distinct Any operators, and one
// converts to the other.
TEST(CorpusTypeCodes, TypedefdSequencesHaveAnyOperatorsOfTheirOwn) {
  static_assert(!std::is_same<Longs, Typed::Counts>::value, "one class per typedef'd sequence");
  Longs l;
  l.length(3);
  // Written as a difference because 2147483648 does not fit an int, so its negation would not be
  // one either.
  l[0] = -2147483647 - 1;
  l[1] = 0;
  l[2] = 2147483647;
  CORBA::Any a;
  a <<= l;
  MemBufferedStream s;
  a >>= s;
  CORBA::Any b;
  b <<= s;
  Longs* back = nullptr;
  ASSERT_TRUE(b >>= back);
  ASSERT_EQ(3u, back->length());
  EXPECT_EQ(-2147483647 - 1, (*back)[0]);
  EXPECT_EQ(0, (*back)[1]);
  EXPECT_EQ(2147483647, (*back)[2]);

  const Typed::Counts counts = l;
  CORBA::Any c;
  // Insertion by pointer hands the object to the Any, which deletes it, so no delete follows.
  // Insertion by reference, as with l above, copies instead.
  c <<= new Typed::Counts(counts);
  // The Any keeps the type with its alias expanded: the same
  // sequence<long> under either name.
  Typed::Counts* cBack = nullptr;
  ASSERT_TRUE(c >>= cBack);
  Longs* asLongs = nullptr;
  EXPECT_TRUE(c >>= asLongs);
  EXPECT_EQ(2147483647, (*cBack)[2]);

  Points where;
  where.length(2);
  where[1].y = -7;
  CORBA::Any p;
  p <<= where;
  Points* pBack = nullptr;
  ASSERT_TRUE(p >>= pBack);
  ASSERT_EQ(2u, pBack->length());
  EXPECT_EQ(-7, (*pBack)[1].y);
  Longs* notLongs = nullptr;
  EXPECT_FALSE(p >>= notLongs);
}

// Arrays travel through their _forany holders: copied in, or adopted with
// nocopy; extracted as a view of the Any's own copy.
TEST(CorpusTypeCodes, ArraysGoInAndOutOfAnysThroughForany) {
  Matrix m;
  // The cells lie near the smallest Long: [1][2] holds 12 - 2147483648 + 5 = -2147483631. The
  // check further down computes the same expression anew, since m itself is altered after the
  // insertion.
  for (CORBA::ULong i = 0; i < 2; ++i)
    for (CORBA::ULong j = 0; j < 3; ++j) m[i][j] = static_cast<CORBA::Long>(i * 10 + j) - 2147483647 - 1 + 5;
  CORBA::Any a;
  a <<= Matrix_forany(m);
  m[1][2] = 0;  // copied: the Any keeps the value it was given
  MemBufferedStream s;
  a >>= s;
  CORBA::Any b;
  b <<= s;
  Matrix_forany back;
  ASSERT_TRUE(b >>= back);
  for (CORBA::ULong i = 0; i < 2; ++i)
    for (CORBA::ULong j = 0; j < 3; ++j) EXPECT_EQ(static_cast<CORBA::Long>(i * 10 + j) - 2147483647 - 1 + 5, back[i][j]);
  Names_forany wrong;
  EXPECT_FALSE(b >>= wrong);

  // The array passes to the Any through the 1 given to Names_forany below, and its strings with
  // it, since an element adopts the char* from string_dup. The test must free neither.
  Names_slice* names = Names_alloc();
  names[0] = CORBA::string_dup("");
  names[1] = CORBA::string_dup("second name");
  CORBA::Any n;
  n <<= Names_forany(names, 1);  // adopted: freed by the insertion
  Names_forany nBack;
  ASSERT_TRUE(n >>= nBack);
  EXPECT_STREQ("", nBack[0]);
  EXPECT_STREQ("second name", nBack[1]);
  Matrix_forany notMatrix;
  EXPECT_FALSE(n >>= notMatrix);
}

// An Any keeps one extracted value per type: extracting again hands out the
// same pointer, so repeated extraction takes no more memory, and the value
// goes at the next change.
TEST(CorpusTypeCodes, RepeatedExtractionHandsOutTheHeldValue) {
  Points many;
  many.length(1000);
  for (CORBA::ULong i = 0; i < many.length(); ++i) many[i].x = static_cast<CORBA::Long>(i);
  CORBA::Any a;
  a <<= many;
  Points* first = nullptr;
  ASSERT_TRUE(a >>= first);
  // Measured after the first extraction, so the one value that the Any holds is already counted
  // and the loop should add next to nothing.
  const std::size_t before = heapInUse();
  for (int i = 0; i < 1000; ++i) {
    Points* again = nullptr;
    ASSERT_TRUE(a >>= again);
    ASSERT_EQ(again, first);
  }
  // A thousand copies would take 8 MB; the sanitizer tree reports 0 here.
  EXPECT_LT(heapInUse(), before + 64 * 1024);
  EXPECT_EQ(999, (*first)[999].x);

  Matrix m{};
  CORBA::Any b;
  b <<= Matrix_forany(m);
  Matrix_forany x, y;
  ASSERT_TRUE(b >>= x);
  ASSERT_TRUE(b >>= y);
  // x and y are separate holders; the casts compare the addresses of the arrays, which are equal
  // when both view the same held value.
  EXPECT_EQ(static_cast<Matrix_slice*>(x), static_cast<Matrix_slice*>(y));
}

}  // namespace


namespace {

TEST(CorpusFamilies, ConstantsAndTheBoundsTheyGive) {
  EXPECT_EQ(-32768, Constants::kMinShort);
  EXPECT_EQ(0xffffu, Constants::kMaxUShort);
  EXPECT_EQ(0x7ffffff0, Constants::kMask);
  EXPECT_EQ(2147483648u, Constants::kBig);
  EXPECT_EQ(3, Constants::kArith);
  EXPECT_EQ(256, Constants::kShifts);
  EXPECT_EQ('\t', Constants::kTab);
  EXPECT_EQ('\377', Constants::kHigh);
  EXPECT_STREQ("say \"hi\"\n", Constants::kQuote);
  EXPECT_EQ(Constants::high, Constants::kLevel);
  Constants::Bounded b;
  EXPECT_EQ(2u, b.maximum());
  // One more than the maximum of 2 is refused by length() at once, just as with FewDoubles.
  EXPECT_THROW(b.length(3), CORBA::BAD_PARAM);
  static_assert(sizeof(Constants::Square) == 4 * sizeof(CORBA::Long), "2 by 2");
}

TEST(CorpusFamilies, UnionDiscriminatorsFollowTheMembers) {
  Unions::ByShort s;
  // kind() has to pick a discriminator that belongs to its own member. It cannot be -1, for that
  // is what triple() selects, as the check further down shows.
  s.kind(Unions::three);
  EXPECT_NE(-1, s._d());
  EXPECT_NE(0, s._d());
  Unions::Triple t = {1, 2, 3};
  s.triple(t);
  EXPECT_EQ(-1, s._d());
  EXPECT_EQ(3, s.triple()[2]);
  Unions::ByULong u;
  u.top(7);
  EXPECT_EQ(4294967295u, u._d());
  // _default() has to pick a discriminator that matches no label, so it must differ from the
  // 4294967295 that top() selects.
  u._default();
  EXPECT_NE(4294967295u, u._d());
  Unions::ByChar c;
  c.f(1.5f);
  EXPECT_EQ('x', c._d());
  Unions::ByEnum e;
  e.text("t");
  EXPECT_EQ(Unions::one, e._d());
  Unions::ByBoolean bb;
  bb.inner(e);
  EXPECT_EQ(1, bb._d());
  EXPECT_STREQ("t", bb.inner().text());
}

TEST(CorpusFamilies, KeywordsAndReopenedModulesMapToUsableNames) {
  _cxx_namespace::_cxx_struct s;
  s._cxx_int = 1;
  s._cxx_switch = _cxx_namespace::_cxx_protected;
  _cxx_namespace::_cxx_throw e(5);
  EXPECT_EQ(5, e._cxx_catch);
  // The _cxx_ prefix belongs to the C++ names only. The repository id keeps the plain spelling
  // namespace/virtual, and it is the id that other ORBs see.
  EXPECT_STREQ("IDL:namespace/virtual:1.0", namespace_virtual_IntfRepoID);
  Outer::Inner::Pairs pairs;
  pairs.length(1);
  pairs[0].b = Outer::Inner::kZero;
  EXPECT_TRUE(CORBA::is_nil(Outer::Later::_nil()));
  // Bottom answers yes for both Top and Right, while Left must say no for Right: the ids of a
  // type's own bases count, those of another branch do not.
  EXPECT_TRUE(Diamond::Bottom::_0KV_is_a("IDL:Diamond/Top:1.0"));
  EXPECT_TRUE(Diamond::Bottom::_0KV_is_a("IDL:Diamond/Right:1.0"));
  EXPECT_FALSE(Diamond::Left::_0KV_is_a("IDL:Diamond/Right:1.0"));
}

}  // namespace

namespace {

TEST_F(Corpus, AnysAndTypeCodesAcrossProcesses) {
  ASSERT_FALSE(mirrorIor.empty());
  korvoObject* core = korvo::stringToObject(mirrorIor.c_str());
  ASSERT_NE(nullptr, core);
  CORBA::Object_var mobj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  Typed::Mirror_var m = Typed::Mirror::_narrow(mobj);
  ASSERT_FALSE(CORBA::is_nil(m.in()));

  Everything::Point p;
  p.x = 11;
  p.y = -11;
  CORBA::Any a, c;
  // a carries a Point and c an enum, so the types alone tell where each value went: the result and
  // c must hold the Point afterwards, and b must hold green.
  a <<= p;
  c <<= Everything::green;
  CORBA::Any* b = nullptr;
  CORBA::Any_var r = m->echo(a, b, c);
  // The out pointer is raw and has no owner, so it goes into an Any_var right after the call,
  // before a failed ASSERT can leave the test.
  CORBA::Any_var bHeld(b);
  Everything::Point* back = nullptr;
  ASSERT_TRUE(r.inout() >>= back);
  EXPECT_EQ(-11, back->y);
  Everything::Color color = Everything::red;
  ASSERT_TRUE(bHeld.inout() >>= color);
  EXPECT_EQ(Everything::green, color);
  Everything::Point* inout = nullptr;
  ASSERT_TRUE(c >>= inout);
  EXPECT_EQ(11, inout->x);

  CORBA::TypeCode_ptr u = nullptr;
  // v must own its reference on the way in, because the call replaces it. What comes back in u and
  // v is taken into _vars below and released there.
  CORBA::TypeCode_ptr v = CORBA::TypeCode::_duplicate(Everything::_tc_Color);
  CORBA::TypeCode_var k = m->kind(Everything::_tc_Record, u, v);
  CORBA::TypeCode_var uHeld(u), vHeld(v);
  EXPECT_TRUE(k->equal(Everything::_tc_Record));
  EXPECT_TRUE(uHeld->equal(Everything::_tc_Color));
  EXPECT_TRUE(vHeld->equal(Everything::_tc_Record));

  Typed::Tagged t;
  t.tag = "tagged";
  t.value <<= CORBA::ULong(7);
  // Assigning a duplicate to the member hands it over, and t releases it in the end. Without
  // _duplicate the struct would release a reference that belongs to the constant.
  t.type = CORBA::TypeCode::_duplicate(Everything::_tc_Shape);
  Typed::Tagged_var tb = m->tagged(t);
  CORBA::ULong seven = 0;
  EXPECT_TRUE(tb->value >>= seven);
  EXPECT_EQ(7u, seven);
  EXPECT_TRUE(tb->type->equal(Everything::_tc_Shape));

  Typed::Anys anys;
  anys.length(2);
  anys[0] <<= CORBA::Double(2.5);
  anys[1] <<= Everything::blue;
  Typed::Anys_var ab = m->anys(anys);
  ASSERT_EQ(2u, ab->length());
  CORBA::Double d = 0;
  EXPECT_TRUE(ab[0] >>= d);
  EXPECT_EQ(2.5, d);

  Typed::TypeCodes tcs;
  tcs.length(1);
  tcs[0] = CORBA::TypeCode::_duplicate(Everything::_tc_Longs);
  Typed::TypeCodes_var tcb = m->typeCodes(tcs);
  ASSERT_EQ(1u, tcb->length());
  EXPECT_TRUE(tcb[0]->equal(Everything::_tc_Longs));

  Typed::Either e;
  CORBA::Any inner;
  inner <<= CORBA::Long(-5);
  e.value(inner);
  Typed::Either_var eb = m->either(e);
  CORBA::Long five = 0;
  EXPECT_TRUE(eb->value() >>= five);
  EXPECT_EQ(-5, five);

  CORBA::Any what;
  what <<= Everything::red;
  // The servant throws the Any together with the TypeCode that it asked this Any for, so the two
  // members must agree: the value red and the type _tc_Color.
  try {
    m->odd(what);
    FAIL() << "no exception";
  } catch (const Typed::Odd& odd) {
    Everything::Color oc = Everything::blue;
    EXPECT_TRUE(odd.what >>= oc);
    EXPECT_EQ(Everything::red, oc);
    EXPECT_TRUE(odd.type->equal(Everything::_tc_Color));
  }
}

TEST_F(Corpus, OperationsNamedAsTheSkeletonsOwnNames) {
  Capture::Names_var n = narrowed<Capture::Names>(namesIor);
  ASSERT_FALSE(CORBA::is_nil(n.in()));
  // 34 and not 43 shows that the arguments arrive in order. The calls below return values by other
  // rules, the negated argument and 42, so an operation confused with another would give a
  // different number.
  EXPECT_EQ(34, n->op(3, 4));
  EXPECT_EQ(-5, n->s(5));
  EXPECT_EQ(42, n->response_expected());
  CORBA::Long giop = 0;
  EXPECT_EQ(9, n->dispatch(7, giop));
  EXPECT_EQ(8, giop);
  n->giop(11);
  EXPECT_EQ(11, n->giop());
  Capture::korvo::invoke r;
  r.giop = 1;
  EXPECT_EQ(1 + Capture::CORBA::ULong, n->is_proxy(r));
}

TEST(CorpusShapes, ArrayTypedefsOfOneShapeAreDistinct) {
  static_assert(!std::is_same<Shapes::Row_forany, Shapes::Triple_forany>::value, "a _forany per typedef");
  Shapes::Triple t = {1, 2, 3};
  CORBA::Any a;
  a <<= Shapes::Triple_forany(t);
  Shapes::Triple_forany asTriple;
  ASSERT_TRUE(a >>= asTriple);
  EXPECT_EQ(3, asTriple[2]);
  // An array of a typedef'd array copies every element.
  Shapes::Grid g = {{1, 2, 3}, {4, 5, 6}};
  Shapes::Grid_var copy = Shapes::Grid_dup(g);
  EXPECT_EQ(6, copy[1][2]);
  // An enum declared in a union's switch is a type of the union's scope.
  Shapes::Cell cell;
  cell._d(Shapes::middle);
  EXPECT_EQ(Shapes::middle, cell._d());
}

TEST_F(Corpus, ArraysAndSequencesOfArraysAcrossProcesses) {
  Shapes::Later_var l = narrowed<Shapes::Later>(laterIor);
  ASSERT_FALSE(CORBA::is_nil(l.in()));

  Shapes::Rows a, c;
  a.length(2);
  // Cell [i][j] holds i * 3 + j, so a[1][2] is 5 and a[1][1] is 4, the two values looked up after
  // the call. c goes out with one row and comes back with the two of a, while its old row with the
  // -9 is then in b.
  for (CORBA::ULong i = 0; i < 2; ++i)
    for (CORBA::ULong j = 0; j < 3; ++j) a[i][j] = static_cast<CORBA::Long>(i * 3 + j);
  c.length(1);
  c[0][2] = -9;
  Shapes::Rows_var b;
  Shapes::Rows_var r = l->rows(a, b.out(), c);
  ASSERT_EQ(2u, r->length());
  EXPECT_EQ(5, r[1][2]);
  ASSERT_EQ(1u, b->length());
  EXPECT_EQ(-9, b[0][2]);
  ASSERT_EQ(2u, c.length());
  EXPECT_EQ(4, c[1][1]);

  Shapes::Grid ga = {{1, 2, 3}, {4, 5, 6}}, gb, gc = {{0, 0, 0}, {0, 0, 7}};
  // The servant doubles a into b and adds 1 to c: the last cells 6 and 7 give 12 in gb and 8 in
  // gc, while the result keeps the 6.
  Shapes::Grid_var gr = l->grid(ga, gb, gc);
  EXPECT_EQ(6, gr[1][2]);
  EXPECT_EQ(12, gb[1][2]);
  EXPECT_EQ(8, gc[1][2]);

  Shapes::Grids grids;
  grids.length(1);
  grids[0][1][0] = 17;
  Shapes::Grids_var gs = l->grids(grids);
  ASSERT_EQ(1u, gs->length());
  EXPECT_EQ(17, gs[0][1][0]);

  // The struct mixes arrays, a sequence of arrays and an array of strings. One marked cell per
  // member, with a value of its own, is enough to find an element that ended up in another place.
  Shapes::Board board;
  board.cells[1][2] = 3;
  board.rows[1][0] = 4;
  board.grid[0][1] = 5;
  board.more.length(1);
  board.more[0][2] = 6;
  board.labels[1][1] = "corner";
  Shapes::Board_var bb;
  Shapes::Board_var br = l->board(board, bb.out());
  // The loop runs over the result and the out value, since the servant makes them as two separate
  // copies.
  for (const Shapes::Board* x : {&br.in(), &bb.in()}) {
    EXPECT_EQ(3, x->cells[1][2]);
    EXPECT_EQ(4, x->rows[1][0]);
    EXPECT_EQ(5, x->grid[0][1]);
    ASSERT_EQ(1u, x->more.length());
    EXPECT_EQ(6, x->more[0][2]);
    EXPECT_STREQ("corner", x->labels[1][1].in());
  }

  Shapes::Cell cell;
  Shapes::Grid cg = {{0, 0, 0}, {0, 9, 0}};
  // Setting g selects the discriminator right; both copies must bring it back together with the
  // array.
  cell.g(cg);
  Shapes::Cell_var cb;
  Shapes::Cell_var cr = l->cell(cell, cb.out());
  EXPECT_EQ(Shapes::right, cr->_d());
  EXPECT_EQ(9, cr->g()[1][1]);
  EXPECT_EQ(Shapes::right, cb->_d());
  EXPECT_EQ(Shapes::middle, l->side(Shapes::left));

  Shapes::Refs refs;
  refs.later = Shapes::Later::_duplicate(l.in());
  refs.many.length(1);
  refs.many[0] = Shapes::Later::_duplicate(l.in());
  Shapes::RefChoice_var choice;
  Shapes::Refs_var rr = l->refs(refs, choice.out());
  EXPECT_FALSE(CORBA::is_nil(rr->later.in()));
  // nowhere was not set before the call; an unset reference member is nil and has to arrive as
  // nil.
  EXPECT_TRUE(CORBA::is_nil(rr->nowhere.in()));
  ASSERT_EQ(1u, rr->many.length());
  // A call through the returned reference shows that it still leads to a working servant, which a
  // check for nil could not tell.
  EXPECT_EQ(Shapes::middle, rr->later->side(Shapes::left));
  EXPECT_TRUE(choice->_d());
  EXPECT_FALSE(CORBA::is_nil(choice->l()));

  Shapes::NameTables tables;
  tables.length(1);
  tables[0][1][0] = "south-west";
  Shapes::NameTables_var tr = l->names(tables);
  ASSERT_EQ(1u, tr->length());
  EXPECT_STREQ("south-west", tr[0][1][0].in());
}

TEST_F(Corpus, ObjectTypeCodeAndAnyInEveryModeAcrossProcesses) {
  Objects::Modes_var m = narrowed<Objects::Modes>(modesIor);
  ASSERT_FALSE(CORBA::is_nil(m.in()));

  CORBA::Object_var b;
  CORBA::Object_var c;
  // a is set and c is nil, so b must come back nil and c set. The ref call below turns this round,
  // with nil in a and a reference in c, so a reference left in its old place shows in one call or
  // the other.
  CORBA::Object_var r = m->obj(m.in(), b.out(), c.inout());
  EXPECT_FALSE(CORBA::is_nil(r.in()));
  EXPECT_TRUE(CORBA::is_nil(b.in()));
  EXPECT_FALSE(CORBA::is_nil(c.in()));
  Objects::Ref_var rb;
  Objects::Ref_var rc = CORBA::Object::_duplicate(m.in());
  Objects::Ref_var rr = m->ref(CORBA::Object::_nil(), rb.out(), rc.inout());
  EXPECT_TRUE(CORBA::is_nil(rr.in()));
  EXPECT_FALSE(CORBA::is_nil(rb.in()));
  EXPECT_TRUE(CORBA::is_nil(rc.in()));

  CORBA::TypeCode_ptr kb = nullptr;
  CORBA::TypeCode_ptr kc = CORBA::TypeCode::_duplicate(Shapes::_tc_Row);
  CORBA::TypeCode_var kr = m->kind(Shapes::_tc_Rows, kb, kc);
  CORBA::TypeCode_var kbHeld(kb), kcHeld(kc);
  EXPECT_TRUE(kr->equal(Shapes::_tc_Rows));
  EXPECT_TRUE(kbHeld->equal(Shapes::_tc_Row));
  EXPECT_TRUE(kcHeld->equal(Shapes::_tc_Rows));

  CORBA::Any va, vc;
  va <<= CORBA::Long(3);
  vc <<= CORBA::Double(0.5);
  CORBA::Any* vb = nullptr;
  CORBA::Any_var vr = m->value(va, vb, vc);
  CORBA::Any_var vbHeld(vb);
  CORBA::Long three = 0;
  CORBA::Double half = 0;
  EXPECT_TRUE(vr.inout() >>= three);
  EXPECT_EQ(3, three);
  EXPECT_TRUE(vbHeld.inout() >>= half);
  EXPECT_EQ(0.5, half);
  // Reset, so that the 3 of the first extraction cannot pass for the result of the second.
  three = 0;
  EXPECT_TRUE(vc >>= three);
  EXPECT_EQ(3, three);
}

// ---------------------------------------------------------------- 64-bit integers and long double

constexpr CORBA::LongLong kLowest = std::numeric_limits<CORBA::LongLong>::min();
constexpr CORBA::LongLong kHighest = std::numeric_limits<CORBA::LongLong>::max();
constexpr CORBA::ULongLong kTop = std::numeric_limits<CORBA::ULongLong>::max();

TEST(WideConstants, EvaluatedInSixtyFourBits) {
  static_assert(std::is_same<const CORBA::LongLong, decltype(Wide::LowestId)>::value, "long long constant");
  static_assert(std::is_same<const CORBA::ULongLong, decltype(Wide::HexStamp)>::value, "unsigned long long constant");
  static_assert(std::is_same<const CORBA::LongDouble, decltype(Wide::Third)>::value, "long double constant");
  // Signed constants are cast to unsigned, which keeps their 64 bits, so one table can compare
  // them all: LowestId becomes 2^63, and the -1 of Shifted becomes all ones. 3037000499 is the
  // largest integer whose square fits a signed 64-bit number.
  const struct {
    const char* name;
    CORBA::ULongLong got, want;
  } cases[] = {
      {"LowestId", static_cast<CORBA::ULongLong>(Wide::LowestId), static_cast<CORBA::ULongLong>(kLowest)},
      {"HighestId", static_cast<CORBA::ULongLong>(Wide::HighestId), static_cast<CORBA::ULongLong>(kHighest)},
      {"HighestStamp", Wide::HighestStamp, kTop},
      {"HexStamp", Wide::HexStamp, kTop},
      {"Complement", Wide::Complement, kTop - 0x10},
      {"TopBit", Wide::TopBit, 1ull << 63},
      {"NegatedTop", static_cast<CORBA::ULongLong>(Wide::NegatedTop), static_cast<CORBA::ULongLong>(kLowest)},
      {"Square", static_cast<CORBA::ULongLong>(Wide::Square), 3037000499ull * 3037000499ull},
      {"Half", Wide::Half, 1ull << 63},
      {"Masked", Wide::Masked, 0xff01ull},
      {"Shifted", static_cast<CORBA::ULongLong>(Wide::Shifted), static_cast<CORBA::ULongLong>(-1ll)},
      {"MaxTime", TimeService::MaxTime, kTop},
      {"TicksPerSecond", TimeService::TicksPerSecond, 10000000ull},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
  // 1.0L makes the division run in long double. With 1.0 the quotient would be rounded to double
  // first and could differ from the constant where long double is wider.
  EXPECT_EQ(1.0L / 3, Wide::Third);
  EXPECT_EQ(7.0L, Wide::Whole);
}

TEST(WideTypeCodes, KindsOfTheNewBasicTypes) {
  const struct {
    CORBA::TypeCode_ptr tc;
    CORBA::TCKind kind;
  } cases[] = {
      {Wide::_tc_Id, CORBA::tk_alias},
      {Wide::_tc_Span, CORBA::tk_struct},
      {Wide::_tc_ByStamp, CORBA::tk_union},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind, c.tc->kind());
  // The calls in this table return references that the test has to release, unlike the constants
  // beside them; the loop takes each one into a _var for that.
  const struct {
    CORBA::TypeCode_ptr got;  // owned by the case
    CORBA::TypeCode_ptr want;
  } parts[] = {
      {Wide::_tc_Id->content_type(), CORBA::_tc_longlong},
      {Wide::_tc_Stamp->content_type(), CORBA::_tc_ulonglong},
      {Wide::_tc_Real->content_type(), CORBA::_tc_longdouble},
      {TimeBase::_tc_TimeT->content_type(), CORBA::_tc_ulonglong},
      {Wide::_tc_ByStamp->discriminator_type(), CORBA::_tc_ulonglong},
  };
  for (const auto& p : parts) {
    CORBA::TypeCode_var held(p.got);
    EXPECT_TRUE(held->equal(p.want));
  }
  // The labels keep all 64 bits: the largest unsigned long long, the smallest long long.
  CORBA::Any_var top = Wide::_tc_ByStamp->member_label(0);
  // A label of 2^64 - 1 would come back changed if it went through a signed or a narrower type
  // that cannot hold it, and so would the smallest long long below.
  CORBA::ULongLong topLabel = 0;
  ASSERT_TRUE(top.inout() >>= topLabel);
  EXPECT_EQ(kTop, topLabel);
  CORBA::Any_var lowest = Wide::_tc_ById->member_label(0);
  CORBA::LongLong lowestLabel = 0;
  ASSERT_TRUE(lowest.inout() >>= lowestLabel);
  EXPECT_EQ(kLowest, lowestLabel);
}

Wide::Span span(CORBA::Octet tag, CORBA::LongLong lo, CORBA::ULongLong hi, CORBA::LongDouble mid) {
  Wide::Span s;
  s.tag = tag;
  s.lo = lo;
  s.hi = hi;
  s.mid = mid;
  return s;
}

void expectSpan(const Wide::Span& want, const Wide::Span& got, const char* where) {
  EXPECT_EQ(want.tag, got.tag) << where;
  EXPECT_EQ(want.lo, got.lo) << where;
  EXPECT_EQ(want.hi, got.hi) << where;
  EXPECT_EQ(want.mid, got.mid) << where;
}

TEST_F(Corpus, WideValuesInEveryModeAcrossProcesses) {
  Wide::Echo_var e = narrowed<Wide::Echo>(wideIor);
  ASSERT_FALSE(CORBA::is_nil(e.in()));

  const CORBA::LongLong lls[] = {kLowest, -1, 0, 1, kHighest};
  for (CORBA::LongLong v : lls) {
    // ~v differs from v whatever v is, so b, which must receive the old c, cannot be mixed up with
    // c, which must receive v. For v = 0 the expected b is -1.
    CORBA::LongLong b = 0, c = ~v;
    EXPECT_EQ(v, e->ll(v, b, c));
    EXPECT_EQ(~v, b);
    EXPECT_EQ(v, c);
    e->last(v);
    EXPECT_EQ(v, e->last());
  }
  const CORBA::ULongLong ulls[] = {0, 1, 1ull << 63, kTop - 1, kTop};
  for (CORBA::ULongLong v : ulls) {
    // kTop is odd, so kTop - v is never equal to v, and the old and the new c can be told apart. v
    // = 1 expects kTop - 1 in b.
    Wide::Stamp b = 0, c = kTop - v;
    EXPECT_EQ(v, e->ull(v, b, c));
    EXPECT_EQ(kTop - v, b);
    EXPECT_EQ(v, c);
  }
  EXPECT_EQ(kTop, e->highest());
  // The list holds zero, a value without an exact binary form, both ends of the range, the
  // smallest normal and the smallest subnormal number. The checks are for exact equality, so a
  // detour through double would show where long double is wider.
  const CORBA::LongDouble lds[] = {0.0L, -1.5L, 1.0L / 3, LDBL_MAX, -LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN};
  for (CORBA::LongDouble v : lds) {
    // The check computes v / 2 again, so both sides are rounded alike; half of LDBL_TRUE_MIN, for
    // instance, becomes 0 in the usual rounding mode.
    CORBA::LongDouble b = 0, c = v / 2;
    EXPECT_EQ(v, e->ld(v, b, c));
    EXPECT_EQ(v / 2, b);
    EXPECT_EQ(v, c);
  }

  // a and cIn differ in all four members. c is a copy of cIn because the call overwrites it, and
  // the check on b needs the value that was sent.
  const Wide::Span a = span(1, kLowest, kTop, 1.0L / 3), cIn = span(2, kHighest, 0, -LDBL_MAX);
  Wide::Span b, c = cIn;
  expectSpan(a, e->span(a, b, c), "span result");
  expectSpan(cIn, b, "span out");
  expectSpan(a, c, "span inout");

  Wide::Spans sa, sc;
  sa.length(3);
  // The elements step away from the ends of the range, lo = kLowest + i and hi = kTop - i, so a
  // repeated or swapped element shows.
  for (CORBA::ULong i = 0; i < 3; ++i) sa[i] = span(static_cast<CORBA::Octet>(i), kLowest + i, kTop - i, i / 7.0L);
  sc.length(1);
  sc[0] = cIn;
  Wide::Spans_var sb;
  Wide::Spans_var sr = e->spans(sa, sb.out(), sc);
  ASSERT_EQ(3u, sr->length());
  ASSERT_EQ(1u, sb->length());
  ASSERT_EQ(3u, sc.length());
  for (CORBA::ULong i = 0; i < 3; ++i) {
    expectSpan(sa[i], sr[i], "spans result");
    expectSpan(sa[i], sc[i], "spans inout");
  }
  expectSpan(cIn, sb[0], "spans out");

  Wide::Ids ia, ic;
  ia.length(5);
  for (CORBA::ULong i = 0; i < 5; ++i) ia[i] = lls[i];
  ic.length(1);
  ic[0] = 42;
  Wide::Ids_var ib;
  Wide::Ids_var ir = e->ids(ia, ib.out(), ic);
  ASSERT_EQ(5u, ir->length());
  ASSERT_EQ(5u, ic.length());
  for (CORBA::ULong i = 0; i < 5; ++i) {
    EXPECT_EQ(lls[i], ir[i]);
    EXPECT_EQ(lls[i], ic[i]);
  }
  ASSERT_EQ(1u, ib->length());
  EXPECT_EQ(42, ib[0]);

  Wide::Stamps ua, uc;
  ua.length(5);
  for (CORBA::ULong i = 0; i < 5; ++i) ua[i] = ulls[i];
  uc.length(2);
  uc[0] = kTop;
  uc[1] = 7;
  Wide::FewStamps_var ub;
  // The out value is of another sequence type, FewStamps, than the argument. The servant copies
  // the two elements of uc into it one by one, so their order is checked below as well.
  Wide::Stamps_var ur = e->stamps(ua, ub.out(), uc);
  ASSERT_EQ(5u, ur->length());
  for (CORBA::ULong i = 0; i < 5; ++i) EXPECT_EQ(ulls[i], ur[i]);
  ASSERT_EQ(2u, ub->length());
  EXPECT_EQ(kTop, ub[0]);
  EXPECT_EQ(7u, ub[1]);

  Wide::Reals ra, rc;
  ra.length(7);
  for (CORBA::ULong i = 0; i < 7; ++i) ra[i] = lds[i];
  Wide::Reals_var rb;
  Wide::Reals_var rr = e->reals(ra, rb.out(), rc);
  ASSERT_EQ(7u, rr->length());
  ASSERT_EQ(7u, rc.length());
  for (CORBA::ULong i = 0; i < 7; ++i) {
    EXPECT_EQ(lds[i], rr[i]);
    EXPECT_EQ(lds[i], rc[i]);
  }
  // rc went out empty and b receives the old c, so the out sequence must exist and have no
  // elements.
  EXPECT_EQ(0u, rb->length());

  Wide::IdPair pa = {kLowest, kHighest}, pb = {0, 0}, pc = {5, 6};
  Wide::IdPair_var pr = e->pair(pa, pb, pc);
  EXPECT_EQ(kLowest, pr[0]);
  EXPECT_EQ(kHighest, pr[1]);
  EXPECT_EQ(5, pb[0]);
  EXPECT_EQ(kLowest, pc[0]);
  Wide::RealGrid ga = {{1.0L / 3, LDBL_MAX}, {LDBL_TRUE_MIN, -0.25L}}, gb = {}, gc = {{1, 2}, {3, 4}};
  Wide::RealGrid_var gr = e->grid(ga, gb, gc);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(ga[i][j], gr[i][j]);
      EXPECT_EQ(ga[i][j], gc[i][j]);
      // gc started as {{1, 2}, {3, 4}}, which is 1 + 2 * i + j, and the old c is what b receives.
      EXPECT_EQ(1 + 2 * i + j, gb[i][j]);
    }
  }
}

TEST_F(Corpus, WideUnionsExceptionsAndAnysAcrossProcesses) {
  Wide::Echo_var e = narrowed<Wide::Echo>(wideIor);
  ASSERT_FALSE(CORBA::is_nil(e.in()));

  Wide::ByStamp ua, ub, uc;
  ua.top(LDBL_MAX);
  EXPECT_EQ(kTop, ua._d());
  uc.other(9);
  // other(9) leaves a discriminator of the union's own choice; this line replaces it by one beyond
  // the signed range, since 12345678901234567890 is larger than 2^63 - 1. It must come back as it
  // is and not as some other value of the same branch.
  uc._d(12345678901234567890ull);
  Wide::ByStamp ur = e->byStamp(ua, ub, uc);
  EXPECT_EQ(kTop, ur._d());
  EXPECT_EQ(LDBL_MAX, ur.top());
  EXPECT_EQ(12345678901234567890ull, ub._d());
  EXPECT_EQ(9, ub.other());
  EXPECT_EQ(LDBL_MAX, uc.top());
  Wide::ByStamp zero;
  zero.zero(kLowest);
  Wide::ByStamp zb, zc;
  zc.zero(1);
  Wide::ByStamp zr = e->byStamp(zero, zb, zc);
  EXPECT_EQ(0u, zr._d());
  EXPECT_EQ(kLowest, zr.zero());

  Wide::ById ia, ic;
  ia.lowest(span(3, kLowest, kTop, 0.5L));
  EXPECT_EQ(kLowest, ia._d());
  // highest holds a string and lowest a struct, so in this call ic changes the type of its content
  // along with the discriminator.
  ic.highest("top");
  Wide::ById_var ib;
  Wide::ById_var ir = e->byId(ia, ib.out(), ic);
  EXPECT_EQ(kLowest, ir->_d());
  expectSpan(ia.lowest(), ir->lowest(), "union result");
  EXPECT_EQ(kHighest, ib->_d());
  EXPECT_STREQ("top", ib->highest());
  expectSpan(ia.lowest(), ic.lowest(), "union inout");

  try {
    e->check(kTop);
    ADD_FAILURE() << "no exception";
  } catch (const Wide::Overflow& x) {
    // The servant sends limit - 1 cast to signed: 2^64 - 2 has the bit pattern of -2.
    EXPECT_EQ(-2, x.at);
    EXPECT_EQ(kTop, x.limit);
    EXPECT_EQ(0.5L, x.by);
  }

  // Anys of the new types through an operation that echoes any.
  Objects::Modes_var m = narrowed<Objects::Modes>(modesIor);
  ASSERT_FALSE(CORBA::is_nil(m.in()));
  CORBA::Any va, vc;
  va <<= span(4, kLowest, kTop, 1.0L / 3);
  vc <<= CORBA::ULongLong(kTop);
  // This pointer serves several calls, and the out value of each is an Any that the caller owns.
  // The first goes into vbHeld; the later ones are deleted by hand right after their calls, before
  // the pointer is used again.
  CORBA::Any* vb = nullptr;
  CORBA::Any_var vr = m->value(va, vb, vc);
  CORBA::Any_var vbHeld(vb);
  Wide::Span* got = nullptr;
  ASSERT_TRUE(vr.in() >>= got);
  expectSpan(span(4, kLowest, kTop, 1.0L / 3), *got, "any of a struct");
  CORBA::ULongLong top = 0;
  ASSERT_TRUE(vbHeld.inout() >>= top);
  EXPECT_EQ(kTop, top);
  Wide::Ids ids;
  ids.length(2);
  ids[0] = kLowest;
  ids[1] = kHighest;
  CORBA::Any vi;
  vi <<= ids;
  CORBA::Any_var vir = m->value(vi, vb, vc);
  delete vb;
  Wide::Ids* gotIds = nullptr;
  ASSERT_TRUE(vir.in() >>= gotIds);
  ASSERT_EQ(2u, gotIds->length());
  EXPECT_EQ(kLowest, (*gotIds)[0]);
  EXPECT_EQ(kHighest, (*gotIds)[1]);
  CORBA::LongDouble third = 0;
  CORBA::Any vd;
  vd <<= CORBA::LongDouble(1.0L / 3);
  CORBA::Any_var vdr = m->value(vd, vb, vc);
  delete vb;
  ASSERT_TRUE(vdr.inout() >>= third);
  EXPECT_EQ(1.0L / 3, third);
}

// ---------------------------------------------------------------- fixed<digits, scale>

TEST(DecimalTypeCodes, DigitsAndScale) {
  // Rates is an alias of a sequence, so the element type is two steps away: this one leads to the
  // sequence, the one in the table to its fixed with 5 digits and scale 2.
  CORBA::TypeCode_var rates(Money::_tc_Rates->content_type());
  const struct {
    CORBA::TypeCode_ptr tc;
    CORBA::UShort digits;
    CORBA::Short scale;
  } cases[] = {
      {Money::_tc_Amount->content_type(), 9, 2},
      {rates->content_type(), 5, 2},
      {Money::_tc_Entry->member_type(1), 31, 31},
      {Money::_tc_Entry->member_type(2), 1, 0},
      {Money::_tc_Entry->member_type(3), 31, 0},
  };
  for (const auto& c : cases) {
    CORBA::TypeCode_var held(c.tc);
    EXPECT_EQ(CORBA::tk_fixed, held->kind());
    EXPECT_EQ(c.digits, held->fixed_digits());
    EXPECT_EQ(c.scale, held->fixed_scale());
  }
}

// The compiler's fixed-point constants equal the runtime's results of the
// same expressions, digits and scale included.
TEST(DecimalConstants, EqualTheRuntimesArithmetic) {
  const CORBA::Fixed rate("1.25");
  // Digits and scale follow from the operation: 1.25 * 2.00 keeps 2 + 2 places and prints 2.5000,
  // while 1000000.00 / 8 prints 125000 without a fraction. 1 / 3 has no end and is cut off at the
  // digits a Fixed can hold.
  const struct {
    const CORBA::Fixed& constant;
    CORBA::Fixed computed;
    const char* text;
  } cases[] = {
      {Money::kRate, rate, "1.25"},
      {Money::kSum, rate + CORBA::Fixed("0.005"), "1.255"},
      {Money::kProduct, rate * CORBA::Fixed("2.00"), "2.5000"},
      {Money::kThird, CORBA::Fixed(1) / CORBA::Fixed(3), "0.3333333333333333333333333333333"},
      {Money::kNegated, -(rate - CORBA::Fixed(3)), "1.75"},
      {Money::kWide, CORBA::Fixed("9999999999999999999999999999999") * CORBA::Fixed("0.1"),
       "999999999999999999999999999999.9"},
      {Money::kFee, CORBA::Fixed("1.50"), "1.50"},
      {Money::Till::kLimit, CORBA::Fixed("1000000.00") / CORBA::Fixed(8), "125000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CORBA::String_var text = c.constant.to_string();
    EXPECT_STREQ(c.text, text.in());
    // Equality of Fixed looks at the value alone, so 2.5 and 2.5000 would pass here; digits and
    // scale are therefore compared separately.
    EXPECT_TRUE(c.computed == c.constant);
    EXPECT_EQ(c.computed.fixed_digits(), c.constant.fixed_digits());
    EXPECT_EQ(c.computed.fixed_scale(), c.constant.fixed_scale());
  }
}

// Equal in value: a value read off the wire has its type's scale ("42.50").
void expectFixed(const char* want, const CORBA::Fixed& got, const char* where) {
  CORBA::String_var text = got.to_string();
  EXPECT_TRUE(CORBA::Fixed(want) == got) << where << ": " << want << " sent, " << text.in() << " back";
}

TEST_F(Corpus, DecimalValuesInEveryModeAcrossProcesses) {
  Money::Till_var t = narrowed<Money::Till>(tillIor);
  ASSERT_FALSE(CORBA::is_nil(t.in()));

  const char* const amounts[] = {"0", "-9999999.99", "9999999.99", "0.01", "-0.5", "1234567"};
  for (const char* v : amounts) {
    // c gets its 42.5 anew in each round, because the call replaces it with v.
    Money::Amount a(v), b, c("42.5");
    expectFixed(v, t->amount(a, b, c), "amount result");
    expectFixed("42.5", b, "amount out");
    expectFixed(v, c, "amount inout");
    t->total(a);
    expectFixed(v, t->total(), "attribute");
  }
  // A value read off the wire has its type's scale; digits after the
  // point beyond the scale are dropped on the way.
  Money::Amount b, c;
  // The type has two places after the point, so 42.5 comes back as 42.50 and 1.239, below, as
  // 1.23: cut off, not rounded.
  CORBA::String_var shown = t->amount(Money::Amount("42.5"), b, c).to_string();
  EXPECT_STREQ("42.50", shown.in());
  expectFixed("1.23", t->amount(Money::Amount("1.239"), b, c), "scale");
  // An integer part that the type cannot hold is refused before it is sent.
  EXPECT_THROW(t->amount(Money::Amount("12345678"), b, c), CORBA::DATA_CONVERSION);

  Money::Entry ea, eb, ec;
  ea.amount = "-1.25";
  ea.tiny = "-0.9999999999999999999999999999999";
  ea.digit = 9;
  ea.huge = "9999999999999999999999999999999";
  // digit is the member set in ec, and the servant moves the old ec to eb, so the 3 is what
  // identifies eb after the call.
  ec.digit = 3;
  Money::Entry er = t->entry(ea, eb, ec);
  expectFixed("-1.25", er.amount, "entry amount");
  expectFixed("-0.9999999999999999999999999999999", er.tiny, "entry tiny");
  expectFixed("9", er.digit, "entry digit");
  expectFixed("9999999999999999999999999999999", er.huge, "entry huge");
  expectFixed("3", eb.digit, "entry out");
  expectFixed("-1.25", ec.amount, "entry inout");

  Money::Entries sa, sc;
  sa.length(2);
  sa[0] = ea;
  sa[1].amount = "7.07";
  Money::Entries_var sb;
  Money::Entries_var sr = t->entries(sa, sb.out(), sc);
  ASSERT_EQ(2u, sr->length());
  expectFixed("9999999999999999999999999999999", sr[0].huge, "entries result");
  expectFixed("7.07", sr[1].amount, "entries result");
  EXPECT_EQ(0u, sb->length());
  ASSERT_EQ(2u, sc.length());

  Money::Rates ra, rc;
  ra.length(3);
  ra[0] = "999.99";
  ra[1] = "-0.01";
  ra[2] = 0;
  rc.length(1);
  rc[0] = "1.5";
  Money::Rates_var rb;
  Money::Rates_var rr = t->rates(ra, rb.out(), rc);
  ASSERT_EQ(3u, rr->length());
  expectFixed("999.99", rr[0], "rates result");
  expectFixed("-0.01", rr[1], "rates result");
  expectFixed("0", rr[2], "rates result");
  ASSERT_EQ(1u, rb->length());
  expectFixed("1.5", rb[0], "rates out");

  Money::Ledger la = {"1", "-2.5", "3.25"}, lb, lc = {"4", "5", "6"};
  // lb receives lc as it was sent, so lb[1] is 5, and lc becomes la, so lc[2] is 3.25.
  Money::Ledger_var lr = t->ledger(la, lb, lc);
  expectFixed("-2.5", lr[1], "ledger result");
  expectFixed("5", lb[1], "ledger out");
  expectFixed("3.25", lc[2], "ledger inout");

  Money::Pick pa, pb, pc;
  pa.a("100.01");
  // pa and pc hold different members, so pb must come back with b selected although the argument
  // went out with a.
  pc.b("-123.4");
  Money::Pick pr = t->pick(pa, pb, pc);
  EXPECT_EQ(1, pr._d());
  expectFixed("100.01", pr.a(), "union result");
  expectFixed("-123.4", pb.b(), "union out");

  // spend() throws the difference to the stored total, 12.5 - 10 = 2.5. The loop above left
  // another total behind, so it has to be set here first.
  t->total("10");
  try {
    t->spend("12.5");
    ADD_FAILURE() << "no exception";
  } catch (const Money::Refused& x) {
    expectFixed("2.5", x.over, "exception member");
  }

  // An Any of a fixed travels with its TypeCode's digits and scale.
  Objects::Modes_var m = narrowed<Objects::Modes>(modesIor);
  ASSERT_FALSE(CORBA::is_nil(m.in()));
  CORBA::Any va, vc;
  // A Fixed does not say which IDL type it stands for, so digits and scale are given at insertion,
  // and the same pair again at extraction.
  va <<= CORBA::Any::from_fixed(CORBA::Fixed("-31.41"), 9, 2);
  CORBA::Any* vb = nullptr;
  CORBA::Any_var vr = m->value(va, vb, vc);
  CORBA::Any_var vbHeld(vb);
  CORBA::Fixed got;
  ASSERT_TRUE(vr.in() >>= CORBA::Any::to_fixed(got, 9, 2));
  expectFixed("-31.41", got, "any of a fixed");
}

// ---- wide characters

using korvotest::wideTexts;

// Sets the highest GIOP version the client speaks for the scope.
struct giopAtMost {
  explicit giopAtMost(CORBA::Octet minor) { korvoORB::giopMaxMinor = minor; }
  // Sets 0, which means GIOP 1.0 at most, and not the value found on entry. Scopes of this type
  // therefore do not stack: when an inner one ends, the limit of the outer one is gone too.
  ~giopAtMost() { korvoORB::giopMaxMinor = 0; }
};

Glyphs::Entry glyphEntry(const std::wstring& name, bool high) {
  Glyphs::Entry e;
  e.initial = high ? L'\uffee' : L'\u00e9';
  e.id = high ? std::numeric_limits<CORBA::LongLong>::max() : std::numeric_limits<CORBA::LongLong>::min();
  e.name = name.c_str();
  e.stamp = high ? std::numeric_limits<CORBA::ULongLong>::max() : 0;
  // The high text has four characters, which is the bound of this member, although U+1F600 takes
  // two UTF-16 units. A bound counted in units would find five and refuse it.
  e.code = high ? L"\u4e2d\U0001F600ab" : L"";
  return e;
}

void expectSameEntry(const Glyphs::Entry& a, const Glyphs::Entry& b) {
  EXPECT_EQ(a.initial, b.initial);
  EXPECT_EQ(a.id, b.id);
  // in() gives pointers, so the texts are wrapped in std::wstring to compare characters and not
  // addresses.
  EXPECT_EQ(std::wstring(a.name.in()), std::wstring(b.name.in()));
  EXPECT_EQ(a.stamp, b.stamp);
  EXPECT_EQ(std::wstring(a.code.in()), std::wstring(b.code.in()));
}

TEST(WideCharConstants, LiteralsAndEscapes) {
  static_assert(std::is_same<const CORBA::WChar, decltype(Glyphs::Latin)>::value, "wchar constant");
  EXPECT_EQ(Glyphs::Latin, L'\u00e9');
  EXPECT_EQ(Glyphs::Han, L'\u4e2d');
  EXPECT_EQ(Glyphs::Tab, L'\t');
  EXPECT_EQ(Glyphs::Hex, L'A');
  EXPECT_EQ(std::wstring(Glyphs::Greeting), L"h\u00e9llo, \u4e16\u754c");
  EXPECT_EQ(std::wstring(Glyphs::Escapes), L"tab\there \"quoted\" \\ A");
  EXPECT_EQ(std::wstring(Glyphs::Four), L"a\u00e9\u4e2dz");
  EXPECT_EQ(std::wstring(Glyphs::Beyond), L"\U0001F600 ok");
  CORBA::TypeCode_var entry = Glyphs::_tc_Entry->member_type(0);
  EXPECT_EQ(entry->kind(), CORBA::tk_wchar);
  CORBA::TypeCode_var code = Glyphs::_tc_Entry->member_type(4);
  // The member's type is a typedef, so the alias has to be expanded before the kind reads
  // tk_wstring; the length is then the bound of 4.
  CORBA::TypeCode_var codeType = code->NP_aliasExpand();
  EXPECT_EQ(codeType->kind(), CORBA::tk_wstring);
  EXPECT_EQ(codeType->length(), 4u);
  CORBA::TypeCode_var disc = Glyphs::_tc_Sign->discriminator_type();
  EXPECT_EQ(disc->kind(), CORBA::tk_wchar);
}

// A corpus server of its own that publishes IIOP 1.2 references, so that
// the client may speak any version up to 1.2 to it; its last reference is
// the Glyphs::Echo.
class WideCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    korvotest::tcpClientRuntime();
    server = new korvotest::childProcess(korvotest::binPath("idl_corpus_server"), {"-ORBgiopMaxVersion", "1.2"});
    // Each line replaces the one before, so after nine rounds glyphsIor is the last reference.
    // Stopping early leaves the reference of an earlier servant, or none, and SetUp() then fails
    // on the nil or on the empty string.
    for (int i = 0; i < 9; ++i) {
      auto line = server->line(std::chrono::seconds(20));
      if (!line || line->rfind("IOR:", 0) != 0) break;
      glyphsIor = *line;
    }
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(glyphsIor.empty()) << "corpus_server gave no reference";
    korvoObject* core = korvo::stringToObject(glyphsIor.c_str());
    ASSERT_NE(nullptr, core);
    CORBA::Object_var o(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
    e = Glyphs::Echo::_narrow(o);
    ASSERT_FALSE(CORBA::is_nil(e.in()));
  }
  static korvotest::childProcess* server;
  static std::string glyphsIor;
  Glyphs::Echo_var e;
};
korvotest::childProcess* WideCorpus::server = nullptr;
std::string WideCorpus::glyphsIor;

TEST_F(WideCorpus, WideValuesComeBackEqualInGiop11And12) {
  for (CORBA::Octet minor : {1, 2}) {
    SCOPED_TRACE("GIOP 1." + std::to_string(minor));
    // Limits the client for this round; the destructor runs at the end of the loop body, before
    // the next version is set.
    giopAtMost version(minor);
    e->last(L'\u4e2d');
    EXPECT_EQ(e->last(), L'\u4e2d');
    CORBA::WString_var motto = e->motto();
    EXPECT_EQ(std::wstring(motto.in()), std::wstring(Glyphs::Greeting));
    CORBA::WChar b = 0, c = L'\uffee';
    EXPECT_EQ(e->letter(L'\u00e9', b, c), L'\u00e9');
    EXPECT_EQ(b, L'\uffee');
    EXPECT_EQ(c, L'\u00e9');
    // A single wchar beyond the BMP cannot travel: refused before it is sent.
    try {
      e->letter(L'\U0001F600', b, c);
      ADD_FAILURE() << "a wchar beyond the BMP was sent";
    } catch (const CORBA::DATA_CONVERSION& x) {
      EXPECT_EQ(x.completed(), CORBA::COMPLETED_NO);
    }
    for (const std::wstring& t : wideTexts()) {
      // Wide characters are cut to one byte in this label, which only helps to find the failing
      // text.
      SCOPED_TRACE(std::string(t.begin(), t.end()));
      korvotest::expectTextBack(e.in(), t);
      Glyphs::Entry eb;
      Glyphs::Entry ec = glyphEntry(L"inout", true);
      Glyphs::Entry_var er;
      Glyphs::Entry_var eout;
      // The flag follows the version, so 1.1 carries the low set of values and 1.2 the high one.
      // The servant moves the old ec to eout and the argument to ec, which the three checks below
      // confirm.
      er = e->entry(glyphEntry(t, minor == 2), eout.out(), ec);
      expectSameEntry(er.in(), glyphEntry(t, minor == 2));
      expectSameEntry(eout.in(), glyphEntry(L"inout", true));
      expectSameEntry(ec, glyphEntry(t, minor == 2));
      korvotest::expectAnyOfTextBack(e.in(), t);
    }
    // Bounded: the bound exactly (a pair counts one character), one over.
    CORBA::WString_var bo, bio(L"");
    // bio starts out as an empty string because the mapping does not allow null for an inout
    // string.
    CORBA::WString_var br = e->bounded(L"\u4e2d\U0001F600ab", bo.out(), bio.inout());
    EXPECT_EQ(std::wstring(br.in()), L"\u4e2d\U0001F600ab");
    try {
      // Five characters against a bound of four. COMPLETED_NO in the exception says that the
      // operation has not run.
      CORBA::WString_var over = e->bounded(L"abcde", bo.out(), bio.inout());
      ADD_FAILURE() << "a wide string over its bound was sent";
    } catch (const CORBA::BAD_PARAM& x) {
      EXPECT_EQ(x.completed(), CORBA::COMPLETED_NO);
    }
    // Sequences, arrays, a union on wchar, an Any of a struct, an exception.
    Glyphs::Letters letters;
    letters.length(3);
    letters[0] = L'a';
    letters[1] = L'\u00e9';
    letters[2] = L'\u4e2d';
    Glyphs::Letters lc(letters);
    Glyphs::Letters_var lo;
    Glyphs::Letters_var lr = e->letters(letters, lo.out(), lc);
    ASSERT_EQ(lr->length(), 3u);
    EXPECT_EQ(lr[2], L'\u4e2d');
    Glyphs::Texts texts;
    texts.length(static_cast<CORBA::ULong>(wideTexts().size()));
    for (CORBA::ULong i = 0; i < texts.length(); ++i) texts[i] = wideTexts()[i].c_str();
    Glyphs::Texts tc;
    Glyphs::Texts_var to;
    // tc goes out empty and comes back as long as texts, while the old, empty tc comes back in to.
    Glyphs::Texts_var tr = e->texts(texts, to.out(), tc);
    ASSERT_EQ(tr->length(), texts.length());
    for (CORBA::ULong i = 0; i < texts.length(); ++i) EXPECT_EQ(std::wstring(tr[i].in()), wideTexts()[i]);
    EXPECT_EQ(tc.length(), texts.length());
    Glyphs::Pair pa = {L'x', L'\u00ff'}, pb, pc = {L'\u4e2d', L'y'};
    Glyphs::Pair_var pr = e->pair(pa, pb, pc);
    EXPECT_EQ(pr[1], L'\u00ff');
    EXPECT_EQ(pb[0], L'\u4e2d');
    Glyphs::Sign s, sc;
    // Setting wide selects the discriminator U+4E2D, and setting plain selects 'a', as the checks
    // show. The servant moves the old sc to so, which is why the -5 is found there.
    s.wide(L"\U0001F600");
    sc.plain(-5);
    Glyphs::Sign_var so;
    Glyphs::Sign_var sr = e->sign(s, so.out(), sc);
    EXPECT_EQ(sr->_d(), L'\u4e2d');
    EXPECT_EQ(std::wstring(sr->wide()), L"\U0001F600");
    EXPECT_EQ(so->_d(), L'a');
    EXPECT_EQ(so->plain(), -5);
    CORBA::Any ea, eac;
    ea <<= glyphEntry(L"\u4e2d", true);
    CORBA::Any* eaop = nullptr;
    // eac is an empty Any and comes back through eaop, so an Any without a value crosses the wire
    // as well; eao takes it over and releases it.
    CORBA::Any_var ear = e->anything(ea, eaop, eac);
    CORBA::Any_var eao(eaop);
    Glyphs::Entry* back = nullptr;
    ASSERT_TRUE(ear.in() >>= back);
    expectSameEntry(*back, glyphEntry(L"\u4e2d", true));
    try {
      e->refuse(L"\u00e9crit");
      ADD_FAILURE() << "no exception";
    } catch (const Glyphs::Unreadable& u) {
      EXPECT_EQ(u.at, L'?');
      EXPECT_EQ(std::wstring(u.why.in()), L"\u00e9crit");
    }
  }
}

// GIOP 1.0 has no wide characters: what would carry one is refused before
// anything is sent, a reply that would carry one is the server's MARSHAL,
// and the server and the connection serve on.
TEST_F(WideCorpus, WideValuesInGiop10AreRefusedAndTheServerServesOn) {
  giopAtMost version(0);
  // The completion status tells where a call was refused: COMPLETED_NO when the arguments could
  // not be marshalled and the operation did not run, COMPLETED_YES when it ran and its reply could
  // not be marshalled.
  const auto expectMarshal = [](const std::function<void()>& call, CORBA::CompletionStatus status, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << ": accepted";
    } catch (const CORBA::MARSHAL& x) {
      EXPECT_EQ(x.completed(), status) << what;
    }
  };
  CORBA::WChar b = 0, c = 0;
  expectMarshal([&] { e->letter(L'a', b, c); }, CORBA::COMPLETED_NO, "wchar argument");
  expectMarshal([&] { e->last(L'a'); }, CORBA::COMPLETED_NO, "wchar attribute");
  CORBA::WString_var out, io(L"");
  expectMarshal([&] { CORBA::WString_var r = e->text(L"", out.out(), io.inout()); }, CORBA::COMPLETED_NO,
                "empty wstring argument");
  Glyphs::Entry ec;
  Glyphs::Entry_var eo;
  expectMarshal([&] { Glyphs::Entry_var r = e->entry(glyphEntry(L"x", false), eo.out(), ec); }, CORBA::COMPLETED_NO,
                "struct argument");
  CORBA::Any a, ac;
  a <<= static_cast<const CORBA::WChar*>(L"x");
  CORBA::Any* ao = nullptr;
  expectMarshal([&] { CORBA::Any_var r = e->anything(a, ao, ac); }, CORBA::COMPLETED_NO, "Any of a wstring");
  // Nothing wide goes out; the reply would carry a wstring: the operation
  // ran, the server answers MARSHAL.
  expectMarshal([&] { CORBA::WString_var m = e->motto(); }, CORBA::COMPLETED_YES, "wstring result");
  expectMarshal([&] { e->last(); }, CORBA::COMPLETED_YES, "wchar attribute read");
  // The same server and connection answer what 1.0 can carry.
  CORBA::Any n, nc;
  n <<= static_cast<CORBA::Long>(7);
  CORBA::Any* nop = nullptr;
  // The operation that was refused with a wstring in its Any works with a long in it, so the
  // content decides and not the signature.
  CORBA::Any_var nr = e->anything(n, nop, nc);
  CORBA::Any_var no(nop);
  CORBA::Long got = 0;
  EXPECT_TRUE(nr.in() >>= got);
  EXPECT_EQ(got, 7);
  // Replaces the limit of 0 for the rest of the test. The call goes through the same proxy, so it
  // also shows that the refusals have left nothing behind that hinders 1.2.
  giopAtMost later(2);
  EXPECT_EQ(e->letter(L'\u4e2d', b, c), L'\u4e2d');
}

// The wide-character octets of each version, hand-written: a raw client
// calls letter(a = U+00E9, inout c = U+4E2D) in both byte orders. GIOP 1.1
// and 1.2 are answered with the result a, out b the c sent and inout c the
// a sent, in that version's form (in the server's byte order); GIOP 1.0
// with MARSHAL; a 1.2 wchar that is a lone surrogate with MARSHAL; and the
// connection serves on after each.
TEST_F(WideCorpus, HandWrittenWideOctetsInEachVersion) {
  const korvotest::iorAddress at = korvotest::decodeIor(glyphsIor);
  ASSERT_EQ(at.iiopMinor, 2);
  // One wchar in the message's order, in the form of version minor.
  const auto wchar = [](korvotest::giopMessage& m, std::uint16_t unit, int minor) {
    // The two octets follow the byte order of the message: U+4E2D is 2D 4E in little-endian and 4E
    // 2D in big-endian.
    const korvotest::Bytes u = m.littleEndian() ? korvotest::Bytes{std::uint8_t(unit), std::uint8_t(unit >> 8)}
                                                : korvotest::Bytes{std::uint8_t(unit >> 8), std::uint8_t(unit)};
    // For 1.2 an octet with the length, 2, precedes the character and nothing is aligned;
    // otherwise the bare two octets are written at an even offset. A request of version 1.0 takes
    // the second form too, and the server is expected to refuse it.
    if (minor == 2) {
      m.octet(2).octets(u);
    } else {
      m.align(2).octets(u);
    }
  };
  const auto request = [&](CORBA::ULong id, int minor, bool le, std::uint16_t a, std::uint16_t c) {
    korvotest::giopMessage m(GIOP::Request, le);
    m.headerBlock({'G', 'I', 'O', 'P', 1, std::uint8_t(minor), std::uint8_t(le ? 1 : 0), GIOP::Request});
    // Versions 1.0 and 1.1 begin with the service contexts, here none, and end the header with an
    // empty principal. 1.2 begins with the request id, puts its contexts after the operation name,
    // and starts the arguments at a multiple of 8.
    if (minor < 2) {
      m.ulong(0).ulong(id).octets({1, 0, 0, 0}).ulong(static_cast<CORBA::ULong>(at.key.size())).octets(at.key);
      m.string("letter").ulong(0);
    } else {
      // The 3 asks for a reply, three reserved octets follow, and the last two octets, zero in
      // either byte order, say that the target is given by its object key.
      m.ulong(id).octets({3, 0, 0, 0, 0, 0}).ulong(static_cast<CORBA::ULong>(at.key.size())).octets(at.key);
      m.string("letter").ulong(0).align(8);
    }
    wchar(m, a, minor);
    wchar(m, c, minor);
    return m.bytes();
  };
  const auto reply = [&](CORBA::ULong id, int minor, bool le) {
    korvotest::giopMessage m(GIOP::Reply, le);
    m.headerBlock({'G', 'I', 'O', 'P', 1, std::uint8_t(minor), std::uint8_t(le ? 1 : 0), GIOP::Reply});
    // The replies are built like the requests: up to 1.1 the contexts come first, in 1.2 they
    // follow the id and the status, and the body is aligned to 8.
    if (minor < 2) {
      m.ulong(0).ulong(id).ulong(GIOP::NO_EXCEPTION);
    } else {
      m.ulong(id).ulong(GIOP::NO_EXCEPTION).ulong(0).align(8);
    }
    wchar(m, 0x00e9, minor);  // the result: a
    wchar(m, 0x4e2d, minor);  // out b: the c sent
    wchar(m, 0x00e9, minor);  // inout c: the a sent
    return m.bytes();
  };
  const auto marshal = [&](CORBA::ULong id, int minor, bool le) {
    korvotest::giopMessage m(GIOP::Reply, le);
    m.headerBlock({'G', 'I', 'O', 'P', 1, std::uint8_t(minor), std::uint8_t(le ? 1 : 0), GIOP::Reply});
    if (minor < 2) {
      m.ulong(0).ulong(id).ulong(GIOP::SYSTEM_EXCEPTION);
    } else {
      m.ulong(id).ulong(GIOP::SYSTEM_EXCEPTION).ulong(0).align(8);
    }
    // The body of a system exception is its repository id, a minor code, 0 here, and the
    // completion status. The status is NO because the arguments could not be read and letter() did
    // not run.
    m.string("IDL:omg.org/CORBA/MARSHAL:1.0").ulong(0).ulong(CORBA::COMPLETED_NO);
    return m.bytes();
  };
  korvotest::rawClient c(at.port);
  CORBA::ULong id = 1;
  for (bool le : {true, false}) {
    // Version 1.2 is sent again after the refused 1.0 on the same connection, so its reply shows
    // that the refusal did not end the connection. With the surrogate request this makes five
    // requests per byte order and ids 1 to 10.
    for (int minor : {1, 2, 0, 2}) {
      SCOPED_TRACE(std::string(le ? "little" : "big") + "-endian GIOP 1." + std::to_string(minor));
      ASSERT_TRUE(c.send(request(id, minor, le, 0x00e9, 0x4e2d)));
      auto got = c.message();
      ASSERT_TRUE(got) << "no answer";
      // The expected octets are in this host's order whatever order the request had, since the
      // server writes its replies in its own and runs on the same machine. Minor 0 selects the
      // MARSHAL reply.
      EXPECT_EQ(*got, minor ? reply(id, minor, korvo::hostByteOrder) : marshal(id, minor, korvo::hostByteOrder));
      ++id;
    }
    SCOPED_TRACE("a lone surrogate");
    // 0xd800 is one half of a surrogate pair and no character by itself. The message around it is
    // well formed, so the content alone causes the refusal.
    ASSERT_TRUE(c.send(request(id, 2, le, 0xd800, 0x4e2d)));
    auto got = c.message();
    ASSERT_TRUE(got) << "no answer";
    EXPECT_EQ(*got, marshal(id, 2, korvo::hostByteOrder));
    ++id;
  }
  // And the server still answers generated calls.
  giopAtMost version(2);
  CORBA::WChar b = 0, cc = L'\u4e2d';
  EXPECT_EQ(e->letter(L'\u00e9', b, cc), L'\u00e9');
}

// ---------------------------------------------------------------- recursive types

// A chain of depth nodes (v = 0 at the top), each but the last with one
// successor; the top one also has a leaf (v = -1) beside it.
Recursive::Node nodeChain(int depth) {
  // Built from the bottom up: the deepest node comes first and is wrapped level by level, the
  // value so far being copied into next[0]. For depth 3 the node with v = 2 is wrapped by 1, and
  // that by 0.
  Recursive::Node n;
  n.v = depth - 1;
  for (int level = depth - 2; level >= 0; --level) {
    Recursive::Node up;
    up.v = level;
    up.next.length(1);
    up.next[0] = n;
    n = up;
  }
  // The extra leaf sits on the second level, so it does not deepen a chain of two or more nodes.
  // With depth 1 it would, and nodeDepth would give 2.
  n.next.length(n.next.length() + 1);
  n.next[n.next.length() - 1].v = -1;
  return n;
}

// Children are compared by position, so the same children in another order count as different.
// Unequal lengths end the comparison before an index can run past the shorter sequence.
bool sameNode(const Recursive::Node& a, const Recursive::Node& b) {
  if (a.v != b.v || a.next.length() != b.next.length()) return false;
  for (CORBA::ULong i = 0; i < a.next.length(); ++i)
    if (!sameNode(a.next[i], b.next[i])) return false;
  return true;
}

int nodeDepth(const Recursive::Node& n) {
  // A node without children has depth 1, as the loop then leaves this at 0.
  int deepest = 0;
  for (CORBA::ULong i = 0; i < n.next.length(); ++i) deepest = std::max(deepest, nodeDepth(n.next[i]));
  return deepest + 1;
}

// Wraps from the bottom up as nodeChain does, but adds no leaf, so branchChain(1) is a single
// branch without kids. The names run from "level 0" at the top to the number depth - 1 at the
// bottom, so a lost level shows in a name.
Recursive::Branch branchChain(int depth) {
  Recursive::Branch b;
  b.name = CORBA::string_dup(("level " + std::to_string(depth - 1)).c_str());
  for (int level = depth - 2; level >= 0; --level) {
    Recursive::Branch up;
    up.name = CORBA::string_dup(("level " + std::to_string(level)).c_str());
    up.kids.length(1);
    up.kids[0] = b;
    b = up;
  }
  return b;
}

bool sameBranch(const Recursive::Branch& a, const Recursive::Branch& b) {
  if (std::string(a.name.in()) != b.name.in() || a.kids.length() != b.kids.length()) return false;
  for (CORBA::ULong i = 0; i < a.kids.length(); ++i)
    if (!sameBranch(a.kids[i], b.kids[i])) return false;
  return true;
}

// Levels alternate between the branch of all (one element) and the default
// branch (a pair: the level below and a leaf).
Recursive::Expr exprChain(int depth) {
  Recursive::Expr e;
  e.leaf(7);
  for (int level = 1; level < depth; ++level) {
    Recursive::Expr up;
    // For depth 3 the leaf 7 goes into all at level 1, and that into a pair with a leaf of 2 at
    // level 2. Depth 1 skips the loop and gives the leaf alone.
    if (level % 2) {
      Recursive::Exprs all;
      all.length(1);
      all[0] = e;
      up.all(all);
    } else {
      Recursive::Expr::_pair_seq pair;
      pair.length(2);
      pair[0] = e;
      pair[1].leaf(level);
      up.pair(pair);
      // 3 is neither 1 nor 2, the labels of leaf and all, so pair stays the active member. This
      // has to follow pair(), which selects a discriminator itself and would replace the 3.
      up._d(3);
    }
    e = up;
  }
  return e;
}

// sameExprs and sameExpr call each other, so one of them has to be declared before the other is
// defined.
bool sameExpr(const Recursive::Expr& a, const Recursive::Expr& b);

// A template because Exprs and _pair_seq are different classes with the same element type.
template <class Seq>
bool sameExprs(const Seq& a, const Seq& b) {
  if (a.length() != b.length()) return false;
  for (CORBA::ULong i = 0; i < a.length(); ++i)
    if (!sameExpr(a[i], b[i])) return false;
  return true;
}

bool sameExpr(const Recursive::Expr& a, const Recursive::Expr& b) {
  // Compared first because the accessors below may be used for the active member only; past this
  // line a and b have the same discriminator and so the same member.
  if (a._d() != b._d()) return false;
  switch (a._d()) {
    case 1: return a.leaf() == b.leaf();
    case 2: return sameExprs(a.all(), b.all());
    default: return sameExprs(a.pair(), b.pair());
  }
}

TEST(RecursiveTypeCodes, IndirectionsLeadBackToTheirTypes) {
  CORBA::TypeCode_var next(Recursive::_tc_Node->member_type(1));
  EXPECT_EQ(CORBA::tk_sequence, next->kind());
  CORBA::TypeCode_var inner(next->content_type());
  // The comparison runs into the type it is already comparing, so it has to recognize that or it
  // would not end.
  EXPECT_TRUE(inner->equal(Recursive::_tc_Node));
  CORBA::TypeCode_var kids(Recursive::_tc_Branch->member_type(1));
  EXPECT_EQ(CORBA::tk_alias, kids->kind());
  EXPECT_STREQ("IDL:Recursive/Branches:1.0", kids->id());
  EXPECT_TRUE(kids->equal(Recursive::_tc_Branches));
  CORBA::TypeCode_var seq(Recursive::_tc_Branches->content_type());
  CORBA::TypeCode_var element(seq->content_type());
  EXPECT_TRUE(element->equal(Recursive::_tc_Branch));
  CORBA::TypeCode_var all(Recursive::_tc_Expr->member_type(1));
  CORBA::TypeCode_var pair(Recursive::_tc_Expr->member_type(2));
  CORBA::TypeCode_var allSeq(all->content_type());
  CORBA::TypeCode_var allElement(allSeq->content_type());
  // pair is a sequence without a typedef, so one content_type() reaches its element, where all
  // needs two because of the alias Exprs.
  CORBA::TypeCode_var pairElement(pair->content_type());
  EXPECT_EQ(2u, pair->length());
  EXPECT_TRUE(allElement->equal(Recursive::_tc_Expr));
  EXPECT_TRUE(pairElement->equal(Recursive::_tc_Expr));
  // Ring holds a Link, which holds a sequence of Rings: each type's TypeCode
  // leads to the other's and back.
  CORBA::TypeCode_var link(Recursive::_tc_Ring->member_type(0));
  EXPECT_TRUE(link->equal(Recursive::_tc_Link));
  CORBA::TypeCode_var rings(link->member_type(0));
  CORBA::TypeCode_var ring(rings->content_type());
  EXPECT_TRUE(ring->equal(Recursive::_tc_Ring));
  // The same circle entered from Link: the two constants are separate TypeCodes, and each has to
  // lead round by itself.
  CORBA::TypeCode_var ringsOfLink(Recursive::_tc_Link->member_type(0));
  CORBA::TypeCode_var ringOfLink(ringsOfLink->content_type());
  CORBA::TypeCode_var linkOfRing(ringOfLink->member_type(0));
  EXPECT_TRUE(linkOfRing->equal(Recursive::_tc_Link));
}

// Trees 50 levels deep in every mode and in an Any, from a generated client
// to the generated server in another process: every value back equal.
TEST_F(Corpus, RecursiveValuesFiftyLevelsDeepAcrossProcesses) {
  Recursive::Trees_var t = narrowed<Recursive::Trees>(treesIor);
  ASSERT_FALSE(CORBA::is_nil(t.in()));
  const Recursive::Node na = nodeChain(50), nc0 = nodeChain(3);
  // Checks the builder: a flatter tree would let the rest pass without testing the depth.
  ASSERT_EQ(50, nodeDepth(na));
  // The call overwrites nc, so nc0 is kept for the check of what comes back in nb.
  Recursive::Node nc = nc0;
  Recursive::Node_var nb;
  Recursive::Node_var nr = t->node(na, nb.out(), nc);
  EXPECT_TRUE(sameNode(na, nr.in()));
  EXPECT_TRUE(sameNode(nc0, nb.in()));
  EXPECT_TRUE(sameNode(na, nc));

  const Recursive::Branch ba = branchChain(50), bc0 = branchChain(1);
  Recursive::Branch bc = bc0;
  Recursive::Branch_var bb;
  Recursive::Branch_var br = t->branch(ba, bb.out(), bc);
  EXPECT_TRUE(sameBranch(ba, br.in()));
  EXPECT_TRUE(sameBranch(bc0, bb.in()));
  EXPECT_TRUE(sameBranch(ba, bc));

  const Recursive::Expr ea = exprChain(50), ec0 = exprChain(2);
  Recursive::Expr ec = ec0;
  Recursive::Expr_var eb;
  Recursive::Expr_var er = t->expr(ea, eb.out(), ec);
  EXPECT_TRUE(sameExpr(ea, er.in()));
  EXPECT_TRUE(sameExpr(ec0, eb.in()));
  EXPECT_TRUE(sameExpr(ea, ec));

  CORBA::Any anyNode, anyBranch, anyExpr;
  anyNode <<= na;
  anyBranch <<= ba;
  anyExpr <<= ea;
  // An Any sends its TypeCode along with the value, so the indirections of the recursive types
  // cross the wire here as well as the trees.
  CORBA::Any_var backNode = t->value(anyNode), backBranch = t->value(anyBranch), backExpr = t->value(anyExpr);
  CORBA::TypeCode_var nodeType(backNode->type());
  EXPECT_TRUE(nodeType->equal(Recursive::_tc_Node));
  Recursive::Node* gotNode = nullptr;
  ASSERT_TRUE(backNode.in() >>= gotNode);
  EXPECT_TRUE(sameNode(na, *gotNode));
  Recursive::Branch* gotBranch = nullptr;
  ASSERT_TRUE(backBranch.in() >>= gotBranch);
  EXPECT_TRUE(sameBranch(ba, *gotBranch));
  Recursive::Expr* gotExpr = nullptr;
  ASSERT_TRUE(backExpr.in() >>= gotExpr);
  EXPECT_TRUE(sameExpr(ea, *gotExpr));
}

// Generated code counts the levels of a recursive value: 128 travel, one
// more is refused before it is sent, and octets nesting 100,000 levels are
// refused where they are read, without exhausting the stack.
TEST_F(Corpus, RecursiveValuesBeyondTheLimitAreRefused) {
  Recursive::Trees_var t = narrowed<Recursive::Trees>(treesIor);
  ASSERT_FALSE(CORBA::is_nil(t.in()));
  // nodeChain(128) has exactly 128 levels, as the leaf beside the top adds none; the two values
  // thus lie on either side of the limit.
  Recursive::Node deepest = nodeChain(128), tooDeep = nodeChain(129), c;
  Recursive::Node_var b;
  Recursive::Node_var r = t->node(deepest, b.out(), c);
  EXPECT_TRUE(sameNode(deepest, r.in()));
  EXPECT_THROW(Recursive::Node_var(t->node(tooDeep, b.out(), c)), CORBA::MARSHAL);
  // The same call once more after the refusal: it would fail if the exception had left the count
  // of levels raised or the connection unusable.
  r = t->node(deepest, b.out(), c);
  EXPECT_TRUE(sameNode(deepest, r.in()));

  MemBufferedStream s;
  for (int i = 0; i < 100000; ++i) {
    // Each round writes v and a length of 1, which is a node with one child still to come; the two
    // zeros after the loop are the last node, without children. The octets are thus a complete
    // value of 100,001 nodes, and its depth alone is the reason to refuse it.
    CORBA::Long(i) >>= s;
    CORBA::ULong(1) >>= s;
  }
  CORBA::Long(0) >>= s;
  CORBA::ULong(0) >>= s;
  Recursive::Node read;
  EXPECT_THROW(read <<= s, CORBA::MARSHAL);
}

}  // namespace
