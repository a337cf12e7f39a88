// The interoperable object reference (IOR): a type id and a list of tagged
// profiles, in the two forms it travels in.
//
// - Marshalled, inside messages and CDR values: the type id as a CDR string
//   (a ULong length counting the NUL, the characters and the NUL), then the
//   profile list. The nil reference is the empty id (length 1, one NUL) and
//   no profiles.
// - Stringified, between programs: "IOR:" followed by two lower-case hex
//   digits per octet of a CDR encapsulation holding the writer's byte order
//   octet, the type id and the profile list.
//
// Everything here works on values owned by the caller; nothing is shared and
// nothing needs a lock. Readers allocate only after checking that the octets
// announced are there, and free everything they made when they refuse input.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_IOR_H
#define KORVOORB_IOR_H

#include <cstring>
#include <memory>
#include <new>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/iop.h"
#include "korvoORB/string.h"

class korvoObject;

namespace IOP {

// The stringified form of (repoId, profiles): a new NUL-terminated string the
// caller frees with CORBA::string_free. A null id writes
// the empty id, a null list writes no profiles; both null give the nil
// reference. CORBA::NO_MEMORY(0, COMPLETED_NO) when memory runs out.
KORVOORB_EXPORT char* iorToEncapStr(const unsigned char* repoId, const TaggedProfileList* profiles);

// Parses a stringified reference. On return the caller owns the new id (a
// char array, possibly empty) and the new profile list. Malformed text,
// including a null pointer, an empty string, a prefix other than "IOR:", a
// non-hex digit and an encapsulation that ends early or announces more than
// it holds: CORBA::MARSHAL(0, COMPLETED_NO), with nothing allocated and the
// out-arguments unchanged. A trailing odd digit is ignored.
KORVOORB_EXPORT void EncapStrToIor(const unsigned char* str, unsigned char*& repoId, TaggedProfileList*& profiles);

}  // namespace IOP

namespace korvo {

// The offset reached after writing the reference (repoId, profiles) at offset;
// null arguments count as for marshalIor. The nil reference takes
// align4(offset) + 12.
KORVOORB_EXPORT CORBA::ULong alignedSizeIor(const char* repoId, const IOP::TaggedProfileList* profiles,
                                            CORBA::ULong offset);

// Writes the reference (repoId, profiles) on s. A null id writes the empty
// id, a null list a profile count of 0: marshalIor(nullptr, nullptr, s)
// writes the nil reference.
template <class S, if_cdr_stream<S> = 0>
void marshalIor(const char* repoId, const IOP::TaggedProfileList* profiles, S& s) {
  cdr_put_string(repoId ? repoId : "", s);
  if (profiles) {
    *profiles >>= s;
  } else {
    CORBA::ULong none = 0;
    none >>= s;
  }
}

// Reads a type id: length 0 is the empty id; otherwise the length must not
// exceed the octets left and the last octet must be NUL. Violations throw
// CORBA::MARSHAL(0, status), a failed allocation CORBA::NO_MEMORY(0, status).
// Returns a new char array owned by the caller (delete[]).
template <class S, if_cdr_stream<S> = 0>
char* unmarshalTypeId(S& s, CORBA::CompletionStatus status) {
  CORBA::ULong len;
  len <<= s;
  if (len > 0x7fffffffu || s.overrun(len)) throw CORBA::MARSHAL(0, status, "the type id's length runs past the end");
  std::unique_ptr<char[]> id(new (std::nothrow) char[static_cast<std::size_t>(len) + 1]);
  if (!id) throw CORBA::NO_MEMORY(0, status);
  if (len) s.get_char_array(id.get(), static_cast<int>(len));
  if (len && id[len - 1] != '\0') throw CORBA::MARSHAL(0, status, "the type id does not end in its NUL");
  id[len] = '\0';
  return id.release();
}

// Reads a marshalled reference: the type id by the rules of unmarshalTypeId
// with the given status, then the profile list, whose count and profile
// lengths are checked against the octets left (CORBA::MARSHAL(0,
// COMPLETED_NO)). On success the caller owns both outputs; on any exception
// nothing is left allocated and the outputs are unchanged.
template <class S, if_cdr_stream<S> = 0>
void unmarshalIor(S& s, CORBA::CompletionStatus status, char*& repoId, IOP::TaggedProfileList*& profiles) {
  std::unique_ptr<char[]> id(unmarshalTypeId(s, status));
  std::unique_ptr<IOP::TaggedProfileList> list(new (std::nothrow) IOP::TaggedProfileList);
  if (!list) throw CORBA::NO_MEMORY(0, status);
  *list <<= s;
  repoId = id.release();
  profiles = list.release();
}

// The text-level halves of objectToString and stringToObject.
//
// Whether a parsed reference is the nil reference: empty id and no profiles.
inline CORBA::Boolean isNilIor(const char* repoId, const IOP::TaggedProfileList* profiles) {
  return (!repoId || !*repoId) && (!profiles || profiles->length() == 0);
}

// Parses a stringified reference with IOP::EncapStrToIor. For the nil
// reference returns false and sets both outputs to null (nothing to free);
// otherwise returns true and the caller owns the id (delete[]) and the list.
// A null pointer is refused like an empty string: CORBA::MARSHAL(0,
// COMPLETED_NO).
KORVOORB_EXPORT CORBA::Boolean stringToIor(const char* str, char*& repoId, IOP::TaggedProfileList*& profiles);

// The stringified form of obj, or of the nil reference when obj is null. The
// caller frees the result with CORBA::string_free.
KORVOORB_EXPORT char* objectToString(const korvoObject* obj);

// The object a stringified reference names, with one reference for the
// caller, or null for the nil reference. Parse errors as for stringToIor;
// the decoded id and profiles go to korvo::createObjRef
// (korvoORB/create_obj_ref.h), which decides what object they become.
KORVOORB_EXPORT korvoObject* stringToObject(const char* str);

}  // namespace korvo

#endif  // KORVOORB_IOR_H
