// Unmarshals strings and sequences from arbitrary octets through a memory
// stream. Input: octet 0 bit 0 is the data's byte order and bits 1..3 pick the
// type (string, octet sequence, string sequence, ulong sequence, double
// sequence, short sequence, a name -- a sequence of string pairs -- or a
// binding list -- a sequence of structs holding a name and an enum); the
// rest is the CDR data, read value after value until it runs
// out. Each value read is written again, its size must match NP_alignedSize,
// and it must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "korvoORB/cos_naming.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool same(const CORBA::String_member& a, const CORBA::String_member& b) {
  return std::strcmp(a, b) == 0;
}

template <class T, int S, int A>
bool same(const _CORBA_Unbounded_Sequence_w_FixSizeElement<T, S, A>& a,
          const _CORBA_Unbounded_Sequence_w_FixSizeElement<T, S, A>& b) {
  return a.length() == b.length() &&
         (a.length() == 0 || std::memcmp(a.NP_data(), b.NP_data(), std::size_t(a.length()) * S) == 0);
}

bool same(const _CORBA_Unbounded_Sequence<CORBA::String_member>& a,
          const _CORBA_Unbounded_Sequence<CORBA::String_member>& b) {
  if (a.length() != b.length()) return false;
  for (CORBA::ULong i = 0; i < a.length(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

bool same(const CosNaming::NameComponent& a, const CosNaming::NameComponent& b) {
  return same(a.id, b.id) && same(a.kind, b.kind);
}

bool same(const CosNaming::Binding& a, const CosNaming::Binding& b);

// Element by element, for sequences of structs.
template <class T>
bool same(const _CORBA_Unbounded_Sequence<T>& a, const _CORBA_Unbounded_Sequence<T>& b) {
  if (a.length() != b.length()) return false;
  for (CORBA::ULong i = 0; i < a.length(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

bool same(const CosNaming::Binding& a, const CosNaming::Binding& b) {
  return a.binding_type == b.binding_type && same(a.binding_name, b.binding_name);
}

template <class V>
void readAll(MemBufferedStream& in) {
  for (int i = 0; i < 1024; ++i) {
    const CORBA::ULong off = in.alreadyRead() & 7;  // written again at the same phase
    V v;
    v <<= in;
    MemBufferedStream out;
    if (off) out.align_and_put_bytes(korvo::ALIGN_1, off);
    v >>= out;
    require(out.alreadyWritten() == v.NP_alignedSize(off));
    out.skip(off);
    V back;
    back <<= out;
    require(same(v, back));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const CORBA::Boolean order = data[0] & 1;
  MemBufferedStream in;
  if (size > 1) in.put_char_array(reinterpret_cast<const CORBA::Char*>(data + 1), static_cast<int>(size - 1));
  in.byteOrder(order);
  try {
    switch ((data[0] >> 1) & 7) {
      case 0: readAll<CORBA::String_member>(in); break;
      case 1: readAll<_CORBA_Unbounded_Sequence__Octet>(in); break;
      case 2: readAll<_CORBA_Unbounded_Sequence<CORBA::String_member>>(in); break;
      case 3: readAll<_CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::ULong, 4, 4>>(in); break;
      case 4: readAll<_CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::Double, 8, 8>>(in); break;
      case 5: readAll<_CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::Short, 2, 2>>(in); break;
      case 6: readAll<CosNaming::Name>(in); break;
      case 7: readAll<CosNaming::BindingList>(in); break;
    }
  } catch (const CORBA::MARSHAL&) {
  }
  return 0;
}
