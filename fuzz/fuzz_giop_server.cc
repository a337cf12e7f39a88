// Arbitrary octets as what clients send to a server connection: a reliable
// stream strand whose transport serves the input and then reports the end of
// the stream, and drops whatever the server writes. GIOP_S::dispatcher runs
// message after message until the connection ends, in front of one ready
// object with a fixed key that answers a few operations the way a skeleton
// does. Nothing may crash, hang, leak, or allocate by a length read from the
// input rather than by octets that arrived; a message that was handled
// normally leaves a live connection.
//
// Input: octet 0 bit 0 sets korvoORB::strictIIOP, bits 1..2 pick the strand's
// buffer size, bits 3..4 the engine's message size limit, bit 5 installs a
// loader hook that forwards every unknown key to the object, bit 6 makes the
// object the bootstrap agent ("INIT"); octet 1 caps how many octets one
// transport read delivers (0: no cap). The rest is the clients' side.
//
// The object's key is 0x4b 0x4f 0x52 0x56 0x00 0x00 0x00 0x01 0x00 0x00 0x00
// 0x01 ("KORV", 1, 1), the operations "echoString" (string -> string),
// "note" (string, any response flag), "fail" (CORBA::TRANSIENT) and "big"
// (a reply beyond the limit).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/loader.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "objects/bootstrap_agent.h"
#include "support/bare_manager.h"
#include "support/fuzz_giop_sides.h"
#include "support/memory_strand.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"
#include "transport/rope_factory.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

using korvotest::memoryRope;
using korvotest::memoryStrand;

void replyString(GIOP_S& s, const CORBA::String_member& v) {
  s.InitialiseReply(GIOP::NO_EXCEPTION, static_cast<unsigned int>(v.NP_alignedSize(GIOP_S::ReplyHeaderSize())));
  v >>= s;
  s.ReplyCompleted();
}

class fuzzServant : public virtual korvoObject, public virtual CORBA::Object {
 public:
  explicit fuzzServant(korvoObjectManager* m) : korvoObject(m) { PR_setobj(this); }
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response) override {
    require(s.state() == GIOP_S::ReadingRequest);
    require(std::strlen(op) < 0x100000);
    if (std::strcmp(op, "echoString") == 0 || std::strcmp(op, "note") == 0) {
      CORBA::String_member arg;
      arg <<= s;
      s.RequestReceived();
      if (response) replyString(s, arg);
      else s.ReplyCompleted();
      return 1;
    }
    if (std::strcmp(op, "fail") == 0) {
      s.RequestReceived(1);
      throw CORBA::TRANSIENT(7, CORBA::COMPLETED_NO);
    }
    if (std::strcmp(op, "big") == 0) {
      s.RequestReceived(1);
      if (!response) {
        s.ReplyCompleted();
        return 1;
      }
      s.InitialiseReply(GIOP::NO_EXCEPTION, s.MaxMessageSize() + 13);
      return 1;  // not reached: the reply is refused
    }
    return 0;
  }
};

fuzzServant* theServant = nullptr;
bool forwardUnknown = false;
bool serveAgent = false;

CORBA::Object* forwardAll(const korvoObjectKey&) {
  return forwardUnknown ? CORBA::Object::_duplicate(theServant) : CORBA::Object::_nil();
}

// Textual keys come intact, at most as long as the message that held them.
CORBA::Object* forwardAnyKey(const CORBA::Octet* key, CORBA::ULong length) {
  require(key != nullptr || length == 0);
  return forwardAll(korvoORB::nullkey());
}

korvoObject* agent() {
  if (!serveAgent) return nullptr;
  korvo::objectDuplicate(theServant);
  return theServant;
}

void setUp() {
  korvoObject::globalInit();
  static korvotest::bareManager manager;
  // A fixed seed gives the object the documented key.
  korvoORB::seed.value(0, 0x4b4f5256);
  korvoORB::seed.value(1, 1);
  korvoORB::seed.value(2, 0);
  theServant = new fuzzServant(&manager);
  korvo::objectIsReady(theServant);
  static const CORBA::Octet expected[12] = {0x4b, 0x4f, 0x52, 0x56, 0, 0, 0, 1, 0, 0, 0, 1};
  unsigned char* key = nullptr;
  unsigned long keysize = 0;
  theServant->getKey(key, keysize);
  require(keysize == 12 && std::memcmp(key, expected, 12) == 0);
  korvoORB::loader::set(forwardAll);
  korvoORB::loader::setAnyKey(forwardAnyKey);
  korvo::setBootstrapAgentLookup(agent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const bool once = (setUp(), true);
  (void)once;
  static const unsigned int bufsizes[] = {8192 + 8, 64, reliableStreamStrand::minBufferSize, 200};
  static const CORBA::ULong limits[] = {2097152, 64, 4096, 40};
  korvoORB::strictIIOP = data[0] & 1;
  korvoORB::MaxMessageSize(limits[(data[0] >> 3) & 3]);
  forwardUnknown = (data[0] >> 5) & 1;
  serveAgent = (data[0] >> 6) & 1;
  const unsigned int bufsize = bufsizes[(data[0] >> 1) & 3];

  Anchor anchor;
  auto rope = std::make_unique<memoryRope>(&anchor, 1, 0);
  Strand* strand;
  {
    korvo_mutex_lock g(rope->pd_lock);
    strand = new memoryStrand(data + 2, size - 2, data[1], bufsize, rope.get());
  }
  korvotest::fuzzServerSide(strand);
  rope.reset();
  {
    korvo_mutex_lock guard(korvoObject::objectTableLock());
    require(theServant->getRefCount() == 1);
  }
  return 0;
}
