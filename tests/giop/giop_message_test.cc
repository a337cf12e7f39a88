// The message pieces both engines share, over a real socketpair: headers
// written from the templates and read back, size fields in either byte order,
// service context lists, and the engine's size limit.
#include "korvoORB/giop.h"

#include <gtest/gtest.h>

#include "korvoORB/exceptions.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/tunables.h"
#include "support/marshal_bytes.h"
#include "support/socket_pair_strand.h"

namespace {

using korvotest::Bytes;
using korvotest::cat;
using korvotest::ulongIn;
using GIOP_Basetypes::MessageHeader;

// Octets written on the server end arrive on the client end.
struct Pair {
  korvotest::socketPairConnection conn;
  void send(const Bytes& b) {
    NetBufferedStream out(conn.server, 0, 1);
    out.put_char_array(reinterpret_cast<const CORBA::Char*>(b.data()), static_cast<int>(b.size()));
    out.flush(1);
  }
};

TEST(GiopMessage, EmptyMessagesCarrySizeZeroAndNoBody) {
  Pair p;
  {
    NetBufferedStream out(p.conn.server, 0, 1);
    out.WrMessageSize(12);
    korvo::giopWriteHeader(out, MessageHeader::MessageError, 0, 0);
    EXPECT_EQ(out.WrMessageSpaceLeft(), 0u);
    out.flush(1);
    out.WrMessageSize(12);
    korvo::giopWriteHeader(out, MessageHeader::CloseConnection, 0, 0);
    out.flush(1);
  }
  NetBufferedStream in(p.conn.client, 1, 0);
  for (CORBA::Octet type : {6, 5}) {
    in.RdMessageSizeUnknown(korvo::myByteOrder);
    CORBA::Octet hdr[8];
    korvo::giopReadHeaderBlock(in, hdr);
    EXPECT_TRUE(korvo::giopHeaderMatches(hdr, type == 6 ? MessageHeader::MessageError : MessageHeader::CloseConnection, 1));
    EXPECT_TRUE(korvo::giopHeaderMatches(hdr, MessageHeader::Request, 0));  // magic and version only
    EXPECT_FALSE(korvo::giopHeaderMatches(hdr, MessageHeader::Request, 1));
    EXPECT_EQ(hdr[7], type);
    EXPECT_EQ(korvo::giopReadMessageSize(in, korvo::giopByteOrder(hdr)), 0u);
  }
}

// The size field follows octet 6, whatever the stream's or the host's order;
// any non-zero octet 6 reads as little-endian, body and size alike.
TEST(GiopMessage, SizeFieldAndBodyFollowTheByteOrderOctet) {
  struct Row {
    CORBA::Octet flag;
    bool le;
  } rows[] = {{0, false}, {1, true}, {2, true}, {0xff, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.flag));
    Pair p;
    p.send(cat({{'G', 'I', 'O', 'P', 1, 0, r.flag, 1}, ulongIn(8, r.le), ulongIn(0, r.le), ulongIn(0x01020304, r.le)}));
    NetBufferedStream in(p.conn.client, 1, 0);
    in.RdMessageSizeUnknown(korvo::myByteOrder);
    CORBA::Octet hdr[8];
    korvo::giopReadHeaderBlock(in, hdr);
    const CORBA::Boolean order = korvo::giopByteOrder(hdr);
    EXPECT_EQ(order, r.le ? 1 : 0);
    const CORBA::ULong size = korvo::giopReadMessageSize(in, order);
    ASSERT_EQ(size, 8u);
    in.RdMessageSize(size, order);
    korvo::giopSkipServiceContexts(in);
    CORBA::ULong v;
    v <<= in;
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_EQ(in.RdMessageUnRead(), 0u);
  }
}

TEST(GiopMessage, ServiceContextListsAreCheckedAgainstTheMessage) {
  struct Row {
    const char* what;
    Bytes list;
    bool ok;
  } rows[] = {
      {"two entries", cat({ulongIn(2, 1), ulongIn(1, 1), ulongIn(3, 1), {7, 7, 7, 0}, ulongIn(2, 1), ulongIn(0, 1)}), true},
      {"count beyond the message", cat({ulongIn(0x20000000, 1), ulongIn(0, 1), ulongIn(0, 1)}), false},
      {"count wrapping 32 bits", cat({ulongIn(0xffffffff, 1), ulongIn(0, 1), ulongIn(0, 1)}), false},
      {"data beyond the message", cat({ulongIn(1, 1), ulongIn(0, 1), ulongIn(0xfffffff0, 1)}), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Pair p;
    const Bytes body = cat({r.list, ulongIn(99, 1)});
    p.send(body);
    NetBufferedStream in(p.conn.client, 1, 0);
    in.RdMessageSize(static_cast<CORBA::ULong>(body.size()), 1);
    if (r.ok) {
      korvo::giopSkipServiceContexts(in);
      CORBA::ULong v;
      v <<= in;
      EXPECT_EQ(v, 99u);
    } else {
      EXPECT_THROW(korvo::giopSkipServiceContexts(in), CORBA::MARSHAL);
      EXPECT_GT(in.RdMessageUnRead(), 0u);  // the list's data was not skipped
    }
  }
}

TEST(GiopMessage, EngineLimitIsTheLowerOfStreamAndTunable) {
  const CORBA::ULong saved = korvoORB::MaxMessageSize();
  Pair p;
  {
    NetBufferedStream s(p.conn.client, 1, 1);
    EXPECT_EQ(korvo::giopEngineMaxMessageSize(s), 2097152u);
    korvoORB::MaxMessageSize(0xffffffffu);
    EXPECT_EQ(korvo::giopEngineMaxMessageSize(s), 0xffffffffu - 12);  // the strand's limit minus the header
    korvoORB::MaxMessageSize(100);
    EXPECT_EQ(korvo::giopEngineMaxMessageSize(s), 100u);
  }
  korvoORB::MaxMessageSize(saved);
}

}  // namespace
