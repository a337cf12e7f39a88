// One client exchange on a rope for the fuzz targets that feed the client
// engine arbitrary replies: an engine on the rope, prepared by the caller
// (version, target address), one of four kinds of exchange (echo request
// reading a string result, request reading a ULong and skipping the rest,
// LocateRequest, oneway request), and the invariants every outcome must
// keep: an exchange that ended normally leaves a live connection at a
// message boundary, one that failed part way is retired. A broken invariant
// aborts.
#ifndef KORVO_TESTS_SUPPORT_CLIENT_EXCHANGE_H
#define KORVO_TESTS_SUPPORT_CLIENT_EXCHANGE_H

#include <cstdlib>
#include <memory>

#include "korvoORB/exceptions.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/rope.h"
#include "korvoORB/string.h"

namespace korvotest {

inline void fuzzRequire(bool ok) {
  if (!ok) std::abort();
}

inline const CORBA::Octet kExchangeKey[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

inline void writeFuzzEcho(GIOP_C& c, bool oneway) {
  CORBA::ULong size = GIOP_C::RequestHeaderSize(12, 11);
  size = korvo::giopAlign4(size) + 4 + 3;
  c.InitialiseRequest(kExchangeKey, 12, "echoString", 11, size, oneway);
  CORBA::ULong(3) >>= c;
  c.put_char_array("hi", 3);
}

inline void checkReading(const GIOP_C& c) {
  fuzzRequire(c.RdMessageSizeKnown());
  fuzzRequire(c.RdMessageSize() <= c.MaxMessageSize());
  fuzzRequire(c.RdMessageAlreadyRead() + c.RdMessageUnRead() == c.RdMessageSize());
}

// One exchange of the given kind; false once the rope has no live strand.
template <class Prepare>
bool clientExchange(Rope* rope, int kind, Prepare&& prepare) {
  std::unique_ptr<GIOP_C> c;
  try {
    c = std::make_unique<GIOP_C>(rope);
  } catch (const CORBA::COMM_FAILURE&) {
    return false;
  }
  try {
    prepare(*c);
    switch (kind) {
      case 0: {
        writeFuzzEcho(*c, false);
        const GIOP::ReplyStatusType st = c->ReceiveReply();
        fuzzRequire(st == GIOP::NO_EXCEPTION || st == GIOP::USER_EXCEPTION || st == GIOP::LOCATION_FORWARD);
        checkReading(*c);
        CORBA::String_member s;
        s <<= *c;
        c->RequestCompleted(0);
        break;
      }
      case 1: {
        writeFuzzEcho(*c, false);
        c->ReceiveReply();
        checkReading(*c);
        CORBA::ULong v;
        v <<= *c;
        c->RequestCompleted(1);
        break;
      }
      case 2: {
        const GIOP::LocateStatusType st = c->IssueLocateRequest(kExchangeKey, 12);
        fuzzRequire(st <= GIOP::OBJECT_FORWARD);
        checkReading(*c);
        if (st == GIOP::OBJECT_FORWARD) {
          CORBA::String_member type;
          type <<= *c;
        }
        c->RequestCompleted(1);
        break;
      }
      default:
        writeFuzzEcho(*c, true);
        fuzzRequire(c->ReceiveReply() == GIOP::NO_EXCEPTION);
        c->RequestCompleted(0);
        break;
    }
    fuzzRequire(c->state() == GIOP_C::NoRequest);
    fuzzRequire(!c->strandIsDying());
  } catch (const CORBA::SystemException&) {
    // Ended by the engine (a completed reply carrying an exception): the
    // connection stays usable. Anything else is retired by the destructor.
    if (c->state() == GIOP_C::NoRequest) fuzzRequire(!c->strandIsDying());
  }
  return true;
}

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_CLIENT_EXCHANGE_H
