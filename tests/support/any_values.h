// Builders for the typed-value tests: TypeCodes made the way generated code
// makes them (each builder takes over the TypeCodes handed to it and returns
// a new one the caller owns), and Anys filled with a value written by hand.
// Header-only; no state.
#ifndef KORVO_TESTS_SUPPORT_ANY_VALUES_H
#define KORVO_TESTS_SUPPORT_ANY_VALUES_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "korvoORB/any.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"

namespace korvotest {

inline CORBA::TypeCode_ptr dupTc(CORBA::TypeCode_ptr tc) { return CORBA::TypeCode::_duplicate(tc); }

inline CORBA::TypeCode_ptr structTc(CORBA::TCKind kind, const char* id, const char* name,
                                    std::vector<std::pair<const char*, CORBA::TypeCode_ptr>> members) {
  std::vector<CORBA::PR_structMember> m;
  for (auto& p : members) m.push_back({p.first, p.second});
  return new CORBA::TypeCode(kind, id, name, m.data(), static_cast<CORBA::ULong>(m.size()));
}

inline CORBA::TypeCode_ptr enumTc(const char* id, const char* name, std::vector<std::string> names) {
  std::vector<char*> p;
  for (auto& n : names) p.push_back(&n[0]);
  return new CORBA::TypeCode(id, name, p.data(), static_cast<CORBA::ULong>(p.size()));
}

inline CORBA::TypeCode_ptr aliasTc(const char* id, const char* name, CORBA::TypeCode_ptr aliased) {
  CORBA::TypeCode_var a(aliased);
  return new CORBA::TypeCode(id, name, *a);
}

inline CORBA::TypeCode_ptr seqTc(CORBA::ULong bound, CORBA::TypeCode_ptr element) {
  CORBA::TypeCode_var e(element);
  return new CORBA::TypeCode(CORBA::tk_sequence, bound, *e);
}

inline CORBA::TypeCode_ptr arrayTc(CORBA::ULong length, CORBA::TypeCode_ptr element) {
  CORBA::TypeCode_var e(element);
  return new CORBA::TypeCode(CORBA::tk_array, length, *e);
}

// A union on discriminator (taken over) with members {name, type, label}
// and the default member's index (negative: none).
inline CORBA::TypeCode_ptr unionTc(const char* id, const char* name, CORBA::TypeCode_ptr discriminator,
                                   std::vector<CORBA::PR_unionMember> members, CORBA::Long defaultIndex) {
  CORBA::TypeCode_var d(discriminator);
  return new CORBA::TypeCode(id, name, *d, members.data(), static_cast<CORBA::ULong>(members.size()),
                             defaultIndex);
}

// Fills a with a value of type tc (the caller keeps tc) that write puts
// into the value stream after the filler.
inline void fillAny(CORBA::Any& a, CORBA::TypeCode_ptr tc, const std::function<void(MemBufferedStream&)>& write) {
  MemBufferedStream s;
  tc->NP_fillInit(s);
  write(s);
  a.NP_replaceData(tc, s);
}

// The same, taking tc over.
inline void fillAnyAdopt(CORBA::Any& a, CORBA::TypeCode_ptr tc,
                         const std::function<void(MemBufferedStream&)>& write) {
  CORBA::TypeCode_var t(tc);
  fillAny(a, t, write);
}

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_ANY_VALUES_H
