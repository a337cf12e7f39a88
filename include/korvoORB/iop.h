// IOP: the tagged profiles an object reference carries. A TaggedProfile is a
// tag naming a transport and the octets that tell that transport where the
// object lives; a TaggedProfileList holds a reference's profiles in the order
// the reference lists them. Both are plain values owned by whoever holds them
// and used by one thread at a time; no lock. The marshalling members work on
// any stream of the contract in korvoORB/cdr.h.
//
// Wire form of a profile: the tag as a ULong, then the data as an octet
// sequence (a ULong length and the octets). A list is a ULong count followed
// by the profiles.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_IOP_H
#define KORVOORB_IOP_H

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/export.h"
#include "korvoORB/sequence.h"

namespace IOP {

typedef CORBA::ULong ProfileId;

// An IIOP profile: its data is the body tcpSocketFactoryType reads and writes.
inline constexpr ProfileId TAG_INTERNET_IOP = 0;
// Carried along in references but not interpreted.
inline constexpr ProfileId TAG_MULTIPLE_COMPONENTS = 1;

typedef CORBA::ULong ComponentId;

// The component of IIOP 1.1 and later profiles naming the code sets the
// server speaks: an encapsulated CodeSetComponentInfo.
inline constexpr ComponentId TAG_CODE_SETS = 1;

}  // namespace IOP

namespace IOP {

struct KORVOORB_EXPORT TaggedProfile {
  ProfileId tag = 0;
  _CORBA_Unbounded_Sequence__Octet profile_data;

  // The offset reached after writing this profile at offset.
  CORBA::ULong NP_alignedSize(CORBA::ULong offset) const {
    return profile_data.NP_alignedSize(korvo::NP_alignedSize<CORBA::ULong>(offset));
  }

  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator>>=(S& s) const {
    tag >>= s;
    profile_data >>= s;
  }

  // A data length beyond the octets left in s is refused before anything is
  // allocated: CORBA::MARSHAL(0, COMPLETED_NO).
  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator<<=(S& s) {
    tag <<= s;
    profile_data <<= s;
  }
};

class KORVOORB_EXPORT TaggedProfileList : public _CORBA_Unbounded_Sequence<TaggedProfile> {
  using Base = _CORBA_Unbounded_Sequence<TaggedProfile>;

 public:
  TaggedProfileList() = default;
  explicit TaggedProfileList(CORBA::ULong max) : Base(max) {}
  TaggedProfileList(CORBA::ULong max, CORBA::ULong len, TaggedProfile* buf, CORBA::Boolean release = 0)
      : Base(max, len, buf, release) {}
  TaggedProfileList(const TaggedProfileList&) = default;
  TaggedProfileList& operator=(const TaggedProfileList&) = default;
  ~TaggedProfileList() = default;
};

typedef _CORBA_Sequence_Var<TaggedProfileList, TaggedProfile> TaggedProfileList_var;

}  // namespace IOP

namespace korvo {

// A profile is at least its tag and its data length on the wire: a received
// profile count is checked against the octets left with this bound, so a
// short reference cannot make the reader allocate a long list.
template <>
struct cdr_min_wire_size<IOP::TaggedProfile> {
  static constexpr unsigned int value = 8;
};

}  // namespace korvo

#endif  // KORVOORB_IOP_H
