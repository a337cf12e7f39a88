/*
 * Joins GIOP 1.1 and 1.2 fragments into whole messages in memory. The caller reads each header and
 * size, then calls take(), which reads the body, starts or continues a pending message and moves
 * it out once no more pieces follow. Pieces of 1.2 are matched by request id, so several messages
 * may be pending; 1.1 has no id to match, so one pending 1.1 message bars any new start. After a
 * refusal the stream and pending messages stay as they are, so the connection must be given up.
 */
#include "giop/giop_fragments.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "korvoORB/giop.h"
#include "korvoORB/net_buffered_stream.h"

namespace {

using GIOP_Basetypes::MessageHeader;

// Octets read into a body at a time: memory follows what has arrived.
constexpr CORBA::ULong kChunk = 65536;

CORBA::ULong decodeULong(const CORBA::Octet* p, CORBA::Boolean littleEndian) {
  if (littleEndian)
    return CORBA::ULong(p[0]) | CORBA::ULong(p[1]) << 8 | CORBA::ULong(p[2]) << 16 | CORBA::ULong(p[3]) << 24;
  return CORBA::ULong(p[3]) | CORBA::ULong(p[2]) << 8 | CORBA::ULong(p[1]) << 16 | CORBA::ULong(p[0]) << 24;
}

bool moreFollow(const CORBA::Octet* hdr) { return (hdr[MessageHeader::byteOrderOctet] & MessageHeader::flagMoreFragments) != 0; }

// The message types that may come in fragments, by version.
bool mayBeFragmented(CORBA::Octet type, CORBA::Octet minor) {
  if (type == GIOP::Request || type == GIOP::Reply) return true;
  return minor >= 2 && (type == GIOP::LocateRequest || type == GIOP::LocateReply);
}

}  // namespace

// The last fragment has the more-fragments flag clear, so the type has to be tested as well.
bool giopFragments::isFragmentPart(const CORBA::Octet* hdr) {
  return hdr[MessageHeader::typeOctet] == GIOP::Fragment || moreFollow(hdr);
}

bool giopFragments::awaitsContinuation() const {
  return std::any_of(pd_pending.begin(), pd_pending.end(), [](const message& m) { return m.minor == 1; });
}

// Finds 1.2 messages only, as requestId is not filled in for 1.1. The charge is given back before
// erase() invalidates the iterator.
bool giopFragments::cancel(CORBA::ULong requestId) {
  for (auto it = pd_pending.begin(); it != pd_pending.end(); ++it) {
    if (it->minor >= 2 && it->requestId == requestId) {
      pd_held -= it->size + pendingCharge;
      pd_pending.erase(it);
      return true;
    }
  }
  return false;
}

// Limits are compared by subtraction so that a huge n cannot wrap a sum; this relies on pd_held
// and m.size staying within pd_limit. An n of 100000 is read as 65536 and then 34464 octets.
bool giopFragments::PR_append(NetBufferedStream& s, message& m, CORBA::ULong n) {
  if (n > pd_limit - pd_held || n > pd_limit - m.size) return false;
  try {
    for (CORBA::ULong got = 0; got < n;) {
      const CORBA::ULong part = std::min(n - got, kChunk);
      const std::size_t words = (headerSize + std::size_t(m.size) + part + 7) / 8;
      if (words > m.storage.capacity()) {
        // Doubling, but never past what the limit allows a message.
        const std::size_t most = (headerSize + std::size_t(pd_limit) + 7) / 8;
        m.storage.reserve(std::max(words, std::min(2 * m.storage.capacity(), most)));
      }
      // Resizing may move the storage, so body() is asked afterwards.
      m.storage.resize(words);
      s.get_char_array(reinterpret_cast<CORBA::Char*>(m.body() + m.size), static_cast<int>(part));
      m.size += part;
      pd_held += part;
      got += part;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

giopFragments::result giopFragments::take(NetBufferedStream& s, const CORBA::Octet* hdr, CORBA::ULong size,
                                          message& done) {
  const CORBA::Octet minor = hdr[MessageHeader::minorOctet];
  const CORBA::Octet type = hdr[MessageHeader::typeOctet];
  const CORBA::Boolean order = korvo::giopByteOrder(hdr);
  const bool more = moreFollow(hdr);
  if (minor < 1) return refused;
  // GIOP 1.2 keeps every fragment but the last a multiple of 8 octets long,
  // header included, so the pieces join without moving an alignment.
  if (minor >= 2 && more && (headerSize + size) % 8 != 0) return refused;

  message* m = nullptr;
  if (type != GIOP::Fragment) {
    if (!mayBeFragmented(type, minor) || awaitsContinuation()) return refused;
    // The fixed charge makes even empty pending messages count towards the limit.
    if (pendingCharge > pd_limit - pd_held) return refused;
    message fresh;
    fresh.type = type;
    fresh.minor = minor;
    fresh.byteorder = order;
    // Room for the header from the start: an empty body still has an address.
    fresh.storage.resize((headerSize + 7) / 8);
    pd_held += pendingCharge;
    pd_pending.push_back(std::move(fresh));
    // Taken after push_back, which may move the elements.
    m = &pd_pending.back();
    if (!PR_append(s, *m, size)) return refused;
    if (minor >= 2) {
      // The request id opens the body of every message 1.2 fragments.
      if (m->size < 4) return refused;
      m->requestId = decodeULong(m->body(), order);
      for (std::size_t i = 0; i + 1 < pd_pending.size(); ++i)
        if (pd_pending[i].minor >= 2 && pd_pending[i].requestId == m->requestId) return refused;
    }
  } else {
    CORBA::ULong id = 0;
    CORBA::ULong data = size;
    if (minor >= 2) {
      if (size < 4) return refused;
      id <<= s;
      // The id is not part of the joined body: a fragment of size 20 adds 16 octets.
      data -= 4;
    }
    for (auto& p : pd_pending)
      if (p.minor == minor && (minor < 2 || p.requestId == id)) m = &p;
    // The joined body is decoded in one byte order, so a piece in the other is refused.
    if (!m || m->byteorder != order) return refused;
    if (!PR_append(s, *m, data)) return refused;
  }
  if (more) return incomplete;
  const auto at = pd_pending.begin() + (m - pd_pending.data());
  done = std::move(*at);
  // Reads the size from done, because the pending entry has been moved from.
  pd_held -= done.size + pendingCharge;
  pd_pending.erase(at);
  return complete;
}
