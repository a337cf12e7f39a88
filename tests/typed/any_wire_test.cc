// Anys in requests to any_echo_server, written octet by octet by this test on
// a plain TCP connection: in both byte orders, at both 8-octet phases
// (echoAny and echoAfterLong), with padding octets that are not zero, as
// another ORB sends them; the replies carry the value back in host order.
// Between them, on the same connection, requests whose Any is refused part
// way (an indirection that points outside its TypeCode, forward or round a
// loop without a sequence, nesting past the limit, a count beyond the
// message, a wrong exception id): each gets a system exception reply, and
// the next request on the connection is served. Anys of a recursive type, a
// tree fifty levels deep and a wide one, come back equal in both byte orders
// at both phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "korvoORB/any.h"
#include "korvoORB/giop.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/typecode.h"
#include "support/any_values.h"
#include "support/cdr_builder.h"
#include "support/child_process.h"
#include "support/giop_server_fixture.h"
#include "support/ior_address.h"
#include "support/marshal_bytes.h"
#include "support/scripted_server.h"

namespace {

using korvotest::Bytes;
using korvotest::dupTc;
using korvotest::giopMessage;

// S { long a; double b; string c; }
CORBA::TypeCode_ptr sampleTc() {
  return korvotest::structTc(CORBA::tk_struct, "IDL:Wire/S:1.0", "S",
                             {{"a", dupTc(CORBA::_tc_long)}, {"b", dupTc(CORBA::_tc_double)},
                              {"c", dupTc(CORBA::_tc_string)}});
}

// The encapsulation of tc as it travels (its own byte-order octet first).
Bytes encapsulation(CORBA::TypeCode_ptr tc) {
  MemBufferedStream s;
  *tc >>= s;
  Bytes b = korvotest::held(s);
  return Bytes(b.begin() + 8, b.end());
}

Bytes doubleIn(double d, bool littleEndian) {
  Bytes b(8);
  std::memcpy(b.data(), &d, 8);
  if (littleEndian != bool(korvo::myByteOrder)) std::reverse(b.begin(), b.end());
  return b;
}

// Padding as another ORB may leave it: not zeros.
giopMessage& padTo(giopMessage& m, unsigned boundary, std::size_t bodyStart) {
  while ((m.bytes().size() - bodyStart) % boundary) m.octet(0xa5);
  return m;
}

// A request whose Any is S {a, b, c}, preceded by the long 41 for
// echoAfterLong.
Bytes sampleRequest(CORBA::ULong id, const Bytes& key, bool afterLong, bool le, CORBA::Long a, double b,
                    const std::string& c) {
  giopMessage m = korvotest::request(id, key, afterLong ? "echoAfterLong" : "echoAny", true, le);
  if (afterLong) m.ulong(41);
  CORBA::TypeCode_var tc(sampleTc());
  const Bytes enc = encapsulation(tc);
  m.ulong(CORBA::tk_struct).ulong(static_cast<CORBA::ULong>(enc.size())).octets(enc);
  padTo(m, 4, 0).ulong(static_cast<CORBA::ULong>(a));
  padTo(m, 8, 0).octets(doubleIn(b, le));
  m.string(c);
  return m.bytes();
}

// The reply body's Anys read back; nothing unless it is a NO_EXCEPTION reply
// to id.
std::optional<std::vector<CORBA::Any*>> replyAnys(const Bytes& reply, CORBA::ULong id, bool afterLong) {
  if (reply.size() < 24 || reply[7] != GIOP::Reply) return std::nullopt;
  MemBufferedStream s;
  korvotest::load(s, reply, reply[6] & 1);
  s.skip(16);
  CORBA::ULong gotId = 0, status = 9;
  gotId <<= s;
  status <<= s;
  if (gotId != id || status != GIOP::NO_EXCEPTION) return std::nullopt;
  std::vector<CORBA::Any*> out;
  if (afterLong) {
    CORBA::Long l = 0;
    l <<= s;
    if (l != 41) return std::nullopt;
  }
  auto* a = new CORBA::Any;
  *a <<= s;
  out.push_back(a);
  return out;
}

std::string systemExceptionOf(const Bytes& reply, CORBA::ULong id) {
  if (reply.size() < 24 || reply[7] != GIOP::Reply) return "not a reply";
  MemBufferedStream s;
  korvotest::load(s, reply, reply[6] & 1);
  s.skip(16);
  CORBA::ULong gotId = 0, status = 9;
  gotId <<= s;
  status <<= s;
  if (gotId != id) return "another request id";
  if (status != GIOP::SYSTEM_EXCEPTION) return "status " + std::to_string(status);
  CORBA::ULong len = 0;
  len <<= s;
  std::string name(len, '\0');
  s.get_char_array(reinterpret_cast<CORBA::Char*>(&name[0]), static_cast<int>(len));
  return name.substr(0, len ? len - 1 : 0);
}

// struct R { m } in the message's byte order, whose member m is an
// indirection with that offset, inside a sequence or directly; then a value
// (a count of 0) for when the TypeCode were taken. The offset field is at 68
// of the TypeCode through the sequence, at 56 directly: -68 and -56 would
// point at the struct's kind.
void indirectStruct(giopMessage& m, CORBA::Long offset, bool inSequence) {
  const bool le = m.bytes()[6] & 1;
  korvotest::CdrBuilder e(le);
  e.octet(le).str("IDL:Wire/R:1.0").str("R").u32(1).str("m");
  if (inSequence) {
    e.tc(CORBA::tk_sequence, [offset](korvotest::CdrBuilder& q) {
      q.u32(0xffffffffu).u32(static_cast<std::uint32_t>(offset)).u32(0);
    });
  } else {
    e.u32(0xffffffffu).u32(static_cast<std::uint32_t>(offset));
  }
  m.ulong(CORBA::tk_struct).ulong(static_cast<CORBA::ULong>(e.bytes().size())).octets(e.bytes());
  m.ulong(0);
}

// struct Tree { double d; sequence<Tree> kids; }
CORBA::TypeCode_ptr treeTc() {
  CORBA::TypeCode_var self = CORBA::TypeCode::NP_recursiveTc("IDL:Wire/Tree:1.0");
  return korvotest::structTc(CORBA::tk_struct, "IDL:Wire/Tree:1.0", "Tree",
                             {{"d", dupTc(CORBA::_tc_double)}, {"kids", korvotest::seqTc(0, dupTc(self))}});
}

// A chain depth levels deep whose last node has width children, node values
// counting up from 1, written in the message's byte order.
void treeValue(giopMessage& m, bool le, unsigned depth, CORBA::ULong width, double& next) {
  padTo(m, 8, 0).octets(doubleIn(next++, le));
  if (depth > 1) {
    m.ulong(1);
    treeValue(m, le, depth - 1, width, next);
    return;
  }
  m.ulong(width);
  for (CORBA::ULong i = 0; i < width; ++i) {
    padTo(m, 8, 0).octets(doubleIn(next++, le));
    m.ulong(0);
  }
}

// The node values of a tree value in order.
void readTree(MemBufferedStream& s, std::vector<double>& values) {
  CORBA::Double d;
  d <<= s;
  values.push_back(d);
  CORBA::ULong n;
  n <<= s;
  for (CORBA::ULong i = 0; i < n; ++i) readTree(s, values);
}

class AnyWire : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    auto l = server.line(std::chrono::seconds(20));
    ASSERT_TRUE(l && l->substr(0, 4) == "IOR:");
    address = korvotest::decodeIor(*l);
  }
  void TearDown() override { server.kill(); }

  // Sends the well-formed request id and checks the value comes back.
  void expectServed(korvotest::rawClient& c, CORBA::ULong id, bool afterLong, bool le) {
    SCOPED_TRACE("request " + std::to_string(id));
    const std::string text = "label-" + std::to_string(id);
    ASSERT_TRUE(c.send(sampleRequest(id, address.key, afterLong, le, CORBA::Long(id) * -3, id + 0.125, text)));
    auto reply = c.message();
    ASSERT_TRUE(reply);
    auto anys = replyAnys(*reply, id, afterLong);
    ASSERT_TRUE(anys) << systemExceptionOf(*reply, id);
    CORBA::Any_var a((*anys)[0]);
    CORBA::TypeCode_var t(a->type()), expected(sampleTc());
    EXPECT_TRUE(t->equal(expected));
    MemBufferedStream v;
    a->NP_getBuffer(v);
    CORBA::Long l = 0;
    CORBA::Double d = 0;
    l <<= v;
    d <<= v;
    char* s = korvo::cdr_get_terminated_string(v, CORBA::COMPLETED_NO);
    CORBA::String_var held(s);
    EXPECT_EQ(l, CORBA::Long(id) * -3);
    EXPECT_EQ(d, id + 0.125);
    EXPECT_EQ(std::string(s), text);
  }

  korvotest::childProcess server{korvotest::binPath("any_echo_server"), {korvotest::binPath("any_echo_server")}};
  korvotest::iorAddress address;
};

TEST_F(AnyWire, BothByteOrdersBothPhasesNonZeroPadding) {
  korvotest::rawClient c(address.port);
  CORBA::ULong id = 1;
  for (bool le : {true, false})
    for (bool afterLong : {false, true}) expectServed(c, id++, afterLong, le);
}

TEST_F(AnyWire, RefusedAnysLeaveTheConnectionServing) {
  struct Case {
    const char* what;
    std::function<void(giopMessage&)> any;  // the octets of the bad Any
    const char* exception;
  };
  CORBA::TypeCode_var ex(korvotest::structTc(CORBA::tk_except, "IDL:Wire/Oops:1.0", "Oops",
                                             {{"code", dupTc(CORBA::_tc_long)}}));
  CORBA::TypeCode_var seqLong(korvotest::seqTc(0, dupTc(CORBA::_tc_long)));
  const std::vector<Case> cases = {
      {"indirection", [](giopMessage& m) { m.ulong(0xffffffffu).ulong(0xfffffff8u); }, "BAD_TYPECODE"},
      {"indirection forward", [&](giopMessage& m) { indirectStruct(m, 8, true); }, "BAD_TYPECODE"},
      {"indirection outside its TypeCode", [&](giopMessage& m) { indirectStruct(m, -72, true); }, "BAD_TYPECODE"},
      {"indirection round a loop without a sequence", [&](giopMessage& m) { indirectStruct(m, -56, false); },
       "BAD_TYPECODE"},
      {"any in any past the nesting limit",
       [](giopMessage& m) {
         for (int i = 0; i < 5000; ++i) m.ulong(CORBA::tk_any);
         m.ulong(CORBA::tk_long).ulong(1);
       },
       "BAD_TYPECODE"},
      {"sequence count beyond the message",
       [&](giopMessage& m) {
         const Bytes enc = encapsulation(seqLong);
         m.ulong(CORBA::tk_sequence).ulong(static_cast<CORBA::ULong>(enc.size())).octets(enc);
         m.ulong(0x40000000u).ulong(1).ulong(2);
       },
       "MARSHAL"},
      {"exception with another id",
       [&](giopMessage& m) {
         const Bytes enc = encapsulation(ex);
         m.ulong(CORBA::tk_except).ulong(static_cast<CORBA::ULong>(enc.size())).octets(enc);
         m.string("IDL:Wire/Other:1.0").ulong(7);
       },
       "MARSHAL"},
      {"string past the message",
       [](giopMessage& m) { m.ulong(CORBA::tk_string).ulong(0).ulong(1000).octets({'a', 'b'}); }, "MARSHAL"},
  };
  korvotest::rawClient c(address.port);
  CORBA::ULong id = 1;
  for (const Case& k : cases) {
    for (bool le : {true, false}) {
      SCOPED_TRACE(std::string(k.what) + (le ? " little-endian" : " big-endian"));
      giopMessage m = korvotest::request(id, address.key, "echoAny", true, le);
      k.any(m);
      ASSERT_TRUE(c.send(m.bytes()));
      auto reply = c.message();
      ASSERT_TRUE(reply) << "no answer";
      EXPECT_EQ(systemExceptionOf(*reply, id), std::string("IDL:omg.org/CORBA/") + k.exception + ":1.0");
      ++id;
      expectServed(c, id++, !le, le);
    }
  }
}

TEST_F(AnyWire, RecursiveAnysComeBackEqual) {
  korvotest::rawClient c(address.port);
  CORBA::TypeCode_var tc(treeTc());
  const Bytes enc = encapsulation(tc);
  CORBA::ULong id = 1;
  const struct {
    unsigned depth;
    CORBA::ULong width;
  } trees[] = {{50, 0}, {3, 400}};
  for (const auto& t : trees) {
    for (bool le : {true, false}) {
      for (bool afterLong : {false, true}) {
        SCOPED_TRACE("depth " + std::to_string(t.depth) + (le ? " little-endian" : " big-endian") +
                     (afterLong ? " after a long" : ""));
        giopMessage m = korvotest::request(id, address.key, afterLong ? "echoAfterLong" : "echoAny", true, le);
        if (afterLong) m.ulong(41);
        m.ulong(CORBA::tk_struct).ulong(static_cast<CORBA::ULong>(enc.size())).octets(enc);
        double next = 1;
        treeValue(m, le, t.depth, t.width, next);
        ASSERT_TRUE(c.send(m.bytes()));
        auto reply = c.message();
        ASSERT_TRUE(reply);
        auto anys = replyAnys(*reply, id, afterLong);
        ASSERT_TRUE(anys) << systemExceptionOf(*reply, id);
        CORBA::Any_var a((*anys)[0]);
        CORBA::TypeCode_var back(a->type());
        EXPECT_TRUE(back->equal(tc));
        MemBufferedStream v;
        a->NP_getBuffer(v);
        std::vector<double> values;
        readTree(v, values);
        ASSERT_EQ(values.size(), t.depth + t.width);
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], double(i + 1));
        ++id;
      }
    }
  }
}

}  // namespace
