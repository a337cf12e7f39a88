// The handles of a union's discriminator (component 0 of a union node):
// dynAnyUD1 for every discriminator kind but enum, dynAnyUD2 (a DynEnum) for
// enum discriminators. Writing the discriminator through them selects the
// union's member to match: a new discriminator value that selects another
// member replaces the member handle with a fresh, unset one.
//
// pd_union points at the union's node without owning it; the union node clears
// it when it goes, after which the handle is a plain value that selects
// nothing. All fields are used under the DynAny tree lock.
#ifndef KORVOORB_TYPED_DYN_UNION_DISCRIMINATOR_H
#define KORVOORB_TYPED_DYN_UNION_DISCRIMINATOR_H

#include <cstdint>

#include "korvoORB/dynany.h"

class dynAnyP;

// The state both discriminator handle classes share.
class dynAnyUnionDisc {
 public:
  explicit dynAnyUnionDisc(dynAnyP* u) : pd_union(u), pd_member_index(-1), pd_no_member(false) {}
  virtual ~dynAnyUnionDisc() = default;

  dynAnyP* unionNode() const { return pd_union; }
  void forgetUnion() { pd_union = nullptr; }
  CORBA::Long memberIndex() const { return pd_member_index; }
  bool noMember() const { return pd_no_member; }

  // Makes member i (negative: no member) the selected one; with
  // setDiscriminator the discriminator is set to a value that selects it.
  void setMember(CORBA::Long i, bool setDiscriminator);
  // Stores the value through the node and selects the member it picks.
  void insertSelecting(CORBA::TCKind kind, const void* value);

 protected:
  // The discriminator's own node.
  virtual dynAnyP* discNode() const = 0;
  void fromAnySelecting(const CORBA::Any& value);

 private:
  dynAnyP* pd_union;
  CORBA::Long pd_member_index;
  bool pd_no_member;
};

class dynAnyUD1 : public CORBA::DynAny, public dynAnyUnionDisc {
 public:
  dynAnyUD1(dynAnyP* node, dynAnyP* u) : CORBA::DynAny(node, dt_any), dynAnyUnionDisc(u) {}

  void insert_boolean(CORBA::Boolean value) override;
  void insert_octet(CORBA::Octet value) override;
  void insert_char(CORBA::Char value) override;
  void insert_short(CORBA::Short value) override;
  void insert_ushort(CORBA::UShort value) override;
  void insert_long(CORBA::Long value) override;
  void insert_ulong(CORBA::ULong value) override;
  void insert_longlong(CORBA::LongLong value) override;
  void insert_ulonglong(CORBA::ULongLong value) override;
  void insert_wchar(CORBA::WChar value) override;
  void NP_real_from_any(const CORBA::Any& value) override;

 protected:
  dynAnyP* discNode() const override { return NP_pd(); }
};

class dynAnyUD2 : public CORBA::DynEnum, public dynAnyUnionDisc {
 public:
  dynAnyUD2(dynAnyP* node, dynAnyP* u) : CORBA::DynEnum(node, dt_enum), dynAnyUnionDisc(u) {}

  char* value_as_string() override;
  void value_as_string(const char* value) override;
  CORBA::ULong value_as_ulong() override;
  void value_as_ulong(CORBA::ULong value) override;
  void NP_real_from_any(const CORBA::Any& value) override;

 protected:
  dynAnyP* discNode() const override { return NP_pd(); }
};

#endif  // KORVOORB_TYPED_DYN_UNION_DISCRIMINATOR_H
