// Code sets: the OSF registry values of the code sets the runtime names, and
// korvo::transmissionCodeSets, the record of the char and wide char
// transmission code sets one connection uses (TCS-C and TCS-W). A connection
// (Strand) keeps its record; both CDR streams answer codeSets() with the
// record of the data they carry: NetBufferedStream that of its connection,
// MemBufferedStream the one it was given (the default unless set). A record
// is a plain value; the strand says how its copy is guarded.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_CODE_SETS_H
#define KORVOORB_CODE_SETS_H

#include "korvoORB/basetypes.h"

namespace CONV_FRAME {

typedef CORBA::ULong CodeSetId;

inline constexpr CodeSetId ISO8859_1 = 0x00010001;
inline constexpr CodeSetId UCS2_LEVEL1 = 0x00010100;
inline constexpr CodeSetId UCS2_LEVEL2 = 0x00010101;
inline constexpr CodeSetId UCS2_LEVEL3 = 0x00010102;
inline constexpr CodeSetId UCS4_LEVEL1 = 0x00010104;
inline constexpr CodeSetId UCS4_LEVEL2 = 0x00010105;
inline constexpr CodeSetId UCS4_LEVEL3 = 0x00010106;
inline constexpr CodeSetId UTF1 = 0x00010108;
inline constexpr CodeSetId UTF16 = 0x00010109;
inline constexpr CodeSetId UTF8 = 0x05010001;

// The service context that carries a client's choice (a CodeSetContext: the
// char and the wide char set, in an encapsulation).
inline constexpr CORBA::ULong CodeSets = 1;

}  // namespace CONV_FRAME

namespace korvo {

// The transmission code sets of a connection. Until a choice has been made
// (negotiated false: a GIOP 1.0 connection, a reference without code sets,
// a client that sent no CodeSets context) the defaults stand: char data in
// ISO 8859-1 and wide characters in UTF-16.
struct transmissionCodeSets {
  CONV_FRAME::CodeSetId charSet = CONV_FRAME::ISO8859_1;
  CONV_FRAME::CodeSetId wcharSet = CONV_FRAME::UTF16;
  CORBA::Boolean negotiated = 0;
};

inline bool operator==(const transmissionCodeSets& a, const transmissionCodeSets& b) {
  return a.charSet == b.charSet && a.wcharSet == b.wcharSet && a.negotiated == b.negotiated;
}
inline bool operator!=(const transmissionCodeSets& a, const transmissionCodeSets& b) { return !(a == b); }

// What a client makes of a server's TAG_CODE_SETS component (a reference
// keeps it with its address): no component (the default rule: no CodeSets
// context, the defaults above), the sets chosen by the standard's rules
// (sent in the CodeSets context on a connection's first GIOP 1.1+ request),
// or no set in common (requests raise CORBA::CODESET_INCOMPATIBLE; sets then
// holds the server's native sets, for the message).
struct codeSetChoice {
  enum outcome_t : CORBA::Octet { noComponent = 0, chosen = 1, incompatible = 2 };
  outcome_t outcome = noComponent;
  transmissionCodeSets sets;
};

}  // namespace korvo

#endif  // KORVOORB_CODE_SETS_H
