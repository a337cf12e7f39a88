// The CDR forms of the CosNaming types and of the NamingContext exceptions.
#include <cstring>

#include "korvoORB/cos_naming.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/strict_string.h"

namespace CosNaming {

namespace {

// Reads id before kind, the order the writers use. If reading kind throws, c already holds the new
// id, so a component that failed to decode is half changed.
template <class S>
void readComponent(NameComponent& c, S& s) {
  // Strings are taken only when terminated, so that neither side of the
  // service ever works on text that runs into the next field.
  c.id = korvo::cdr_get_terminated_string(s, CORBA::COMPLETED_NO);
  c.kind = korvo::cdr_get_terminated_string(s, CORBA::COMPLETED_NO);
}

}  // namespace

// The result is an end offset, since padding depends on where the component starts. From 0, an id
// of "a" takes a 4-octet length and 2 octets and ends at 6; an empty kind is padded to 8, takes 4
// + 1 and ends at 13.
CORBA::ULong NameComponent::NP_alignedSize(CORBA::ULong initialoffset) const {
  return kind.NP_alignedSize(id.NP_alignedSize(initialoffset));
}

void NameComponent::operator>>=(NetBufferedStream& s) const {
  id >>= s;
  kind >>= s;
}

void NameComponent::operator>>=(MemBufferedStream& s) const {
  id >>= s;
  kind >>= s;
}

void NameComponent::operator<<=(NetBufferedStream& s) { readComponent(*this, s); }

void NameComponent::operator<<=(MemBufferedStream& s) { readComponent(*this, s); }

// The type is an enum, 4 octets on a 4-octet boundary. From 0, a name of one component "a" with an
// empty kind has its count end at 4, its id at 10 and its kind at 17; the type then fills 20 to
// 24.
CORBA::ULong Binding::NP_alignedSize(CORBA::ULong initialoffset) const {
  return korvo::NP_alignedSize<BindingType>(binding_name.NP_alignedSize(initialoffset));
}

// The name goes before the type here, in both readers and in NP_alignedSize; changing the order in
// one place alone would break the wire form.
void Binding::operator>>=(NetBufferedStream& s) const {
  binding_name >>= s;
  binding_type >>= s;
}

void Binding::operator>>=(MemBufferedStream& s) const {
  binding_name >>= s;
  binding_type >>= s;
}

void Binding::operator<<=(NetBufferedStream& s) {
  binding_name <<= s;
  binding_type <<= s;
}

void Binding::operator<<=(MemBufferedStream& s) {
  binding_name <<= s;
  binding_type <<= s;
}

// ---------------------------------------------------------------- NotFound

NamingContext::NotFound::NotFound() = default;

// The base is named because a hand-written copy constructor would otherwise default-construct it.
NamingContext::NotFound::NotFound(const NotFound& e)
    : CORBA::UserException(e), why(e.why), rest_of_name(e.rest_of_name) {}

NamingContext::NotFound::NotFound(NotFoundReason w, const Name& rest) : why(w), rest_of_name(rest) {}

NamingContext::NotFound& NamingContext::NotFound::operator=(const NotFound& e) {
  CORBA::UserException::operator=(e);
  why = e.why;
  rest_of_name = e.rest_of_name;
  return *this;
}

NamingContext::NotFound::~NotFound() = default;
const char* NamingContext::NotFound::_name() const { return "NotFound"; }
const char* NamingContext::NotFound::_rep_id() const { return "IDL:omg.org/CosNaming/NamingContext/NotFound:1.0"; }

// Counts the two fields only. The repository id that precedes them in a reply is already part of
// initialoffset.
CORBA::ULong NamingContext::NotFound::NP_alignedSize(CORBA::ULong initialoffset) const {
  return rest_of_name.NP_alignedSize(korvo::NP_alignedSize<NotFoundReason>(initialoffset));
}

void NamingContext::NotFound::operator>>=(NetBufferedStream& s) const {
  why >>= s;
  rest_of_name >>= s;
}

void NamingContext::NotFound::operator>>=(MemBufferedStream& s) const {
  why >>= s;
  rest_of_name >>= s;
}

// Expects the stream to stand just after the repository id, which the client has read in order to
// choose this type.
void NamingContext::NotFound::operator<<=(NetBufferedStream& s) {
  why <<= s;
  rest_of_name <<= s;
}

void NamingContext::NotFound::operator<<=(MemBufferedStream& s) {
  why <<= s;
  rest_of_name <<= s;
}

// ---------------------------------------------------------------- CannotProceed

NamingContext::CannotProceed::CannotProceed() = default;

NamingContext::CannotProceed::CannotProceed(const CannotProceed& e)
    : CORBA::UserException(e), cxt(e.cxt), rest_of_name(e.rest_of_name) {}

// The context is duplicated, so the caller keeps its own reference and the exception releases a
// separate one.
NamingContext::CannotProceed::CannotProceed(NamingContext_ptr c, const Name& rest)
    : cxt(NamingContext::_duplicate(c)), rest_of_name(rest) {}

NamingContext::CannotProceed& NamingContext::CannotProceed::operator=(const CannotProceed& e) {
  CORBA::UserException::operator=(e);
  cxt = e.cxt;
  rest_of_name = e.rest_of_name;
  return *this;
}

NamingContext::CannotProceed::~CannotProceed() = default;
const char* NamingContext::CannotProceed::_name() const { return "CannotProceed"; }
const char* NamingContext::CannotProceed::_rep_id() const {
  return "IDL:omg.org/CosNaming/NamingContext/CannotProceed:1.0";
}

CORBA::ULong NamingContext::CannotProceed::NP_alignedSize(CORBA::ULong initialoffset) const {
  // References are sized in size_t but sequences in ULong. The check comes before the cast, since
  // a cut-off value would announce a message shorter than the one written.
  const std::size_t off = NamingContext::NP_alignedSize(cxt.in(), initialoffset);
  if (off > 0xffffffffu) _CORBA_marshal_error();
  return rest_of_name.NP_alignedSize(static_cast<CORBA::ULong>(off));
}

// cxt.in() only lends the reference, so the exception still owns it after marshalling.
void NamingContext::CannotProceed::operator>>=(NetBufferedStream& s) const {
  NamingContext::marshalObjRef(cxt.in(), s);
  rest_of_name >>= s;
}

void NamingContext::CannotProceed::operator>>=(MemBufferedStream& s) const {
  NamingContext::marshalObjRef(cxt.in(), s);
  rest_of_name >>= s;
}

void NamingContext::CannotProceed::operator<<=(NetBufferedStream& s) {
  // cxt takes over the reference returned here, so it needs no duplicate and no release.
  cxt = NamingContext::unmarshalObjRef(s);
  rest_of_name <<= s;
}

void NamingContext::CannotProceed::operator<<=(MemBufferedStream& s) {
  cxt = NamingContext::unmarshalObjRef(s);
  rest_of_name <<= s;
}

NamingContext::InvalidName::~InvalidName() = default;
NamingContext::AlreadyBound::~AlreadyBound() = default;
NamingContext::NotEmpty::~NotEmpty() = default;

}  // namespace CosNaming
