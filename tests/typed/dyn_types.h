// TypeCodes and helpers shared by the DynAny tests: the ORB, small builders
// for struct, union, enum, sequence, array and alias TypeCodes, and a round
// trip of an Any through its CDR wire form.
#ifndef KORVO_TESTS_TYPED_DYN_TYPES_H
#define KORVO_TESTS_TYPED_DYN_TYPES_H

#include <string>
#include <utility>
#include <vector>

#include "korvoORB/CORBA.h"
#include "korvoORB/any.h"
#include "korvoORB/dynany.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"

namespace dyntest {

inline CORBA::ORB_ptr orb() {
  static CORBA::ORB_ptr o = [] {
    int argc = 1;
    static char name[] = "dynany_test";
    static char* argv[] = {name, nullptr};
    return CORBA::ORB_init(argc, argv, "korvoORB2");
  }();
  return o;
}

inline CORBA::TypeCode_ptr dup(CORBA::TypeCode_ptr t) { return CORBA::TypeCode::_duplicate(t); }

// A struct (or exception) of the named members; the caller keeps the types.
inline CORBA::TypeCode_ptr structTc(const char* name, std::vector<std::pair<const char*, CORBA::TypeCode_ptr>> m,
                                    CORBA::TCKind kind = CORBA::tk_struct) {
  std::vector<CORBA::PR_structMember> t;
  for (auto& e : m) t.push_back({e.first, dup(e.second)});
  std::string id = std::string("IDL:dyntest/") + name + ":1.0";
  return new CORBA::TypeCode(kind, id.c_str(), name, t.data(), static_cast<CORBA::ULong>(t.size()));
}

struct UnionArm {
  const char* name;
  CORBA::TypeCode_ptr type;
  CORBA::ULong label;
};

// A union on disc; defaultIndex -1 for none. The caller keeps the types.
inline CORBA::TypeCode_ptr unionTc(const char* name, CORBA::TypeCode_ptr disc, std::vector<UnionArm> arms,
                                   CORBA::Long defaultIndex = -1) {
  std::vector<CORBA::PR_unionMember> t;
  for (auto& a : arms) t.push_back({a.name, dup(a.type), a.label});
  std::string id = std::string("IDL:dyntest/") + name + ":1.0";
  return new CORBA::TypeCode(id.c_str(), name, *disc, t.data(), static_cast<CORBA::ULong>(t.size()), defaultIndex);
}

inline CORBA::TypeCode_ptr enumTc(const char* name, std::vector<std::string> names) {
  std::vector<char*> p;
  for (auto& n : names) p.push_back(&n[0]);
  std::string id = std::string("IDL:dyntest/") + name + ":1.0";
  return new CORBA::TypeCode(id.c_str(), name, p.data(), static_cast<CORBA::ULong>(p.size()));
}

inline CORBA::TypeCode_ptr seqTc(CORBA::ULong bound, CORBA::TypeCode_ptr e) {
  return new CORBA::TypeCode(CORBA::tk_sequence, bound, *e);
}
inline CORBA::TypeCode_ptr arrTc(CORBA::ULong length, CORBA::TypeCode_ptr e) {
  return new CORBA::TypeCode(CORBA::tk_array, length, *e);
}
inline CORBA::TypeCode_ptr aliasTc(const char* name, CORBA::TypeCode_ptr t) {
  std::string id = std::string("IDL:dyntest/") + name + ":1.0";
  return new CORBA::TypeCode(id.c_str(), name, *t);
}

// The Any marshalled into CDR at offset 0 and read back.
inline CORBA::Any wireRoundTrip(const CORBA::Any& a) {
  MemBufferedStream s;
  a >>= s;
  CORBA::Any b;
  b <<= s;
  return b;
}

// The CDR bytes of the Any's wire form, for comparing two Anys.
inline std::string wireBytes(const CORBA::Any& a) {
  MemBufferedStream s;
  a >>= s;
  return std::string(static_cast<const char*>(s.startofstream()), s.alreadyWritten());
}

}  // namespace dyntest

#endif  // KORVO_TESTS_TYPED_DYN_TYPES_H
