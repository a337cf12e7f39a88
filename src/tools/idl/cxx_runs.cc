// The CDR statements of a struct's or exception's members in runs: members
// of fixed size next to each other (basic types but long double, enums, the
// length of a string, and those of nested structs, flattened) are written and
// read with one check of the stream's room and in place; a run ends at a
// string's characters (written in the run too when they fit) or a member of
// any other kind, which goes through its own operators. When the block at hand is short, or the data read is in the
// other byte order, the run falls back to the member-by-member statements, so
// the octets are the same either way.

#include <algorithm>
#include <sstream>

#include "cxx_generator.h"
#include "cxx_names.h"

namespace idl {

namespace {

// Above this many octets a run is split: a long run seldom fits the room left
// in a block, and would then take the slow path whole.
constexpr unsigned kMaxRun = 256;
// Nested structs are flattened this deep; deeper ones use their operators.
constexpr int kMaxFlatten = 4;

// One value of a run, or (runnable false) a member written by its operators.
struct RunItem {
  bool runnable = false;
  std::string e;            // the C++ expression of the member
  const Type* t = nullptr;  // its type
  bool string = false;      // a string: the run holds its length
  unsigned size = 0, boundary = 0;
  std::string cxxType;          // the basic C++ type stored
  std::size_t enumCount = 0;    // an enum's enumerators
  int index = 0;                // numbers the string's length variables
};

// The members of a struct, nested structs flattened, in wire order.
void flatten(const std::vector<std::pair<std::string, const Type*>>& members, const std::string& prefix, int depth,
             std::vector<RunItem>& out) {
  for (const auto& m : members) {
    RunItem it;
    it.e = prefix + m.first;
    it.t = m.second;
    const Type* r = resolveAlias(m.second);
    switch (r->kind) {
      case TypeKind::Short: case TypeKind::Long: case TypeKind::UShort: case TypeKind::ULong:
      case TypeKind::Float: case TypeKind::Double: case TypeKind::Char: case TypeKind::Boolean:
      case TypeKind::Octet: case TypeKind::LongLong: case TypeKind::ULongLong:
        it.runnable = true;
        it.size = it.boundary = basicSize(r->kind);
        it.cxxType = basicName(r->kind);
        break;
      case TypeKind::String:
        it.runnable = true;
        it.string = true;
        it.size = it.boundary = 4;
        it.cxxType = "::CORBA::ULong";
        break;
      case TypeKind::Named: {
        const Decl* d = r->named;
        if (d->kind == DeclKind::Enum) {
          it.runnable = true;
          it.size = it.boundary = 4;
          it.cxxType = "::CORBA::ULong";
          it.enumCount = d->enumerators.size();
        } else if (d->kind == DeclKind::Struct && d->complete && depth < kMaxFlatten) {
          std::vector<std::pair<std::string, const Type*>> inner;
          for (const Decl* im : d->members) inner.emplace_back(cxxId(im->name), im->type);
          flatten(inner, it.e + ".", depth + 1, out);
          continue;
        }
        break;
      }
      default:
        break;
    }
    out.push_back(it);
  }
}

// The most octets the items [b, e) take from any start position, padding included.
unsigned runLength(const std::vector<RunItem>& items, std::size_t b, std::size_t e) {
  unsigned most = 0;
  for (unsigned start = 0; start < 8; ++start) {
    unsigned at = start;
    for (std::size_t i = b; i < e; ++i) at = (at + items[i].boundary - 1) / items[i].boundary * items[i].boundary + items[i].size;
    most = std::max(most, at - start);
  }
  return most;
}

}  // namespace

void Generator::membersInRuns(const std::vector<std::pair<std::string, const Type*>>& members, std::ostream& putBody,
                              std::ostream& getBody, const char* status) {
  std::vector<RunItem> items;
  flatten(members, "", 0, items);
  int strings = 0;
  for (RunItem& it : items)
    if (it.string) it.index = strings++;
  std::size_t i = 0;
  while (i < items.size()) {
    if (!items[i].runnable) {
      put(putBody, "  ", items[i].t, items[i].e, true, "_0KV_s");
      get(getBody, "  ", items[i].t, items[i].e, "_0KV_s", status);
      ++i;
      continue;
    }
    // The run: up to and including the first string, within kMaxRun octets.
    std::size_t end = i;
    while (end < items.size() && items[end].runnable && (end == i || runLength(items, i, end + 1) <= kMaxRun)) {
      ++end;
      if (items[end - 1].string) break;
    }
    const unsigned most = runLength(items, i, end);
    const bool endsInString = items[end - 1].string;
    // A run of one value gains nothing: the ordinary statement has the one check.
    if (end - i == 1 && !endsInString) {
      put(putBody, "  ", items[i].t, items[i].e, true, "_0KV_s");
      get(getBody, "  ", items[i].t, items[i].e, "_0KV_s", status);
      ++i;
      continue;
    }
    std::ostringstream pf, ps, gf, gs;  // fast and slow statements
    for (std::size_t k = i; k < end; ++k) {
      const RunItem& it = items[k];
      if (it.string) {
        const std::string l = "_0KV_l" + std::to_string(it.index), n = "_0KV_n" + std::to_string(it.index);
        putBody << "  const ::std::size_t " << l << " = ::korvo::cdr_string_length(" << it.e << ".in());\n";
        pf << "    _0KV_q = ::korvo::cdr_store(_0KV_q, ::korvo::cdr_string_wire_length(" << l << "));\n";
        ps << "    ::CORBA::ULong(::korvo::cdr_string_wire_length(" << l << ")) >>= _0KV_s;\n";
        getBody << "  ::CORBA::ULong " << n << ";\n";
        gf << "    _0KV_q = ::korvo::cdr_load(_0KV_q, " << n << ");\n";
        gs << "    " << n << " <<= _0KV_s;\n";
      } else if (it.enumCount) {
        pf << "    _0KV_q = ::korvo::cdr_store(_0KV_q, static_cast<::CORBA::ULong>(" << it.e << "));\n";
        gf << "    _0KV_q = ::korvo::cdr_load_enum(_0KV_q, " << it.e << ", " << it.enumCount << "u);\n";
        put(ps, "    ", it.t, it.e, true, "_0KV_s");
        get(gs, "    ", it.t, it.e, "_0KV_s", status);
      } else {
        pf << "    _0KV_q = ::korvo::cdr_store<" << it.cxxType << ">(_0KV_q, " << it.e << ");\n";
        gf << "    _0KV_q = ::korvo::cdr_load<" << it.cxxType << ">(_0KV_q, " << it.e << ");\n";
        put(ps, "    ", it.t, it.e, true, "_0KV_s");
        get(gs, "    ", it.t, it.e, "_0KV_s", status);
      }
    }
    // A run that ends in a string takes the characters along when they fit too.
    std::string room = std::to_string(most) + "u";
    if (endsInString) {
      const RunItem& it = items[end - 1];
      const std::string l = "_0KV_l" + std::to_string(it.index);
      room += " + " + l;
      pf << "    _0KV_q = ::korvo::cdr_store_string_chars(_0KV_q, " << it.e << ".in(), " << l << ");\n";
      ps << "    ::korvo::cdr_put_string_chars(" << it.e << ".in(), " << l << ", _0KV_s);\n";
    }
    putBody << "  if (::CORBA::Octet* _0KV_q = _0KV_s.put_run_begin(" << room << ")) {\n"
            << pf.str() << "    _0KV_s.put_run_end(_0KV_q);\n  } else {\n" << ps.str() << "  }\n";
    getBody << "  if (const ::CORBA::Octet* _0KV_q = _0KV_s.get_run_begin(" << most << "u)) {\n"
            << gf.str() << "    _0KV_s.get_run_end(_0KV_q);\n  } else {\n" << gs.str() << "  }\n";
    if (endsInString) {
      const RunItem& it = items[end - 1];
      const std::string idx = std::to_string(it.index);
      getBody << "  " << it.e << " = ::korvo::idlGetStringBody(_0KV_s, _0KV_n" << idx << ", "
              << resolveAlias(it.t)->bound << "u, ::CORBA::" << status << ");\n";
    }
    i = end;
  }
}

}  // namespace idl
