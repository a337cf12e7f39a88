// The CDR forms of the CosNaming types and of the NamingContext exceptions in
// memory streams of both byte orders: what is written, what is read back,
// and what a reader refuses (enum values out of range, unterminated strings,
// counts the data cannot hold).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "korvoORB/mem_buffered_stream.h"
#include "support/marshal_bytes.h"
#include "support/scripted_server.h"

namespace {

using CosNaming::Binding;
using CosNaming::BindingList;
using CosNaming::Name;
using CosNaming::NamingContext;
using korvotest::Bytes;

// CDR octets in a chosen byte order, aligned from the start.
class cdrOut {
 public:
  explicit cdrOut(bool littleEndian) : pd_le(littleEndian) {}
  // Pads relative to the start of the buffer, so the octets are valid when loaded at offset 0, as
  // loadIn does.
  cdrOut& ulong(CORBA::ULong v) {
    while (pd_b.size() % 4) pd_b.push_back(0);
    Bytes w = korvotest::ulongIn(v, pd_le);
    pd_b.insert(pd_b.end(), w.begin(), w.end());
    return *this;
  }
  // The length includes the NUL: "a" gives 2, then the letter and a zero. Padding is left to the
  // next ulong.
  cdrOut& string(const std::string& s) {
    ulong(static_cast<CORBA::ULong>(s.size() + 1));
    pd_b.insert(pd_b.end(), s.begin(), s.end());
    pd_b.push_back(0);
    return *this;
  }
  // Adds octets with no length, padding or terminator, which lets a test build malformed strings.
  cdrOut& raw(const Bytes& b) {
    pd_b.insert(pd_b.end(), b.begin(), b.end());
    return *this;
  }
  const Bytes& bytes() const { return pd_b; }

 private:
  bool pd_le;
  Bytes pd_b;
};

// Assigning through c_str() copies the text, so the name does not depend on parts after the
// return.
Name nameOf(std::vector<std::pair<std::string, std::string>> parts) {
  Name n;
  n.length(static_cast<CORBA::ULong>(parts.size()));
  for (CORBA::ULong i = 0; i < n.length(); ++i) {
    n[i].id = parts[i].first.c_str();
    n[i].kind = parts[i].second.c_str();
  }
  return n;
}

void expectName(const Name& n, std::vector<std::pair<std::string, std::string>> parts) {
  // Stops this helper before the index could pass the end of either list. An ASSERT leaves only
  // the helper; the calling test goes on.
  ASSERT_EQ(parts.size(), n.length());
  for (CORBA::ULong i = 0; i < n.length(); ++i) {
    EXPECT_STREQ(parts[i].first.c_str(), n[i].id.in()) << i;
    EXPECT_STREQ(parts[i].second.c_str(), n[i].kind.in()) << i;
  }
}

// The stream loaded with octets of the given order, ready to read.
void loadIn(MemBufferedStream& s, const Bytes& b, bool littleEndian) {
  // The stream's order flag is 1 for little endian and 0 for big endian.
  korvotest::load(s, b, littleEndian ? 1 : 0);
}

// The parameter is true for little endian and false for big endian.
class CosNamingTypes : public ::testing::TestWithParam<bool> {};

TEST_P(CosNamingTypes, NameAndBindingListsReadInEitherOrder) {
  const bool le = GetParam();
  // A list of two bindings: ("a","b") object, ("", "k") / ("x","") context.
  const Bytes wire = cdrOut(le)
                         .ulong(2)
                         .ulong(1).string("a").string("b").ulong(0)
                         .ulong(2).string("").string("k").string("x").string("").ulong(1)
                         .bytes();
  MemBufferedStream s;
  loadIn(s, wire, le);
  BindingList bl;
  bl <<= s;
  ASSERT_EQ(2u, bl.length());
  expectName(bl[0].binding_name, {{"a", "b"}});
  EXPECT_EQ(CosNaming::nobject, bl[0].binding_type);
  expectName(bl[1].binding_name, {{"", "k"}, {"x", ""}});
  EXPECT_EQ(CosNaming::ncontext, bl[1].binding_type);
  // The final ULong, the second binding's type, ends the data, so nothing may be left over.
  EXPECT_EQ(0u, s.unRead());

  // Written in host order, the list gives the same octets as read when the
  // order is the host's, and its precomputed size is exact.
  if (le == (korvo::myByteOrder != 0)) {
    MemBufferedStream out;
    bl >>= out;
    EXPECT_EQ(wire, korvotest::held(out));
    EXPECT_EQ(wire.size(), bl.NP_alignedSize(0));
  }
}

TEST_P(CosNamingTypes, EmptyNameIsACountOfZero) {
  const bool le = GetParam();
  MemBufferedStream s;
  loadIn(s, cdrOut(le).ulong(0).bytes(), le);
  // Starts with one component, so a count of zero has to clear what was there.
  Name n = nameOf({{"junk", ""}});
  n <<= s;
  EXPECT_EQ(0u, n.length());

  MemBufferedStream out;
  Name().operator>>=(out);
  EXPECT_EQ(korvotest::ulongIn(0, korvo::myByteOrder), korvotest::held(out));
}

TEST_P(CosNamingTypes, NotFoundAndCannotProceedMembers) {
  const bool le = GetParam();
  {
    MemBufferedStream s;
    // The first 2 is the reason, not_object; the second is the number of components that follow.
    loadIn(s, cdrOut(le).ulong(2).ulong(2).string("p").string("").string("q").string("r").bytes(), le);
    NamingContext::NotFound e;
    e <<= s;
    EXPECT_EQ(NamingContext::not_object, e.why);
    expectName(e.rest_of_name, {{"p", ""}, {"q", "r"}});
  }
  {
    // A nil context: the empty type id and no profiles.
    MemBufferedStream s;
    loadIn(s, cdrOut(le).string("").ulong(0).ulong(1).string("z").string("").bytes(), le);
    NamingContext::CannotProceed e;
    e <<= s;
    EXPECT_TRUE(CORBA::is_nil(e.cxt));
    expectName(e.rest_of_name, {{"z", ""}});
  }
}

TEST_P(CosNamingTypes, RefusedInput) {
  const bool le = GetParam();
  struct Case {
    const char* what;
    Bytes wire;
    int kind;  // 0 Binding, 1 NotFound, 2 Name
  };
  // Binding types stop at 1 and reasons at 2, so the first two rows are one past the end. The id
  // of length 2 holds 'a' and 'b' with no NUL: the reader refuses it, unlike String_member, which
  // adds a terminator. The last two rows claim more components than the remaining octets, 8 and 0,
  // could hold.
  const std::vector<Case> cases = {
      {"binding type 2", cdrOut(le).ulong(1).string("a").string("").ulong(2).bytes(), 0},
      {"reason 3", cdrOut(le).ulong(3).ulong(0).bytes(), 1},
      {"id without its NUL", cdrOut(le).ulong(1).ulong(2).raw({'a', 'b'}).string("").bytes(), 2},
      {"string longer than the data", cdrOut(le).ulong(1).ulong(100).raw({'a', 0}).bytes(), 2},
      {"count beyond the data", cdrOut(le).ulong(0x10000000).ulong(0).ulong(0).bytes(), 2},
      {"count of 2^32-1", cdrOut(le).ulong(0xffffffffu).bytes(), 2},
  };
  for (const Case& c : cases) {
    MemBufferedStream s;
    loadIn(s, c.wire, le);
    // Only MARSHAL is caught; another exception type would escape and fail the test.
    try {
      if (c.kind == 0) {
        Binding b;
        b <<= s;
      } else if (c.kind == 1) {
        NamingContext::NotFound e;
        e <<= s;
      } else {
        Name n;
        n <<= s;
      }
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const CORBA::MARSHAL& e) {
      EXPECT_EQ(CORBA::COMPLETED_NO, e.completed()) << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, CosNamingTypes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "little" : "big"; });

TEST(CosNamingValues, ExceptionsCopyTheirMembersAndSizesAreExact) {
  korvotest::tcpClientRuntime();
  NamingContext::NotFound nf(NamingContext::not_context, nameOf({{"a", "b"}, {"c", ""}}));
  NamingContext::NotFound copy(nf);
  // Emptying the original shows that the copy holds its own components.
  nf.rest_of_name.length(0);
  EXPECT_EQ(NamingContext::not_context, copy.why);
  expectName(copy.rest_of_name, {{"a", "b"}, {"c", ""}});
  NamingContext::NotFound assigned;
  assigned = copy;
  expectName(assigned.rest_of_name, {{"a", "b"}, {"c", ""}});

  // Different start offsets exercise the leading padding. From 0 the exception ends at 37; from 1,
  // 3 and 4 the reason lands at 4 and the end is 41.
  for (CORBA::ULong start : {0u, 1u, 3u, 4u}) {
    MemBufferedStream s;
    for (CORBA::ULong i = 0; i < start; ++i) CORBA::Octet(0) >>= s;
    copy >>= s;
    EXPECT_EQ(s.alreadyWritten(), copy.NP_alignedSize(start)) << start;
  }

  // A CannotProceed holding a reference writes it and reads it back.
  CORBA::Object_var obj(korvotest::tcpReference(4321, Bytes{1, 2, 3}, CosNaming_NamingContext_IntfRepoID));
  CosNaming::NamingContext_var nc(NamingContext::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(nc));
  NamingContext::CannotProceed cp(nc, nameOf({{"r", ""}}));
  MemBufferedStream s;
  cp >>= s;
  EXPECT_EQ(s.alreadyWritten(), cp.NP_alignedSize(0));
  NamingContext::CannotProceed back;
  back <<= s;
  ASSERT_FALSE(CORBA::is_nil(back.cxt));
  // Compares by equivalence because the reference read back need not be the same proxy object as
  // nc.
  EXPECT_TRUE(back.cxt->_is_equivalent(nc));
  expectName(back.rest_of_name, {{"r", ""}});
  // The copy holds a context reference of its own, as back and other are both destroyed at the end
  // of the test.
  NamingContext::CannotProceed other(back);
  EXPECT_TRUE(other.cxt->_is_equivalent(nc));
}

TEST(CosNamingValues, HoldersOwnTheirValues) {
  CosNaming::Binding_var b(new Binding);
  b->binding_name = nameOf({{"x", "y"}});
  CosNaming::Binding_var copy(b);
  // Copying a Binding_var copies the binding, so emptying the first leaves the second with its
  // component.
  b->binding_name.length(0);
  EXPECT_EQ(1u, copy->binding_name.length());
  Binding* raw = nullptr;
  {
    // The inner scope ends the life of out, while the binding assigned through it stays in raw for
    // the caller to delete.
    CosNaming::Binding_out out(raw);
    out = new Binding;
  }
  ASSERT_NE(nullptr, raw);
  delete raw;
  // Building an out argument from a _var empties it first, so the callee starts from a null
  // pointer.
  CosNaming::Binding_out into(copy);
  EXPECT_EQ(nullptr, into.ptr());
}

}  // namespace
