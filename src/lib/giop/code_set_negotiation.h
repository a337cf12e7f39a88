// Code set negotiation, the GIOP 1.1+ exchange through which client and
// server agree on the transmission code sets of a connection: the decoding
// of a server's TAG_CODE_SETS component and of a client's CodeSets service
// context, the client's choice by the standard's rules, and the sets this
// runtime can use as a server. Stateless; the choice a connection makes is
// kept by its strand (Strand::codeSets).
//
// This runtime's own sets: char data in ISO 8859-1 and wide characters in
// UTF-16, with no conversion sets (char data is never translated, so its
// sizes are known before marshalling).
#ifndef KORVO_GIOP_CODE_SET_NEGOTIATION_H
#define KORVO_GIOP_CODE_SET_NEGOTIATION_H

#include <cstddef>
#include <string>
#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/code_sets.h"

class Strand;

namespace korvo {

// One half of a CodeSetComponentInfo: the native set and the conversion sets.
struct codeSetSupport {
  CONV_FRAME::CodeSetId native = 0;
  std::vector<CONV_FRAME::CodeSetId> conversion;
};

struct codeSetComponentInfo {
  codeSetSupport forChar;
  codeSetSupport forWchar;
};

// The octets of a CodeSets service context on the wire: the context id, the
// data length and the encapsulated CodeSetContext (byte order and padding,
// the char set, the wide char set).
inline constexpr unsigned int codeSetContextDataSize = 12;
inline constexpr unsigned int codeSetContextSize = 8 + codeSetContextDataSize;

// Decodes the data of a TAG_CODE_SETS component (an encapsulation, either
// byte order); false when it does not lie inside its n octets. Conversion
// lists are as long as their octets allow, no longer.
bool decodeCodeSetComponent(const CORBA::Octet* data, std::size_t n, codeSetComponentInfo& out);

// The client's choice for a server with this component, by the standard's
// rules for char data and for wide characters alike: this runtime's native
// set when the server's native set is the same or the server converts it,
// else the fallback (UTF-8 for char, UTF-16 for wide characters) when the
// two native sets are compatible (see compatibleCodeSets), else
// incompatible. A server that names no char set (native 0, no conversion)
// gets ISO 8859-1, one that names no wide char set gets wcharSet 0: no wide
// characters on the connection.
codeSetChoice chooseTransmissionCodeSets(const codeSetComponentInfo& server);

// Whether data can be converted between two code sets without losing its
// meaning: the same set, or both among the encodings of the Universal
// Character Set (UCS-2, UCS-4, UTF-1, UTF-8, UTF-16) or ISO 8859-1, whose
// characters are all in it. Other sets are known only as themselves.
bool compatibleCodeSets(CONV_FRAME::CodeSetId a, CONV_FRAME::CodeSetId b);

// Decodes the data of a CodeSets service context; false when it is shorter
// than a CodeSetContext (octets after it are ignored).
bool decodeCodeSetContext(const CORBA::Octet* data, std::size_t n, transmissionCodeSets& out);

// Whether this runtime can serve a connection whose client chose these sets:
// any byte-oriented char set (char octets pass unconverted; the fixed-width
// sets of two or four octets cannot carry char data) and, for wide
// characters, UTF-16 or 0 (none).
bool usableTransmissionCodeSets(const transmissionCodeSets& sets);

// "ISO 8859-1 (0x00010001)", or the hexadecimal value alone for a set this
// runtime does not know by name.
std::string codeSetText(CONV_FRAME::CodeSetId id);

// "the server at HOST:PORT" for a client's connection s, "the server" when
// its rope names no remote address.
std::string serverText(Strand* s);

// The CodeSets context entry (id, length, CodeSetContext) in host byte
// order, as it is written at a multiple of 4 of a message in that order.
void codeSetContextOctets(const transmissionCodeSets& sets, CORBA::Octet (&out)[codeSetContextSize]);

}  // namespace korvo

#endif  // KORVO_GIOP_CODE_SET_NEGOTIATION_H
