// Arbitrary octets against the code set negotiation: the server engine
// reading GIOP 1.1 and 1.2 requests whose service contexts the input
// supplies, and the decoders of a server's TAG_CODE_SETS component, of a
// CodeSets context and of the component lists of a reference's profiles.
//
// Server side: GIOP_S::dispatcher runs message after message on a reliable
// stream strand serving the input, in front of no object. Whatever arrives,
// a connection records its code sets at most once, only sets this runtime
// can use, and never changes them afterwards; nothing may crash, hang or
// allocate by a length read from the input.
//
// Decoder side: the input is taken as the data of a TAG_CODE_SETS
// component (the client's choice must be one of the sets this runtime
// speaks or an incompatibility), as a CodeSets context, and as the body of
// an IIOP 1.2 profile and of a TAG_MULTIPLE_COMPONENTS profile of a
// reference, whose choice must agree with the component found in them.
//
// Input: octet 0 bit 0 picks the side (0 server, 1 decoders), bits 6..7 the
// strand's buffer size; octet 1 caps how many octets one transport read
// delivers (0: no cap). The rest is the peer's side or the data decoded.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "giop/code_set_negotiation.h"
#include "giop/principal.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/iop.h"
#include "marshal/tagged_components.h"
#include "objects/object_table_targets.h"
#include "objects/reference_code_sets.h"
#include "support/client_exchange.h"
#include "support/memory_strand.h"
#include "support/scripted_server.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"

namespace {

using korvotest::fuzzRequire;

void serverSide(const std::uint8_t* data, std::size_t size, std::size_t cap, unsigned int bufsize) {
  Anchor anchor;
  auto rope = std::make_unique<korvotest::memoryRope>(&anchor, 1, 0);
  Strand* strand;
  {
    korvo_mutex_lock g(rope->pd_lock);
    strand = new korvotest::memoryStrand(data, size, cap, bufsize, rope.get());
  }
  {
    Strand::Sync worker(strand, 0, 0);
    korvo::transmissionCodeSets first;
    for (int k = 0; k < 256; ++k) {
      bool ended = false;
      try {
        GIOP_S::dispatcher(strand, korvo::objectTableTargets());
      } catch (const CORBA::SystemException&) {
        ended = true;
      }
      const korvo::transmissionCodeSets now = strand->codeSets();
      if (now.negotiated) {
        fuzzRequire(korvo::usableTransmissionCodeSets(now));
        if (first.negotiated) fuzzRequire(now == first);
        first = now;
      } else {
        fuzzRequire(!first.negotiated);
      }
      if (ended) break;
      fuzzRequire(!worker.strandIsDying());
    }
  }
  rope.reset();
}

// The choice is one of the sets this runtime speaks, or incompatible.
void checkChoice(const korvo::codeSetChoice& c) {
  if (c.outcome != korvo::codeSetChoice::chosen) {
    fuzzRequire(!c.sets.negotiated);
    return;
  }
  fuzzRequire(c.sets.negotiated);
  fuzzRequire(c.sets.charSet == CONV_FRAME::ISO8859_1 || c.sets.charSet == CONV_FRAME::UTF8);
  fuzzRequire(c.sets.wcharSet == CONV_FRAME::UTF16 || c.sets.wcharSet == 0);
  fuzzRequire(korvo::usableTransmissionCodeSets(c.sets));
}

IOP::TaggedProfile profileOf(IOP::ProfileId tag, const korvotest::Bytes& body) {
  IOP::TaggedProfile p;
  p.tag = tag;
  p.profile_data.length(static_cast<CORBA::ULong>(body.size()));
  for (std::size_t i = 0; i < body.size(); ++i) p.profile_data[static_cast<CORBA::ULong>(i)] = body[i];
  return p;
}

void decoders(const std::uint8_t* data, std::size_t size) {
  korvo::codeSetComponentInfo info;
  if (korvo::decodeCodeSetComponent(data, size, info)) {
    // Each conversion set took its four octets.
    fuzzRequire(20 + 4 * (info.forChar.conversion.size() + info.forWchar.conversion.size()) <= size);
    checkChoice(korvo::chooseTransmissionCodeSets(info));
  }
  korvo::transmissionCodeSets sets;
  if (korvo::decodeCodeSetContext(data, size, sets)) fuzzRequire(sets.negotiated);

  // The input as the components of an IIOP 1.2 profile (after a fixed
  // address and key) and of a multiple components profile.
  korvotest::Bytes iiop = {1, 1, 2, 0, 10, 0, 0, 0, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0, 9, 0, 1, 0, 0, 0, 7};
  iiop.resize(28, 0);
  iiop.insert(iiop.end(), data, data + size);
  korvotest::Bytes multiple = {1, 0, 0, 0};
  multiple.insert(multiple.end(), data, data + size);
  IOP::TaggedProfileList list(2);
  list.length(2);
  list[0] = profileOf(IOP::TAG_INTERNET_IOP, iiop);
  list[1] = profileOf(IOP::TAG_MULTIPLE_COMPONENTS, multiple);
  const korvo::codeSetChoice c = korvo::referenceCodeSets(&list, 0);
  checkChoice(c);
  const CORBA::Octet* found = nullptr;
  CORBA::ULong length = 0;
  if (c.outcome == korvo::codeSetChoice::noComponent) return;
  const bool inIiop = korvo::findTaggedComponent(list[0].profile_data.NP_data(), iiop.size(), 28,
                                                 IOP::TAG_CODE_SETS, found, length);
  const bool inMultiple = korvo::findTaggedComponent(list[1].profile_data.NP_data(), multiple.size(), 4,
                                                     IOP::TAG_CODE_SETS, found, length);
  fuzzRequire(inIiop || inMultiple);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const bool once = (korvotest::tcpClientRuntime(), korvo::setDefaultPrincipal(), true);
  (void)once;
  static const unsigned int bufsizes[] = {8192 + 8, 64, reliableStreamStrand::minBufferSize, 200};
  if (data[0] & 1) {
    decoders(data + 2, size - 2);
  } else {
    serverSide(data + 2, size - 2, data[1], bufsizes[(data[0] >> 6) & 3]);
  }
  return 0;
}
