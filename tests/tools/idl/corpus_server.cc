// The server of the generated-stub tests: one Everything::Derived, one
// Typed::Mirror, one Capture::Names, one Shapes::Later, one Objects::Modes,
// one Wide::Echo, one Money::Till, one Recursive::Trees and one Glyphs::Echo
// on the generated skeletons, their references printed in that order one a
// line on standard output, served until SIGTERM or SIGINT. Every operation answers so that
// the client can check each argument and result (see corpus_test.cc).
#include <string>

#include "captures.h"
#include "decimal.h"
#include "everything.h"
#include "objects.h"
#include "recursive.h"
#include "shapes.h"
#include "typed.h"
#include "wchars.h"
#include "wide.h"
#include "korvoORB/CORBA.h"
#include "support/serve_until_signal.h"

namespace {

using namespace Everything;

// Results and out values of variable size leave as heap objects made with new or a _dup function,
// and ownership goes with them; the in arguments stay the caller's, hence the copies. Calls
// without a result leave their trace in pd_title and pd_notified, which the client reads back
// through title() and counter().
class Derived_i : public _sk_Derived {
 public:
  CORBA::Long counter() override { return pd_notified; }
  char* title() override { return CORBA::string_dup(pd_title.in()); }
  void title(const char* t) override { pd_title = t; }
  CORBA::Long ping(CORBA::Long value) override { return value; }
  char* name() override { return CORBA::string_dup("derived"); }

  // The argument is written into the title because the call has no result: _cxx_delete(9) makes
  // title() return "deleted 9". The String_var copies the characters, so the temporary std::string
  // may die at the end of the statement.
  void _cxx_delete(CORBA::Long _cxx_class) override { pd_title = ("deleted " + std::to_string(_cxx_class)).c_str(); }
  void notify(const char* what) override {
    ++pd_notified;
    pd_title = what;
  }

  // A negative id ends the call before copy is allocated or count is touched, so nothing is left
  // behind. Otherwise copy and the result are two separate heap copies of r, and count goes up by
  // one, from 41 to 42 in the client's test.
  Record* _0KV__roundTrip(const Record& r, Record*& copy, CORBA::Long& count) override {
    if (r.id < 0) {
      Points where;
      where.length(1);
      where[0] = r.where;
      throw Failure(r.id, r.label, where);
    }
    copy = new Record(r);
    count += 1;
    return new Record(r);
  }
  // Here q receives p, r is added to in place, and the result is p. With p = (1, 2) and r = (10,
  // 20), r goes back as (11, 22).
  Point move(const Point& p, Point& q, Point& r) override {
    q = p;
    r.x += p.x;
    r.y += p.y;
    return p;
  }
  Longs* _0KV__numbers(const Longs& a, Longs*& b, Longs& c) override {
    b = new Longs(a);
    // The old length has to be read before c grows, since it is the offset at which a is appended:
    // c = {5} and three values in a give n = 1, a new length of 4, and a[0] at c[1].
    const CORBA::ULong n = c.length();
    c.length(n + a.length());
    for (CORBA::ULong i = 0; i < a.length(); ++i) c[n + i] = a[i];
    return new Longs(a);
  }
  Strings* _0KV__strings(const Strings& a, Strings*& b, Strings& c) override {
    b = new Strings(a);
    // The same append as for Longs. Assigning a string element copies its text, so c shares no
    // memory with a; an empty c gives n = 0 and ends up equal to a.
    const CORBA::ULong n = c.length();
    c.length(n + a.length());
    for (CORBA::ULong i = 0; i < a.length(); ++i) c[n + i] = a[i];
    return new Strings(a);
  }
  char* text(const char* a, char*& b, char*& c) override {
    b = CORBA::string_dup(a);
    // The text of c is needed for the join, so it is copied out before string_free gives its
    // memory back. "ab" in c and "cd" in a leave "abcd" in c.
    const std::string joined = std::string(c) + a;
    CORBA::string_free(c);
    c = CORBA::string_dup(joined.c_str());
    return CORBA::string_dup(a);
  }
  Base_ptr _0KV__self(Base_ptr a, Base_ptr& b, Base_ptr& c) override {
    b = Base::_duplicate(a);
    // c arrives with a reference that must be released before it is overwritten, or it would leak.
    // a remains the caller's, so b and c each take a duplicate of their own.
    CORBA::release(c);
    c = Base::_duplicate(a);
    return _this();
  }
  Shape* _0KV__shape(const Shape& a, Shape*& b, Shape& c) override {
    b = new Shape(a);
    c = a;
    return new Shape(a);
  }
  Choice* _0KV__choice(const Choice& a, Choice*& b) override {
    b = new Choice(a);
    return new Choice(a);
  }
  // Matrix has elements of fixed size, so b and c are the caller's storage and are filled in
  // place, while the result is a heap copy. With a[1][2] = 12 and c[1][2] = 100, b gets 12 and c
  // becomes 112.
  Matrix_slice* grid(const Matrix a, Matrix b, Matrix c) override {
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) {
        b[i][j] = a[i][j];
        c[i][j] += a[i][j];
      }
    return Matrix_dup(a);
  }
  // An array of strings has variable size, so unlike in grid() the out value is a slice allocated
  // here, and the receiver frees it with Names_free.
  Names_slice* names(const Names a, Names_slice*& b) override {
    b = Names_dup(a);
    return Names_dup(a);
  }
  Color color(Color a, Color& b, Color& c) override {
    b = a;
    // Steps to the next enumerator and wraps after the third: blue comes back as red, (2 + 1) % 3
    // = 0.
    c = static_cast<Color>((c + 1) % 3);
    return a;
  }
  Tree* tree(const Tree& t) override { return new Tree(t); }
  FewDoubles* few(const FewDoubles& d) override { return new FewDoubles(d); }
  Colors* colors(const Colors& c) override { return new Colors(c); }
  Octets* octets(const Octets& o) override { return new Octets(o); }
  Records* records(const Records& r) override { return new Records(r); }
  void fail(CORBA::Long code) override {
    // Code 0 selects the exception without members. Other codes travel in Failure, once as code
    // and once in where[0], where y has the opposite sign: -7 gives x = -7 and y = 7.
    if (code == 0) throw Empty();
    Points where;
    where.length(1);
    where[0].x = code;
    where[0].y = -code;
    throw Failure(code, "failed", where);
  }
  CORBA::Object_ptr anyObject(CORBA::Object_ptr o) override { return CORBA::Object::_duplicate(o); }
  CORBA::Double basics(CORBA::Short s, CORBA::UShort us, CORBA::Long l, CORBA::ULong ul, CORBA::Float f,
                       CORBA::Double d, CORBA::Char c, CORBA::Boolean b, CORBA::Octet o, CORBA::Short& so,
                       CORBA::Double& dout) override {
    so = s;
    dout = d;
    // The first cast makes the whole chain of additions run in double, so no integer step can
    // overflow. The client adds in this same order and compares exactly, so the order must not
    // change. The char goes through unsigned char, which makes '\377' count 255 whether or not
    // char is signed.
    return static_cast<CORBA::Double>(s) + us + l + ul + f + d + static_cast<unsigned char>(c) + b + o;
  }
  char* bounded(const char* n) override { return CORBA::string_dup(n); }

 private:
  CORBA::Long pd_notified = 0;
  // Last text written by title(), notify() or _cxx_delete(). It lives as long as the servant, like
  // the counter, so both carry over from one client test to the next.
  CORBA::String_var pd_title = CORBA::string_dup("");
};

class Mirror_i : public Typed::_sk_Mirror {
 public:
  CORBA::Any* echo(const CORBA::Any& a, CORBA::Any*& b, CORBA::Any& c) override {
    // b must be copied from c before c is overwritten, or the value that came in with c would be
    // lost and b would equal a.
    b = new CORBA::Any(c);
    c = a;
    return new CORBA::Any(a);
  }
  CORBA::TypeCode_ptr kind(CORBA::TypeCode_ptr t, CORBA::TypeCode_ptr& u, CORBA::TypeCode_ptr& v) override {
    // Ownership of the reference in v moves to u, so it is neither duplicated nor released here; v
    // may then be overwritten with a duplicate of t.
    u = v;
    v = CORBA::TypeCode::_duplicate(t);
    return CORBA::TypeCode::_duplicate(t);
  }
  Typed::Tagged* tagged(const Typed::Tagged& t) override { return new Typed::Tagged(t); }
  Typed::Anys* anys(const Typed::Anys& a) override { return new Typed::Anys(a); }
  Typed::TypeCodes* typeCodes(const Typed::TypeCodes& t) override { return new Typed::TypeCodes(t); }
  Typed::Either* either(const Typed::Either& e) override { return new Typed::Either(e); }
  void odd(const CORBA::Any& what) override {
    // type() hands out a reference that the caller has to release; the _var does so when the throw
    // leaves this scope.
    CORBA::TypeCode_var type(what.type());
    throw Typed::Odd(what, type);
  }
};

// Operations named as the skeleton's own names: each answers so that the
// client sees which one ran with which arguments.
class Names_i : public Capture::_sk_Names {
 public:
  // The factor 10 shows the order of the arguments: op(3, 4) gives 34, swapped ones would give 43.
  CORBA::Long op(CORBA::Long s, CORBA::Long response_expected) override { return s * 10 + response_expected; }
  CORBA::Long s(CORBA::Long op) override { return -op; }
  CORBA::Long response_expected() override { return 42; }
  CORBA::Long dispatch(CORBA::Long rk, CORBA::Long& giop) override {
    // Out value and result differ by one, so neither can pass for the other: rk = 7 gives giop = 8
    // and a result of 9.
    giop = rk + 1;
    return rk + 2;
  }
  CORBA::Long giop() override { return pd_giop; }
  void giop(CORBA::Long v) override { pd_giop = v; }
  // Capture has a CORBA scope of its own in which ULong is a value, added here to the struct's
  // member; the unqualified CORBA::Long in this class still means the ORB's type.
  CORBA::Long is_proxy(const Capture::korvo::invoke& r) override { return r.giop + Capture::CORBA::ULong; }

 private:
  CORBA::Long pd_giop = 0;
};

// Arrays and sequences of arrays come back as they went, out values are
// copies of the in values, inout values are changed in a way the client
// checks.
class Later_i : public Shapes::_sk_Later {
 public:
  Shapes::Rows* _0KV__rows(const Shapes::Rows& a, Shapes::Rows*& b, Shapes::Rows& c) override {
    b = new Shapes::Rows(c);
    c = a;
    return new Shapes::Rows(a);
  }
  // Each matrix is treated differently, so a mix-up shows: 6 at a[1][2] and 7 at c[1][2] give 12
  // in b, 8 in c and 6 in the result. r comes from Grid_alloc and belongs to the caller on return.
  Shapes::Grid_slice* grid(const Shapes::Grid a, Shapes::Grid b, Shapes::Grid c) override {
    Shapes::Grid_slice* r = Shapes::Grid_alloc();
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) {
        b[i][j] = a[i][j] * 2;
        c[i][j] += 1;
        r[i][j] = a[i][j];
      }
    return r;
  }
  Shapes::Grids* grids(const Shapes::Grids& a) override { return new Shapes::Grids(a); }
  Shapes::Board* _0KV__board(const Shapes::Board& a, Shapes::Board*& b) override {
    b = new Shapes::Board(a);
    return new Shapes::Board(a);
  }
  Shapes::Cell* _0KV__cell(const Shapes::Cell& a, Shapes::Cell*& b) override {
    b = new Shapes::Cell(a);
    return new Shapes::Cell(a);
  }
  Shapes::Side side(Shapes::Side s) override { return s == Shapes::left ? Shapes::middle : Shapes::left; }
  Shapes::Refs* _0KV__refs(const Shapes::Refs& a, Shapes::RefChoice*& b) override {
    b = new Shapes::RefChoice;
    // Setting l also selects that branch of the union, so the client finds the discriminator true.
    b->l(a.later.in());
    return new Shapes::Refs(a);
  }
  Shapes::NameTables* names(const Shapes::NameTables& a) override { return new Shapes::NameTables(a); }
};

// Out values are the inout values as they came; inout values become the
// in values; results are the in values.
class Modes_i : public Objects::_sk_Modes {
 public:
  CORBA::Object_ptr _0KV__obj(CORBA::Object_ptr a, CORBA::Object_ptr& b, CORBA::Object_ptr& c) override {
    // b takes over the reference that c came with, so there is no release before c is overwritten.
    // A nil in c comes out in b as nil.
    b = c;
    c = CORBA::Object::_duplicate(a);
    return CORBA::Object::_duplicate(a);
  }
  Objects::Ref_ptr _0KV__ref(Objects::Ref_ptr a, Objects::Ref_ptr& b, Objects::Ref_ptr& c) override {
    b = c;
    c = CORBA::Object::_duplicate(a);
    return CORBA::Object::_duplicate(a);
  }
  CORBA::TypeCode_ptr kind(CORBA::TypeCode_ptr a, CORBA::TypeCode_ptr& b, CORBA::TypeCode_ptr& c) override {
    b = c;
    c = CORBA::TypeCode::_duplicate(a);
    return CORBA::TypeCode::_duplicate(a);
  }
  CORBA::Any* value(const CORBA::Any& a, CORBA::Any*& b, CORBA::Any& c) override {
    b = new CORBA::Any(c);
    c = a;
    return new CORBA::Any(a);
  }
};

// The echo of the servants below: out values are the inout values as they
// came, inout values become the in values, results are the in values.
template <class T>
T echo(const T& a, T& b, T& c) {
  // This line has to come first: once c = a has run, the incoming c is gone. For a = 1 and c = -2
  // the call leaves b = -2 and c = 1 and returns 1.
  b = c;
  c = a;
  return a;
}

// The same for sequences, b (possibly of a bounded type) made anew.
template <class T, class U>
T* echoHeld(const T& a, U*& b, T& c) {
  b = new U;
  // The length is set before elements are written, since an index is valid below the length only.
  // Copying one element at a time lets T and U be different classes, as with Stamps and FewStamps
  // in Echo_i.
  b->length(c.length());
  for (CORBA::ULong i = 0; i < c.length(); ++i) (*b)[i] = c[i];
  c = a;
  return new T(a);
}

class Echo_i : public Wide::_sk_Echo {
 public:
  CORBA::LongLong last() override { return pd_last; }
  void last(CORBA::LongLong v) override { pd_last = v; }
  CORBA::ULongLong highest() override { return Wide::HighestStamp; }
  CORBA::LongLong ll(CORBA::LongLong a, CORBA::LongLong& b, CORBA::LongLong& c) override { return echo(a, b, c); }
  Wide::Stamp ull(Wide::Stamp a, Wide::Stamp& b, Wide::Stamp& c) override { return echo(a, b, c); }
  CORBA::LongDouble ld(CORBA::LongDouble a, CORBA::LongDouble& b, CORBA::LongDouble& c) override {
    return echo(a, b, c);
  }
  Wide::Span span(const Wide::Span& a, Wide::Span& b, Wide::Span& c) override { return echo(a, b, c); }
  Wide::ByStamp byStamp(const Wide::ByStamp& a, Wide::ByStamp& b, Wide::ByStamp& c) override {
    return echo(a, b, c);
  }
  Wide::Spans* _0KV__spans(const Wide::Spans& a, Wide::Spans*& b, Wide::Spans& c) override { return echoHeld(a, b, c); }
  Wide::Ids* _0KV__ids(const Wide::Ids& a, Wide::Ids*& b, Wide::Ids& c) override { return echoHeld(a, b, c); }
  Wide::Stamps* _0KV__stamps(const Wide::Stamps& a, Wide::FewStamps*& b, Wide::Stamps& c) override {
    return echoHeld(a, b, c);
  }
  Wide::Reals* _0KV__reals(const Wide::Reals& a, Wide::Reals*& b, Wide::Reals& c) override { return echoHeld(a, b, c); }
  Wide::ById* _0KV__byId(const Wide::ById& a, Wide::ById*& b, Wide::ById& c) override {
    // Unlike in byStamp(), the out value and the result of this union are passed by pointer, so
    // echo() does not fit and the copies are made on the heap.
    b = new Wide::ById(c);
    c = a;
    return new Wide::ById(a);
  }
  Wide::IdPair_slice* pair(const Wide::IdPair a, Wide::IdPair b, Wide::IdPair c) override {
    for (int i = 0; i < 2; ++i) {
      b[i] = c[i];
      c[i] = a[i];
    }
    return Wide::IdPair_dup(a);
  }
  Wide::RealGrid_slice* grid(const Wide::RealGrid a, Wide::RealGrid b, Wide::RealGrid c) override {
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        b[i][j] = c[i][j];
        c[i][j] = a[i][j];
      }
    }
    return Wide::RealGrid_dup(a);
  }
  void check(CORBA::ULongLong limit) override {
    // The largest limit, 2^64 - 1, gives limit - 1 the bit pattern of -2 as a signed value, so one
    // exception carries a negative signed and a full unsigned 64-bit member.
    throw Wide::Overflow(static_cast<CORBA::LongLong>(limit - 1), limit, 0.5L);
  }

 private:
  CORBA::LongLong pd_last = 0;
};

class Till_i : public Money::_sk_Till {
 public:
  Money::Amount total() override { return pd_total; }
  void total(const Money::Amount& v) override { pd_total = v; }
  Money::Amount amount(const Money::Amount& a, Money::Amount& b, Money::Amount& c) override { return echo(a, b, c); }
  Money::Entry entry(const Money::Entry& a, Money::Entry& b, Money::Entry& c) override { return echo(a, b, c); }
  Money::Pick pick(const Money::Pick& a, Money::Pick& b, Money::Pick& c) override { return echo(a, b, c); }
  Money::Rates* _0KV__rates(const Money::Rates& a, Money::Rates*& b, Money::Rates& c) override {
    return echoHeld(a, b, c);
  }
  Money::Entries* _0KV__entries(const Money::Entries& a, Money::Entries*& b, Money::Entries& c) override {
    return echoHeld(a, b, c);
  }
  Money::Ledger_slice* ledger(const Money::Ledger a, Money::Ledger b, Money::Ledger c) override {
    for (int i = 0; i < 3; ++i) {
      b[i] = c[i];
      c[i] = a[i];
    }
    return Money::Ledger_dup(a);
  }
  // Throws whatever the amount, with the difference to the stored total: a total of 10 and a spend
  // of 12.5 carry 2.5. A client that checks the number has to set total() first.
  void spend(const Money::Amount& a) override { throw Money::Refused(a - pd_total); }

 private:
  Money::Amount pd_total;
};

class Trees_i : public Recursive::_sk_Trees {
 public:
  Recursive::Node* _0KV__node(const Recursive::Node& a, Recursive::Node*& b, Recursive::Node& c) override {
    return held(a, b, c);
  }
  Recursive::Branch* _0KV__branch(const Recursive::Branch& a, Recursive::Branch*& b, Recursive::Branch& c) override {
    return held(a, b, c);
  }
  Recursive::Expr* _0KV__expr(const Recursive::Expr& a, Recursive::Expr*& b, Recursive::Expr& c) override {
    return held(a, b, c);
  }
  CORBA::Any* value(const CORBA::Any& a) override { return new CORBA::Any(a); }

 private:
  template <class T>
  static T* held(const T& a, T*& b, T& c) {
    // b has the same type as c here, so unlike in echoHeld the copy constructor does the work. b
    // is taken from c before c changes.
    b = new T(c);
    c = a;
    return new T(a);
  }
};

class Glyphs_i : public Glyphs::_sk_Echo {
 public:
  CORBA::WChar last() override { return pd_last; }
  void last(CORBA::WChar v) override { pd_last = v; }
  CORBA::WChar* motto() override { return CORBA::wstring_dup(Glyphs::Greeting); }
  CORBA::WChar letter(CORBA::WChar a, CORBA::WChar& b, CORBA::WChar& c) override { return echo(a, b, c); }
  CORBA::WChar* text(const CORBA::WChar* a, CORBA::WChar*& b, CORBA::WChar*& c) override { return echoText(a, b, c); }
  CORBA::WChar* bounded(const CORBA::WChar* a, CORBA::WChar*& b, CORBA::WChar*& c) override {
    return echoText(a, b, c);
  }
  Glyphs::Entry* _0KV__entry(const Glyphs::Entry& a, Glyphs::Entry*& b, Glyphs::Entry& c) override {
    b = new Glyphs::Entry(c);
    c = a;
    return new Glyphs::Entry(a);
  }
  Glyphs::Entries* _0KV__entries(const Glyphs::Entries& a, Glyphs::Entries*& b, Glyphs::Entries& c) override {
    return echoHeld(a, b, c);
  }
  Glyphs::Letters* _0KV__letters(const Glyphs::Letters& a, Glyphs::Letters*& b, Glyphs::Letters& c) override {
    return echoHeld(a, b, c);
  }
  Glyphs::Texts* _0KV__texts(const Glyphs::Texts& a, Glyphs::Texts*& b, Glyphs::Texts& c) override {
    return echoHeld(a, b, c);
  }
  Glyphs::Pair_slice* pair(const Glyphs::Pair a, Glyphs::Pair b, Glyphs::Pair c) override {
    for (int i = 0; i < 2; ++i) {
      b[i] = c[i];
      c[i] = a[i];
    }
    return Glyphs::Pair_dup(a);
  }
  Glyphs::Sign* _0KV__sign(const Glyphs::Sign& a, Glyphs::Sign*& b, Glyphs::Sign& c) override {
    b = new Glyphs::Sign(c);
    c = a;
    return new Glyphs::Sign(a);
  }
  CORBA::Any* anything(const CORBA::Any& a, CORBA::Any*& b, CORBA::Any& c) override {
    b = new CORBA::Any(c);
    c = a;
    return new CORBA::Any(a);
  }
  void refuse(const CORBA::WChar* what) override { throw Glyphs::Unreadable(L'?', what); }

 private:
  static CORBA::WChar* echoText(const CORBA::WChar* a, CORBA::WChar*& b, CORBA::WChar*& c) {
    // The string of c moves to b without a copy, so it must not be freed here. c and the result
    // get separate copies of a because each is released by itself.
    b = c;
    c = CORBA::wstring_dup(a);
    return CORBA::wstring_dup(a);
  }
  CORBA::WChar pd_last = L'-';
};

}  // namespace

int main(int argc, char** argv) {
  // The order of these types is the order in which the references are printed, and the client
  // assigns them by position: Corpus reads the first eight lines, WideCorpus keeps the ninth.
  // Inserting or moving a servant shifts the references, so both sides must change together.
  return korvotest::serveUntilSignal<Derived_i, Mirror_i, Names_i, Later_i, Modes_i, Echo_i, Till_i, Trees_i, Glyphs_i>(
      argc, argv);
}
