// How the cost of DynAny work grows with the number of components: a struct
// of n longs written in order and handed to an Any, the same value loaded
// and read back member by member, an array of n small structs written
// through one child handle per element and assembled, and a union of n
// labels asked for a value that selects none of them. Prints one row per n
// with nanoseconds per component for each: flat columns mean linear walks.
//
//   dynany_walk_bench [COUNTS...]   (default 1000 10000 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "korvoORB/CORBA.h"

namespace {

CORBA::ORB_ptr theOrb() {
  static CORBA::ORB_ptr o = [] {
    int argc = 1;
    static char name[] = "dynany_walk_bench";
    static char* argv[] = {name, nullptr};
    return CORBA::ORB_init(argc, argv, "korvoORB2");
  }();
  return o;
}

CORBA::TypeCode_ptr longs(CORBA::ULong n) {
  std::vector<std::string> names(n);
  std::vector<CORBA::PR_structMember> m(n);
  for (CORBA::ULong i = 0; i < n; ++i) {
    names[i] = "m" + std::to_string(i);
    m[i] = {names[i].c_str(), CORBA::TypeCode::_duplicate(CORBA::_tc_long)};
  }
  return new CORBA::TypeCode(CORBA::tk_struct, "IDL:Bench/Longs:1.0", "Longs", m.data(), n);
}

CORBA::TypeCode_ptr cells(CORBA::ULong n) {
  CORBA::PR_structMember m[] = {{"x", CORBA::TypeCode::_duplicate(CORBA::_tc_short)},
                                {"d", CORBA::TypeCode::_duplicate(CORBA::_tc_double)}};
  CORBA::TypeCode_var cell = new CORBA::TypeCode(CORBA::tk_struct, "IDL:Bench/Cell:1.0", "Cell", m, 2);
  return new CORBA::TypeCode(CORBA::tk_array, n, *cell);
}

CORBA::TypeCode_ptr labelled(CORBA::ULong n) {
  std::vector<std::string> names(n);
  std::vector<CORBA::PR_unionMember> m(n);
  for (CORBA::ULong i = 0; i < n; ++i) {
    names[i] = "u" + std::to_string(i);
    m[i] = {names[i].c_str(), CORBA::TypeCode::_duplicate(CORBA::_tc_octet), i};
  }
  return new CORBA::TypeCode("IDL:Bench/Labels:1.0", "Labels", *CORBA::_tc_ulong, m.data(), n, -1);
}

double nsPer(CORBA::ULong n, const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<CORBA::ULong> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<CORBA::ULong>(std::strtoul(argv[i], nullptr, 10)));
  if (counts.empty()) counts = {1000, 10000, 100000};
  CORBA::ORB_ptr orb = theOrb();
  std::printf("%10s %14s %14s %14s %14s\n", "n", "build+to_any", "load+read", "children", "default");
  for (CORBA::ULong n : counts) {
    CORBA::TypeCode_var st = longs(n);
    CORBA::Any_var value;
    const double build = nsPer(n, [&] {
      CORBA::DynAny_var d = orb->create_dyn_struct(st);
      for (CORBA::ULong i = 0; i < n; ++i) d->insert_long(static_cast<CORBA::Long>(i));
      value = d->to_any();
    });
    const double read = nsPer(n, [&] {
      CORBA::DynAny_var d = orb->create_dyn_any(value);
      for (CORBA::ULong i = 0; i < n; ++i) {
        if (d->get_long() != static_cast<CORBA::Long>(i)) std::abort();
      }
    });
    CORBA::TypeCode_var at = cells(n);
    const double children = nsPer(n, [&] {
      CORBA::DynAny_var d = orb->create_dyn_array(at);
      for (CORBA::ULong i = 0; i < n; ++i) {
        CORBA::DynAny_var c = d->current_component();
        c->insert_short(static_cast<CORBA::Short>(i));
        c->insert_double(i * 0.5);
        d->next();
      }
      CORBA::Any_var a = d->to_any();
    });
    CORBA::TypeCode_var ut = labelled(n);
    const double search = nsPer(n, [&] {
      CORBA::DynUnion_var u = orb->create_dyn_union(ut);
      u->set_as_default(1);
      CORBA::DynAny_var disc = u->discriminator();
      if (disc->get_ulong() != n) std::abort();
    });
    std::printf("%10u %14.1f %14.1f %14.1f %14.1f\n", n, build, read, children, search);
  }
  return 0;
}
