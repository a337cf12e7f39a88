// dynUnionLabels: what a union DynAny needs of its TypeCode, read in one walk
// over the parameters when the union node is made: the discriminator's kind,
// every member's label and name, and the default index. Selecting a member by
// discriminator value and finding a value that selects the default are then
// walks over this table, never over the TypeCode again.
//
// Owned by its union node (dynAnyP); immutable after construction, so it needs
// no lock of its own.
#ifndef KORVOORB_TYPED_DYN_UNION_LABELS_H
#define KORVOORB_TYPED_DYN_UNION_LABELS_H

#include <cstdint>
#include <string>
#include <vector>

#include "korvoORB/any.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"

class dynUnionLabels {
 public:
  // Reads the parameters of the union TypeCode u. Malformed parameters:
  // CORBA::BAD_TYPECODE(0, COMPLETED_NO).
  explicit dynUnionLabels(CORBA::TypeCode_ptr u);

  CORBA::TCKind discriminatorKind() const { return pd_dkind; }
  CORBA::Long defaultIndex() const { return pd_default; }
  CORBA::ULong memberCount() const { return static_cast<CORBA::ULong>(pd_labels.size()); }
  const char* memberName(CORBA::ULong i) const { return pd_names[i].c_str(); }
  std::int64_t label(CORBA::ULong i) const { return pd_labels[i]; }

  // The discriminator value held by a variable of the given kind (see
  // dynAnyP::insertBasic), widened; a kind other than the discriminator's:
  // CORBA::DynAny::InvalidValue.
  std::int64_t valueOf(CORBA::TCKind kind, const void* value) const;
  // The discriminator value an Any holds; another type: InvalidValue.
  std::int64_t valueOf(const CORBA::Any& value, CORBA::TypeCode_ptr discriminator) const;
  // The discriminator value at the read position of s (host byte order);
  // too few octets: InvalidValue.
  std::int64_t valueIn(MemBufferedStream& s) const;
  // The member, other than the default one, whose label is v (the first one
  // when several are, as the value copier selects); else the default index
  // (negative when there is no default member).
  CORBA::Long memberIndexFor(std::int64_t v) const;
  // The first value, counting up from the kind's start value, that selects
  // the default member (no member when there is none); when none does
  // above the start, the values below it are tried. Every value taken:
  // CORBA::DynAny::InvalidValue.
  std::int64_t defaultDiscriminator() const;
  // True when some discriminator value selects the default (or no) member.
  bool hasFreeValue() const;
  // Writes v into the variable of the discriminator's kind that holds it
  // (as insertBasic expects) and returns a pointer to it.
  const void* asBasic(std::int64_t v, void* storage) const;

 private:
  // The smallest and largest discriminator values and the start of the search.
  void range(std::int64_t& lo, std::int64_t& start, std::int64_t& hi) const;

  CORBA::TCKind pd_dkind;
  CORBA::Long pd_default;
  CORBA::ULong pd_enum_count;
  std::vector<std::int64_t> pd_labels;
  std::vector<std::string> pd_names;
  std::vector<std::int64_t> pd_taken;  // sorted labels of the non-default members
};

#endif  // KORVOORB_TYPED_DYN_UNION_LABELS_H
