// The client request engine over the real TCP transport: a scripted server
// on 127.0.0.1 answers requests made through tcpSocketMToutgoingFactory, in
// both byte orders, across several requests on one reused connection, and a
// refused reply retires the connection so the next request reconnects.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "giop/principal.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/rope.h"
#include "korvoORB/string.h"
#include "support/scripted_peer.h"
#include "support/tcp_plain.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_outgoing.h"

namespace {

using korvotest::Bytes;
using korvotest::giopMessage;
using korvotest::scriptedPeer;

// Runs echoString calls from the test thread while a second thread accepts connections and gives
// each one to a scriptedPeer. echoRequest() builds the octets the peer must see, and callEcho()
// makes the engine produce them, so the two have to agree on key, operation, principal and
// argument. The peers are created in the server thread but owned by the test, which therefore
// joins that thread before it looks at them. Request ids start at 1 on each connection, and the
// scripts rely on this.
const Bytes kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Bytes echoRequest(CORBA::ULong id, const std::string& arg) {
  giopMessage m(0);
  m.ulong(0).ulong(id).octet(1).ulong(12).octets(kKey);
  m.ulong(11).octets(Bytes{'e', 'c', 'h', 'o', 'S', 't', 'r', 'i', 'n', 'g', 0});
  m.ulong(7).octets(Bytes{'n', 'o', 'b', 'o', 'd', 'y', 0}).string(arg);
  return m.bytes();
}

// Makes one echoString call on rope and returns the result.
std::string callEcho(Rope* rope, const std::string& arg) {
  GIOP_C c(rope);
  CORBA::ULong size = GIOP_C::RequestHeaderSize(12, 11);
  // The engine needs the total size, GIOP header included, before the arguments are written. For
  // "little" the header ends at 67, is padded to 68, then come 4 octets of length and 7 of text
  // with its NUL: 79.
  size = korvo::giopAlign4(size) + 4 + static_cast<CORBA::ULong>(arg.size()) + 1;
  c.InitialiseRequest(kKey.data(), 12, "echoString", 11, size, 0);
  CORBA::ULong(arg.size() + 1) >>= c;
  c.put_char_array(arg.c_str(), static_cast<int>(arg.size() + 1));
  if (c.ReceiveReply() != GIOP::NO_EXCEPTION) throw std::runtime_error("unexpected reply status");
  CORBA::String_member result;
  result <<= c;
  c.RequestCompleted();
  return std::string(result);
}

class GiopClientTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    korvo::setDefaultPrincipal();
    tcpSocketEndpoint ep("127.0.0.1", listener.port());
    rope = factory.outgoingRopeTo(&ep);
    ASSERT_NE(static_cast<Rope*>(rope), nullptr);
  }

  korvotest::plainListener listener;
  tcpSocketMToutgoingFactory factory;
  Rope_var rope;
};

TEST_F(GiopClientTcp, RequestsOnOneConnectionInBothByteOrders) {
  std::unique_ptr<scriptedPeer> peer;
  std::thread server([&] {
    const int fd = listener.acceptOne();
    // A failed ASSERT here leaves only the lambda. The test itself goes on, which is why it checks
    // peer for null after the join.
    ASSERT_GE(fd, 0);
    peer = std::make_unique<scriptedPeer>(fd);
    peer->expect(echoRequest(1, "little")).send(korvotest::replyTo(1, 0, true).string("little").bytes());
    peer->expect(echoRequest(2, "big")).send(korvotest::replyTo(2, 0, false).string("big").bytes());
    peer->expectClose();
    peer->start();
  });
  EXPECT_EQ(callEcho(rope, "little"), "little");
  EXPECT_EQ(callEcho(rope, "big"), "big");
  // The script ends with expectClose(), so the client has to drop its connection before finish()
  // can report success.
  rope->CutStrands();
  server.join();
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->finish()) << peer->failure();
  EXPECT_FALSE(listener.pending()) << "the second request opened a new connection";
}

TEST_F(GiopClientTcp, RefusedReplyRetiresTheConnectionAndTheNextCallReconnects) {
  std::unique_ptr<scriptedPeer> first, second;
  std::thread server([&] {
    const int a = listener.acceptOne();
    ASSERT_GE(a, 0);
    first = std::make_unique<scriptedPeer>(a);
    Bytes bad = korvotest::replyTo(1, 0, true).string("x").bytes();
    bad[0] = 'X';  // not a GIOP message
    first->expect(echoRequest(1, "one")).send(bad).expectClose();
    first->start();
    // This second accept is reached only if the client connects again. The new connection counts
    // from the start, so "two" also carries request id 1.
    const int b = listener.acceptOne();
    ASSERT_GE(b, 0);
    second = std::make_unique<scriptedPeer>(b);
    second->expect(echoRequest(1, "two")).send(korvotest::replyTo(1, 0, true).string("two").bytes());
    second->start();
  });
  EXPECT_THROW(callEcho(rope, "one"), CORBA::COMM_FAILURE);
  EXPECT_EQ(callEcho(rope, "two"), "two");
  server.join();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->finish()) << first->failure();
  EXPECT_TRUE(second->finish()) << second->failure();
}

}  // namespace
