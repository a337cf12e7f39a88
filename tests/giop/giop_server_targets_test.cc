// The server engine driven against fake targets instead of the object
// table: which targets it asks for, what it hands them, and the replies it
// writes from their answers. A real socket pair carries the octets.
#include "giop/giop_server_targets.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/object_key.h"
#include "support/capture_stderr.h"
#include "support/giop_server_fixture.h"
#include "support/marshal_bytes.h"
#include "support/socket_pair_strand.h"

namespace {

using korvotest::Bytes;
using korvotest::giopMessage;

// The two 12-octet keys hold the same octets in opposite order, so they differ from the first
// octet on. The other two keys are 4 and 11 octets long and exercise the paths for keys that are
// not 12 octets.
const Bytes kKnownKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Bytes kUnknownKey = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
const Bytes kInitKey = {'I', 'N', 'I', 'T'};
const Bytes kTextKey = {'N', 'a', 'm', 'e', 'S', 'e', 'r', 'v', 'i', 'c', 'e'};

// Records every question; knows one object, under kKnownKey, which answers
// "ping" and raises TRANSIENT for "raise". The object is a token the engine
// only hands back: it is never dereferenced.
class fakeTargets : public giopServerTargets {
 public:
  korvoObject* locate(const korvoObjectKey& key) override {
    // Counted before the comparison, so a lookup that fails is counted as well.
    ++located;
    if (std::memcmp(key.octets(), kKnownKey.data(), kKnownKey.size()) == 0) return token();
    throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
  }
  korvoObject* bootstrapAgent() override {
    ++agentAsked;
    // With no agent, a Request to "INIT" ends as noTarget in upcall.
    return nullptr;
  }
  void release(korvoObject* target) override {
    // The engine must hand back the very pointer locate gave out, and a null or foreign one fails
    // here.
    EXPECT_EQ(target, token());
    ++released;
  }
  upcallResult upcall(GIOP_S& s, bool initKey) override {
    korvoObject* target = nullptr;
    // Only OBJECT_NOT_EXIST turns into noTarget. Another system exception thrown by locate leaves
    // upcall and reaches the engine.
    try {
      target = initKey ? bootstrapAgent() : locate(s.objectKey());
    } catch (const CORBA::OBJECT_NOT_EXIST&) {
    }
    if (!target) return noTarget;
    // Releases the target on each way out from here, the throws included. It is built after the
    // null check, so a request without a target leaves released at 0.
    struct holder {
      fakeTargets* t;
      korvoObject* obj;
      ~holder() { t->release(obj); }
    } held{this, target};
    ops.push_back(s.operation());
    if (ops.back() == "ping") {
      // The request is marked as received before the reply is started. A ping carries no results,
      // so the reply is the bare header.
      s.RequestReceived();
      s.InitialiseReply(GIOP::NO_EXCEPTION, GIOP_S::ReplyHeaderSize());
      s.ReplyCompleted();
      return served;
    }
    if (ops.back() == "raise") {
      s.RequestReceived();
      throw CORBA::TRANSIENT(3, CORBA::COMPLETED_NO);
    }
    if (ops.back() == "withdraw") {
      s.RequestReceived();
      throw std::runtime_error("account 17 is locked");
    }
    if (ops.back() == "odd") {
      s.RequestReceived();
      // An int has no what(), which makes the engine log an exception of unknown type.
      throw 17;
    }
    // Returned without touching the request any further. The engine itself then answers
    // BAD_OPERATION.
    return unknownOperation;
  }
  CORBA::Object* forward(const korvoObjectKey&, const CORBA::Octet* octets, CORBA::ULong length) override {
    ++forwardAsked;
    // Copied with the length given, so a key that was cut or padded to 12 octets on its way would
    // fail the comparison with the 11-octet kTextKey.
    forwardKey.assign(octets, octets + length);
    return nullptr;
  }
  std::size_t forwardSize(CORBA::Object*, std::size_t offset) override { return offset; }
  void marshalForward(CORBA::Object*, GIOP_S&) override {}
  void releaseForward(CORBA::Object*) override {}

  int located = 0, agentAsked = 0, released = 0, forwardAsked = 0;
  std::vector<std::string> ops;
  Bytes forwardKey;  // the key forward was last handed, as received

 private:
  // The address of a member is unique to this instance, which is all that release needs to check
  // it.
  korvoObject* token() { return reinterpret_cast<korvoObject*>(&pd_token); }
  int pd_token = 0;
};

// One whole GIOP message from fd, read within a bound; empty on failure.
Bytes readMessage(int fd) {
  Bytes m;
  // The 12 octets of the GIOP header come first, and want grows once they have told the length of
  // the body.
  std::size_t want = 12;
  while (m.size() < want) {
    pollfd p{fd, POLLIN, 0};
    // The five seconds bound each wait, not the message as a whole.
    if (::poll(&p, 1, 5000) != 1) return {};
    std::uint8_t buf[512];
    // Asking for no more than want - m.size() keeps the first reads inside the header, so m.size()
    // hits exactly 12 and octets of a following message stay in the socket.
    const ssize_t n = ::read(fd, buf, std::min(sizeof(buf), want - m.size()));
    if (n <= 0) return {};
    m.insert(m.end(), buf, buf + n);
    // The body length is taken as little-endian: 44, 0, 0, 0 in octets 8 to 11 gives want = 56. An
    // empty body leaves want at 12 and ends the loop.
    if (m.size() == 12) want = 12 + (m[8] | m[9] << 8 | m[10] << 16 | static_cast<std::size_t>(m[11]) << 24);
  }
  return m;
}

std::uint32_t ulongAt(const Bytes& m, std::size_t at) {
  return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | static_cast<std::uint32_t>(m[at + 3]) << 24;
}

// The body is the id, the key length and the key, so a 12-octet key makes 20 octets.
Bytes locateRequest(std::uint32_t id, const Bytes& key) {
  return giopMessage(GIOP::LocateRequest).ulong(id).ulong(static_cast<std::uint32_t>(key.size())).octets(key).bytes();
}

struct targetCase {
  const char* what;
  Bytes request;
  std::uint8_t replyType;
  std::uint32_t status;
  const char* exceptionName;  // in a SYSTEM_EXCEPTION reply, else null
  std::vector<std::string> ops;
  // The exact number of calls expected on the fake. A released of 1 goes with a known key, and
  // forwardAsked is 1 only where forwardKey is filled.
  int located, agentAsked, released, forwardAsked;
  Bytes forwardKey;
};

TEST(GiopServerTargets, TheEngineAsksItsTargetsAndAnswersFromThem) {
  const targetCase cases[] = {
      {"request to a known object", korvotest::request(7, kKnownKey, "ping").bytes(), GIOP::Reply,
       GIOP::NO_EXCEPTION, nullptr, {"ping"}, 1, 0, 1, 0, {}},
      {"operation the target does not know", korvotest::request(7, kKnownKey, "nope").bytes(), GIOP::Reply,
       GIOP::SYSTEM_EXCEPTION, "BAD_OPERATION", {"nope"}, 1, 0, 1, 0, {}},
      {"upcall raising a system exception", korvotest::request(7, kKnownKey, "raise").bytes(), GIOP::Reply,
       GIOP::SYSTEM_EXCEPTION, "TRANSIENT", {"raise"}, 1, 0, 1, 0, {}},
      {"unknown key asks for a forward", korvotest::request(7, kUnknownKey, "ping").bytes(), GIOP::Reply,
       GIOP::SYSTEM_EXCEPTION, "OBJECT_NOT_EXIST", {}, 1, 0, 0, 1, kUnknownKey},
      {"textual key reaches the forward intact", korvotest::request(7, kTextKey, "ping").bytes(), GIOP::Reply,
       GIOP::SYSTEM_EXCEPTION, "OBJECT_NOT_EXIST", {}, 1, 0, 0, 1, kTextKey},
      {"INIT asks for the bootstrap agent, then for a forward", korvotest::request(7, kInitKey, "get").bytes(),
       GIOP::Reply, GIOP::SYSTEM_EXCEPTION, "OBJECT_NOT_EXIST", {}, 0, 1, 0, 1, kInitKey},
      {"locate a known object", locateRequest(7, kKnownKey), GIOP::LocateReply, GIOP::OBJECT_HERE, nullptr, {}, 1,
       0, 1, 0, {}},
      {"locate an unknown key", locateRequest(7, kUnknownKey), GIOP::LocateReply, GIOP::UNKNOWN_OBJECT, nullptr, {},
       1, 0, 0, 1, kUnknownKey},
      {"locate a textual key", locateRequest(7, kTextKey), GIOP::LocateReply, GIOP::UNKNOWN_OBJECT, nullptr, {}, 1,
       0, 0, 1, kTextKey},
      {"locate INIT without an agent", locateRequest(7, kInitKey), GIOP::LocateReply, GIOP::UNKNOWN_OBJECT, nullptr,
       {}, 0, 1, 0, 0, {}},
  };
  // Each case has its own connection and fake, so the counters start at zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    korvotest::socketPairConnection conn;
    fakeTargets targets;
    ASSERT_EQ(::write(conn.client->fd(), c.request.data(), c.request.size()),
              static_cast<ssize_t>(c.request.size()));
    // One thread plays both peers, so the request has to be in the socket before the dispatcher
    // runs and the reply is read only after it returns.
    GIOP_S::dispatcher(conn.server, targets);
    const Bytes reply = readMessage(conn.client->fd());
    // The shortest answer is a LocateReply: 12 octets of header, 4 of request id and 4 of status.
    ASSERT_GE(reply.size(), 20u);
    EXPECT_EQ(reply[7], c.replyType);
    const bool isReply = c.replyType == GIOP::Reply;
    // A GIOP 1.0 Reply begins with its service context count at 12, which moves the id to 16 and
    // the status to 20. A LocateReply has no contexts, so they are at 12 and 16.
    EXPECT_EQ(ulongAt(reply, isReply ? 16 : 12), 7u) << "request id";
    EXPECT_EQ(ulongAt(reply, isReply ? 20 : 16), c.status);
    if (c.exceptionName) {
      // The exception body starts at 24 with the length of the repository id, so the text is
      // searched for instead of compared from the front.
      const std::string body(reply.begin() + 24, reply.end());
      EXPECT_NE(body.find(std::string("IDL:omg.org/CORBA/") + c.exceptionName + ":1.0"), std::string::npos) << body;
    }
    EXPECT_EQ(targets.ops, c.ops);
    EXPECT_EQ(targets.located, c.located);
    EXPECT_EQ(targets.agentAsked, c.agentAsked);
    EXPECT_EQ(targets.released, c.released);
    EXPECT_EQ(targets.forwardAsked, c.forwardAsked);
    EXPECT_EQ(targets.forwardKey, c.forwardKey);
  }
}

// A servant's C++ exception: the caller gets UNKNOWN(0, COMPLETED_MAYBE) as
// before, and the server's log names the operation, the object's key, the
// exception's type and its what().
TEST(GiopServerTargets, AForeignExceptionIsLoggedAndAnsweredUnknown) {
  const struct {
    const char* op;
    std::string logged;
  } cases[] = {
      {"withdraw", "Warning: operation \"withdraw\" on the object with key 0102030405060708090a0b0c raised "
                   "std::runtime_error: account 17 is locked; the caller gets CORBA::UNKNOWN.\n"},
      {"odd", "Warning: operation \"odd\" on the object with key 0102030405060708090a0b0c raised an exception of "
              "unknown type; the caller gets CORBA::UNKNOWN.\n"},
  };
  for (const auto& c : cases) {
    korvotest::socketPairConnection conn;
    fakeTargets targets;
    const Bytes request = korvotest::request(7, kKnownKey, c.op).bytes();
    ASSERT_EQ(::write(conn.client->fd(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // The capture must be in place before the dispatcher runs, as the warning is written during
    // that call.
    korvo_test::CaptureStderr capture;
    GIOP_S::dispatcher(conn.server, targets);
    EXPECT_EQ(c.logged, capture.text());
    const Bytes reply = readMessage(conn.client->fd());
    ASSERT_GE(reply.size(), 24u);
    EXPECT_EQ(ulongAt(reply, 20), static_cast<std::uint32_t>(GIOP::SYSTEM_EXCEPTION));
    const std::string body(reply.begin() + 24, reply.end());
    EXPECT_NE(body.find("IDL:omg.org/CORBA/UNKNOWN:1.0"), std::string::npos);
  }
}

// A target lookup that fails with a system exception other than
// OBJECT_NOT_EXIST: GIOP 1.2 says so (LOC_SYSTEM_EXCEPTION after the body's
// padding), earlier versions can only say the object is not known.
class refusingTargets : public fakeTargets {
 public:
  // The fake's counter is left alone here. No object is handed out, so there is none to release.
  korvoObject* locate(const korvoObjectKey&) override { throw CORBA::NO_PERMISSION(4, CORBA::COMPLETED_NO); }
};

TEST(GiopServerTargets, LocateFailuresInEachVersion) {
  const std::string id = "IDL:omg.org/CORBA/NO_PERMISSION:1.0";
  // The announced size of 60 is id 4, status 4, padding 4, string length 4, the id with its NUL
  // 36, minor 4 and completion 4. The padding moves the exception from offset 20 to 24, a multiple
  // of 8.
  Bytes expected12 = {'G', 'I', 'O', 'P', 1, 2, 1, 4, 60, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0};
  expected12.insert(expected12.end(), id.begin(), id.end());
  const Bytes tail = {0, 4, 0, 0, 0, 1, 0, 0, 0};  // the NUL, minor 4, COMPLETED_NO
  expected12.insert(expected12.end(), tail.begin(), tail.end());
  // In the 1.2 request the four zero octets after the id are the addressing discriminator 0,
  // meaning that an object key follows, and its padding. The 1.0 request has the key length right
  // after the id.
  const struct {
    const char* what;
    Bytes request;
    Bytes reply;
  } cases[] = {
      {"1.2", giopMessage(GIOP::LocateRequest).headerBlock({'G', 'I', 'O', 'P', 1, 2, 1, 3}).ulong(7).octets({0, 0, 0, 0})
                  .ulong(12).octets(kKnownKey).bytes(),
       expected12},
      {"1.0", locateRequest(7, kKnownKey), {'G', 'I', 'O', 'P', 1, 0, 1, 4, 8, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
  };
  if (korvo::myByteOrder != 1) GTEST_SKIP() << "the literal octets are those of a little-endian host";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    korvotest::socketPairConnection conn;
    refusingTargets targets;
    ASSERT_EQ(::write(conn.client->fd(), c.request.data(), c.request.size()),
              static_cast<ssize_t>(c.request.size()));
    GIOP_S::dispatcher(conn.server, targets);
    EXPECT_EQ(readMessage(conn.client->fd()), c.reply);
    // A refused lookup is not an unknown key, so no forward may be looked for.
    EXPECT_EQ(targets.forwardAsked, 0);
  }
}

}  // namespace
