/*
 * Decodes the code sets a peer announces and works out what a connection can transmit. On the
 * client, decodeCodeSetComponent yields the server's two halves, chooseTransmissionCodeSets picks
 * a set for each, and codeSetContextOctets lays the choice out for the wire; on the server,
 * decodeCodeSetContext reads the data part back and usableTransmissionCodeSets judges it. The
 * decoders answer false for input that is too short, and their output must not be used then.
 */
#include "giop/code_set_negotiation.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/rope.h"
#include "korvoORB/strand.h"
#include "transport/endpoint.h"

namespace {

using CONV_FRAME::CodeSetId;

// This runtime's native sets.
constexpr CodeSetId kNativeChar = CONV_FRAME::ISO8859_1;
constexpr CodeSetId kNativeWchar = CONV_FRAME::UTF16;
// The fallbacks of the standard's rules.
constexpr CodeSetId kFallbackChar = CONV_FRAME::UTF8;
constexpr CodeSetId kFallbackWchar = CONV_FRAME::UTF16;

// Assembles the value octet by octet, so p needs no alignment and the host's order does not
// matter: 09 01 01 00 read little-endian and 00 01 01 09 read big-endian both give 0x00010109.
CORBA::ULong readULong(const CORBA::Octet* p, bool littleEndian) {
  if (littleEndian)
    return CORBA::ULong(p[0]) | CORBA::ULong(p[1]) << 8 | CORBA::ULong(p[2]) << 16 | CORBA::ULong(p[3]) << 24;
  return CORBA::ULong(p[3]) | CORBA::ULong(p[2]) << 8 | CORBA::ULong(p[1]) << 16 | CORBA::ULong(p[0]) << 24;
}

// The sets this runtime knows by name: whether they encode the Universal
// Character Set, and whether each character takes a fixed two or four
// octets.
struct knownSet {
  CodeSetId id;
  const char* name;
  bool universal;
  bool fixedWide;
};
constexpr knownSet kKnown[] = {
    {CONV_FRAME::ISO8859_1, "ISO 8859-1", false, false},  {CONV_FRAME::UCS2_LEVEL1, "UCS-2 level 1", true, true},
    {CONV_FRAME::UCS2_LEVEL2, "UCS-2 level 2", true, true}, {CONV_FRAME::UCS2_LEVEL3, "UCS-2 level 3", true, true},
    {CONV_FRAME::UCS4_LEVEL1, "UCS-4 level 1", true, true}, {CONV_FRAME::UCS4_LEVEL2, "UCS-4 level 2", true, true},
    {CONV_FRAME::UCS4_LEVEL3, "UCS-4 level 3", true, true}, {CONV_FRAME::UTF1, "UTF-1", true, false},
    {CONV_FRAME::UTF8, "UTF-8", true, false},               {CONV_FRAME::UTF16, "UTF-16", true, true},
};

const knownSet* known(CodeSetId id) {
  for (const knownSet& k : kKnown)
    if (k.id == id) return &k;
  return nullptr;
}

bool isUniversal(CodeSetId id) {
  const knownSet* k = known(id);
  return k && k->universal;
}

// An unknown set answers false, so usableTransmissionCodeSets accepts it for char data as
// byte-oriented.
bool isFixedWide(CodeSetId id) {
  const knownSet* k = known(id);
  return k && k->fixedWide;
}

// One half of the component, at at (a multiple of 4 of the encapsulation).
bool readSupport(const CORBA::Octet* data, std::size_t n, std::size_t& at, bool littleEndian,
                 korvo::codeSetSupport& out) {
  // at is compared first because n - at is unsigned and would wrap to a huge number if at were
  // past the end.
  if (at > n || n - at < 8) return false;
  out.native = readULong(data + at, littleEndian);
  const CORBA::ULong count = readULong(data + at + 4, littleEndian);
  at += 8;
  // Dividing what is left, instead of multiplying count, rules out overflow, and testing before
  // the resize keeps a false count from allocating: with 8 octets left, a count of 3 fails.
  if (count > (n - at) / 4) return false;
  out.conversion.resize(count);
  for (CORBA::ULong i = 0; i < count; ++i, at += 4) out.conversion[i] = readULong(data + at, littleEndian);
  return true;
}

// The standard's choice for one kind of data, given this runtime's native
// set (it converts to none) and the fallback.
bool chooseOne(CodeSetId native, CodeSetId fallback, const korvo::codeSetSupport& server, CodeSetId& out) {
  const auto& conv = server.conversion;
  // The native set wins whenever the server has it, if only as a conversion set. A server with
  // native UTF-8 and no conversions lacks ISO 8859-1, but the two are compatible, so char data
  // falls back to UTF-8.
  if (server.native == native || std::find(conv.begin(), conv.end(), native) != conv.end()) {
    out = native;
    return true;
  }
  if (korvo::compatibleCodeSets(native, server.native)) {
    out = fallback;
    return true;
  }
  return false;
}

}  // namespace

namespace korvo {

bool decodeCodeSetComponent(const CORBA::Octet* data, std::size_t n, codeSetComponentInfo& out) {
  if (!data || n < 4) return false;
  const bool littleEndian = data[0] != 0;
  // Skips the byte order octet and the padding that puts the first number at a multiple of 4.
  std::size_t at = 4;
  if (!readSupport(data, n, at, littleEndian, out.forChar)) return false;
  return readSupport(data, n, at, littleEndian, out.forWchar);
}

bool compatibleCodeSets(CONV_FRAME::CodeSetId a, CONV_FRAME::CodeSetId b) {
  if (a == b) return true;
  // ISO 8859-1 is not marked universal in kKnown, so it is admitted here by name.
  const auto inUniversal = [](CodeSetId id) { return id == CONV_FRAME::ISO8859_1 || isUniversal(id); };
  return inUniversal(a) && inUniversal(b) && (isUniversal(a) || isUniversal(b));
}

codeSetChoice chooseTransmissionCodeSets(const codeSetComponentInfo& server) {
  codeSetChoice c;
  const auto namesNone = [](const codeSetSupport& s) { return s.native == 0 && s.conversion.empty(); };
  bool ok = true;
  if (namesNone(server.forChar)) {
    c.sets.charSet = kNativeChar;
  } else {
    ok = chooseOne(kNativeChar, kFallbackChar, server.forChar, c.sets.charSet) && ok;
  }
  if (namesNone(server.forWchar)) {
    c.sets.wcharSet = 0;
  } else {
    ok = chooseOne(kNativeWchar, kFallbackWchar, server.forWchar, c.sets.wcharSet) && ok;
  }
  if (!ok) {
    c.outcome = codeSetChoice::incompatible;
    // Even when only one half failed, both fields now report the server's native sets, not a
    // choice.
    c.sets.charSet = server.forChar.native;
    c.sets.wcharSet = server.forWchar.native;
    return c;
  }
  c.outcome = codeSetChoice::chosen;
  c.sets.negotiated = 1;
  return c;
}

bool decodeCodeSetContext(const CORBA::Octet* data, std::size_t n, transmissionCodeSets& out) {
  if (!data || n < codeSetContextDataSize) return false;
  const bool littleEndian = data[0] != 0;
  out.charSet = readULong(data + 4, littleEndian);
  out.wcharSet = readULong(data + 8, littleEndian);
  out.negotiated = 1;
  return true;
}

bool usableTransmissionCodeSets(const transmissionCodeSets& sets) {
  const bool charUsable = sets.charSet != 0 && !isFixedWide(sets.charSet);
  const bool wcharUsable = sets.wcharSet == CONV_FRAME::UTF16 || sets.wcharSet == 0;
  return charUsable && wcharUsable;
}

std::string codeSetText(CONV_FRAME::CodeSetId id) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(id));
  const knownSet* k = known(id);
  return k ? std::string(k->name) + " (" + hex + ")" : std::string(hex);
}

std::string serverText(Strand* s) {
  Endpoint* e = nullptr;
  try {
    if (s && s->rope() && s->rope()->remoteEndpoint(e) && e) {
      Endpoint_var owned(e);
      return "the server at " + e->text();
    }
  } catch (const CORBA::SystemException&) {
    // No copy of the address: the text goes without it.
  }
  return "the server";
}

void codeSetContextOctets(const transmissionCodeSets& sets, CORBA::Octet (&out)[codeSetContextSize]) {
  // The numbers are copied in host order, and octet 8 tells the reader which order that is. The id
  // lies at 0, the length (12) at 4, the encapsulation at 8 and the sets at 12 and 16, 20 octets
  // in all.
  const CORBA::ULong fields[] = {CONV_FRAME::CodeSets, codeSetContextDataSize};
  std::memcpy(out, fields, sizeof fields);
  // The encapsulation: byte order, three octets of padding, the two sets.
  out[8] = korvo::myByteOrder;
  out[9] = out[10] = out[11] = 0;
  std::memcpy(out + 12, &sets.charSet, 4);
  std::memcpy(out + 16, &sets.wcharSet, 4);
}

}  // namespace korvo
