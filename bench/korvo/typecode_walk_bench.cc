// How the cost of working a struct TypeCode grows with its member count:
// reading it off a stream (the whole check), walking every member with
// member_name and member_type, comparing it with a copy, expanding it
// completely, and copying one value of it with the value copier. Prints one
// row per member count with nanoseconds per member for each: flat columns
// mean linear walks.
//
//   typecode_walk_bench [COUNTS...]   (default 1000 10000 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/tc_parse_engine.h"

namespace {

// Members cycle through long, double, string and a small nested struct.
CORBA::TypeCode* wideStruct(CORBA::ULong n) {
  CORBA::PR_structMember inner[] = {{"x", CORBA::TypeCode::_duplicate(CORBA::_tc_short)},
                                    {"y", CORBA::TypeCode::_duplicate(CORBA::_tc_double)}};
  CORBA::TypeCode_var pair = new CORBA::TypeCode(CORBA::tk_struct, "IDL:Bench/Pair:1.0", "Pair", inner, 2);
  std::vector<std::string> names(n);
  std::vector<CORBA::PR_structMember> members(n);
  for (CORBA::ULong i = 0; i < n; ++i) {
    names[i] = "member" + std::to_string(i);
    CORBA::TypeCode_ptr types[] = {CORBA::_tc_long, CORBA::_tc_double, CORBA::_tc_string, pair.in()};
    members[i] = {names[i].c_str(), CORBA::TypeCode::_duplicate(types[i % 4])};
  }
  return new CORBA::TypeCode(CORBA::tk_struct, "IDL:Bench/Wide:1.0", "Wide", members.data(), n);
}

void wideValue(CORBA::ULong n, MemBufferedStream& s) {
  for (CORBA::ULong i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0:
        CORBA::Long(i) >>= s;
        break;
      case 1:
        CORBA::Double(i) >>= s;
        break;
      case 2: {
        CORBA::String_member m;
        m = "v";
        m >>= s;
        break;
      }
      default:
        CORBA::Short(1) >>= s;
        CORBA::Double(2) >>= s;
    }
  }
}

// Nanoseconds per member of the fastest of a few runs of f.
double perMember(CORBA::ULong n, const std::function<void()>& f) {
  double best = 1e30;
  const int runs = n >= 100000 ? 3 : 10;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<CORBA::ULong> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<CORBA::ULong>(std::strtoul(argv[i], nullptr, 10)));
  if (counts.empty()) counts = {1000, 10000, 100000};

  std::printf("%10s %12s %10s %10s %10s %10s %10s\n", "members", "TC octets", "read", "walk", "equal", "expand",
              "copy");
  for (CORBA::ULong n : counts) {
    CORBA::TypeCode_var tc = wideStruct(n);
    MemBufferedStream wire;
    *tc >>= wire;
    MemBufferedStream value;
    wideValue(n, value);

    const double read = perMember(n, [&] {
      wire.rewind_in_mkr();
      CORBA::TypeCode t(CORBA::tk_null);
      t <<= wire;
    });
    wire.rewind_in_mkr();
    CORBA::TypeCode received(CORBA::tk_null);
    received <<= wire;
    const double walk = perMember(n, [&] {
      // A fresh copy each time, so that the member index is built anew.
      CORBA::TypeCode t(received);
      std::size_t sink = 0;
      for (CORBA::ULong i = 0; i < n; ++i) {
        sink += t.member_name(i)[0];
        CORBA::TypeCode_var m = t.member_type(i);
        sink += m->kind();
      }
      if (sink == 0) std::abort();
    });
    const double equal = perMember(n, [&] {
      if (!received.equal(tc)) std::abort();
    });
    const double expand = perMember(n, [&] { CORBA::TypeCode_var e = received.NP_completeExpand(); });
    const double copy = perMember(n, [&] {
      value.rewind_in_mkr();
      // Sized up front: the copier's cost, not the stream's growth steps.
      MemBufferedStream out(value.alreadyWritten() + 64);
      tcParseEngine engine(&received, &value);
      engine.parse(out, 0);
    });
    std::printf("%10u %12u %10.1f %10.1f %10.1f %10.1f %10.1f\n", n, wire.alreadyWritten(), read, walk, equal, expand,
                copy);
  }
  std::printf("(nanoseconds per member)\n");
  return 0;
}
