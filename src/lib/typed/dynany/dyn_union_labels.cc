#include "typed/dynany/dyn_union_labels.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "korvoORB/dynany.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/wide_cdr.h"
#include "typed/dynany/fixed_kind.h"
#include "typed/typecode/tc_params_reader.h"

namespace {

// The values of the integer type T; the search for a free value starts at
// start, one above the minimum of a signed type.
template <class T>
void rangeOf(std::int64_t& lo, std::int64_t& start, std::int64_t& hi) {
  lo = std::numeric_limits<T>::min();
  start = std::is_signed<T>::value ? lo + 1 : lo;
  hi = std::numeric_limits<T>::max();
}

bool isDiscriminatorKind(CORBA::TCKind k) {
  switch (k) {
    case CORBA::tk_short:
    case CORBA::tk_long:
    case CORBA::tk_ushort:
    case CORBA::tk_ulong:
    case CORBA::tk_boolean:
    case CORBA::tk_char:
    case CORBA::tk_octet:
    case CORBA::tk_enum:
    case CORBA::tk_longlong:
    case CORBA::tk_ulonglong:
    case CORBA::tk_wchar:
      return true;
    default:
      return false;
  }
}

// Reads one label of kind k, widened so that every kind compares as numbers:
// from a TypeCode's encapsulation, or (value) a discriminator value. A wchar
// label is its UTF-16 unit; a wchar value is in the wide form of s.
std::int64_t readLabel(CORBA::TCKind k, MemBufferedStream& s, bool value) {
  switch (k) {
    case CORBA::tk_wchar: {
      if (value) return korvo::cdr_get_wchar(s);
      CORBA::UShort v;
      v <<= s;
      return v;
    }
    case CORBA::tk_short: {
      CORBA::Short v;
      v <<= s;
      return v;
    }
    case CORBA::tk_ushort: {
      CORBA::UShort v;
      v <<= s;
      return v;
    }
    case CORBA::tk_long: {
      CORBA::Long v;
      v <<= s;
      return v;
    }
    case CORBA::tk_ulong:
    case CORBA::tk_enum: {
      CORBA::ULong v;
      v <<= s;
      return v;
    }
    case CORBA::tk_longlong: {
      CORBA::LongLong v;
      v <<= s;
      return v;
    }
    case CORBA::tk_ulonglong: {
      // Values above the largest long long keep their bits: labels compare
      // equal exactly when they are.
      CORBA::ULongLong v;
      v <<= s;
      return static_cast<std::int64_t>(v);
    }
    default: {
      CORBA::Octet v;
      v <<= s;
      return v;
    }
  }
}

}  // namespace

dynUnionLabels::dynUnionLabels(CORBA::TypeCode_ptr u) : pd_dkind(CORBA::tk_null), pd_default(-1), pd_enum_count(0) {
  tcParamsReader r(u);
  MemBufferedStream& s = r.stream();
  r.skipString();  // repository id
  r.skipString();  // name
  CORBA::TypeCode_var d = r.readTypeCode();
  CORBA::TypeCode_var de = d->NP_aliasExpand();
  pd_dkind = de->kind();
  if (!isDiscriminatorKind(pd_dkind)) throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
  if (pd_dkind == CORBA::tk_enum) pd_enum_count = de->member_count();
  pd_default <<= s;
  CORBA::ULong count;
  count <<= s;
  // A member takes at least a label octet, a name length and a kind.
  if (count == 0 || count > s.unRead() / 9) throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
  // Every negative default index, as one past the members, means none.
  if (pd_default < 0 || static_cast<CORBA::ULong>(pd_default) >= count) pd_default = -1;
  pd_labels.reserve(count);
  pd_names.reserve(count);
  for (CORBA::ULong i = 0; i < count; ++i) {
    pd_labels.push_back(readLabel(pd_dkind, s, false));
    pd_names.push_back(r.readString());
    r.skipTypeCode();
    if (static_cast<CORBA::Long>(i) != pd_default) pd_taken.push_back(pd_labels.back());
  }
  std::sort(pd_taken.begin(), pd_taken.end());
  pd_taken.erase(std::unique(pd_taken.begin(), pd_taken.end()), pd_taken.end());
}

std::int64_t dynUnionLabels::valueOf(CORBA::TCKind kind, const void* v) const {
  if (kind != pd_dkind) throw CORBA::DynAny::InvalidValue();
  std::int64_t value = 0;
  korvo::withFixedKind(kind, [&](auto t) {
    using T = decltype(t);
    const T x = *static_cast<const T*>(v);
    // A char label counts from 0 to 255, as on the wire.
    if constexpr (std::is_same<T, CORBA::Char>::value) {
      value = static_cast<unsigned char>(x);
    } else {
      value = static_cast<std::int64_t>(x);
    }
  });
  return value;
}

std::int64_t dynUnionLabels::valueOf(const CORBA::Any& value, CORBA::TypeCode_ptr discriminator) const {
  CORBA::TypeCode_var t = value.type();
  if (!t->NP_expandEqual(discriminator, 1)) throw CORBA::DynAny::InvalidValue();
  MemBufferedStream s;
  value.NP_getBuffer(s);
  return valueIn(s);
}

std::int64_t dynUnionLabels::valueIn(MemBufferedStream& s) const {
  try {
    return readLabel(pd_dkind, s, true);
  } catch (const CORBA::MARSHAL&) {
    throw CORBA::DynAny::InvalidValue();
  }
}

CORBA::Long dynUnionLabels::memberIndexFor(std::int64_t v) const {
  // A label used twice selects its first member, as the value copier reads
  // such a union: what is assembled here must read back the same way.
  for (CORBA::ULong i = 0; i < pd_labels.size(); ++i) {
    if (static_cast<CORBA::Long>(i) != pd_default && pd_labels[i] == v) return static_cast<CORBA::Long>(i);
  }
  return pd_default;
}

void dynUnionLabels::range(std::int64_t& lo, std::int64_t& start, std::int64_t& hi) const {
  switch (pd_dkind) {
    case CORBA::tk_short:
      rangeOf<CORBA::Short>(lo, start, hi);
      break;
    case CORBA::tk_long:
      rangeOf<CORBA::Long>(lo, start, hi);
      break;
    case CORBA::tk_ushort:
      rangeOf<CORBA::UShort>(lo, start, hi);
      break;
    case CORBA::tk_wchar:
      // The characters of the Basic Multilingual Plane but the surrogates,
      // which cannot travel as a wchar.
      lo = start = 0;
      hi = 0xd7ff;
      break;
    case CORBA::tk_ulong:
      rangeOf<CORBA::ULong>(lo, start, hi);
      break;
    case CORBA::tk_longlong:
      rangeOf<CORBA::LongLong>(lo, start, hi);
      break;
    case CORBA::tk_ulonglong:
      // Searched among the values below 2^63, which always leave some free.
      lo = start = 0;
      hi = std::numeric_limits<std::int64_t>::max();
      break;
    case CORBA::tk_boolean:
      lo = start = 0;
      hi = 1;
      break;
    case CORBA::tk_enum:
      lo = start = 0;
      hi = static_cast<std::int64_t>(pd_enum_count) - 1;
      break;
    default:  // char, octet
      rangeOf<CORBA::Octet>(lo, start, hi);
      break;
  }
}

std::int64_t dynUnionLabels::defaultDiscriminator() const {
  std::int64_t lo, start, hi;
  range(lo, start, hi);
  // Step over the taken labels in order: one pass over the sorted table.
  std::int64_t v = start;
  auto it = std::lower_bound(pd_taken.begin(), pd_taken.end(), v);
  while (it != pd_taken.end() && *it == v && v <= hi) {
    ++v;
    ++it;
  }
  if (v <= hi) return v;
  for (v = lo; v < start; ++v) {
    if (!std::binary_search(pd_taken.begin(), pd_taken.end(), v)) return v;
  }
  throw CORBA::DynAny::InvalidValue();
}

bool dynUnionLabels::hasFreeValue() const {
  std::int64_t lo, start, hi;
  range(lo, start, hi);
  const auto first = std::lower_bound(pd_taken.begin(), pd_taken.end(), lo);
  const auto last = std::upper_bound(pd_taken.begin(), pd_taken.end(), hi);
  // Fewer labels than values, counted in 64 unsigned bits: hi - lo + 1 need
  // not fit.
  return static_cast<std::uint64_t>(last - first) <= static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
}

const void* dynUnionLabels::asBasic(std::int64_t v, void* storage) const {
  korvo::withFixedKind(pd_dkind, [&](auto t) {
    using T = decltype(t);
    *static_cast<T*>(storage) = static_cast<T>(v);
  });
  return storage;
}
