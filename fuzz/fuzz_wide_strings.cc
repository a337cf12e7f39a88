// Unmarshals wide characters and wide strings from arbitrary octets through a
// memory stream. Input: octet 0 bit 0 is the data's byte order, bit 1 the
// GIOP version of the form (0: 1.1, 1: 1.2), bits 2..3 the kind (wstring,
// wstring of the bound in octet 1, wchar, or an Any, whose TypeCode may hold
// wide kinds); the rest is the CDR data, read value after value until it
// runs out. Each value read is written again in the same form, its size must
// match the size computed for it, and it must read back equal; an Any is
// also written in the other form and in GIOP 1.0, where only a value with no
// wide character may go.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "korvoORB/any.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"
#include "korvoORB/wide_cdr.h"
#include "korvoORB/wstring.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

korvo::wideCharForm formOf(CORBA::Octet minor) { return korvo::wideCharForm{minor, CONV_FRAME::UTF16, CORBA::COMPLETED_NO}; }

MemBufferedStream writable(CORBA::Octet minor) {
  MemBufferedStream s;
  s.wideForm(formOf(minor));
  return s;
}

void wstringRoundTrip(MemBufferedStream& in, CORBA::Octet minor, CORBA::ULong bound) {
  CORBA::WString_var v(korvo::cdr_get_wstring(in, bound));
  require(!bound || std::wcslen(v.in()) <= bound);
  MemBufferedStream out = writable(minor);
  korvo::cdr_put_wstring(v.in(), out);
  require(korvo::wstringAlignedSize(formOf(minor), v.in(), 0) == out.alreadyWritten());
  CORBA::WString_var back(korvo::cdr_get_wstring(out, bound));
  require(std::wcscmp(back.in(), v.in()) == 0);
}

void wcharRoundTrip(MemBufferedStream& in, CORBA::Octet minor) {
  const CORBA::WChar c = korvo::cdr_get_wchar(in);
  MemBufferedStream out = writable(minor);
  try {
    korvo::cdr_put_wchar(c, out);
  } catch (const CORBA::DATA_CONVERSION&) {
    // A surrogate pair reads as a character no single wchar can carry.
    require(static_cast<std::uint32_t>(c) > 0xffff && out.alreadyWritten() == 0);
    return;
  }
  require(korvo::wcharAlignedSize(formOf(minor), c, 0) == out.alreadyWritten());
  require(korvo::cdr_get_wchar(out) == c);
}

// The Any written in form minor: refused by its size exactly when by its
// writing, its size as computed in that form, and read back of its type.
void anyInForm(const CORBA::Any& a, CORBA::Octet minor) {
  MemBufferedStream out = writable(minor);
  korvo::setWideSizingForm(formOf(minor));
  CORBA::ULong predicted = 0;
  bool sized = true;
  try {
    predicted = a.NP_alignedSize(0);
  } catch (const CORBA::MARSHAL&) {
    sized = false;
  }
  korvo::setWideSizingForm(korvo::memoryWideForm);
  bool written = true;
  try {
    a >>= out;
  } catch (const CORBA::MARSHAL&) {
    written = false;
  }
  require(sized == written);
  if (!written) return;
  require(predicted == out.alreadyWritten());
  CORBA::Any back;
  back <<= out;
  CORBA::TypeCode_var t = a.type();
  CORBA::TypeCode_var bt = back.type();
  require(t->equal(bt));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const CORBA::Boolean order = data[0] & 1;
  const CORBA::Octet minor = (data[0] & 2) ? 2 : 1;
  const unsigned kind = (data[0] >> 2) & 3;
  const CORBA::ULong bound = data[1];
  MemBufferedStream in = writable(minor);
  in.put_char_array(reinterpret_cast<const CORBA::Char*>(data + 2), static_cast<int>(size - 2));
  in.byteOrder(order);
  try {
    while (in.unRead() > 0) {
      switch (kind) {
        case 0:
          wstringRoundTrip(in, minor, 0);
          break;
        case 1:
          wstringRoundTrip(in, minor, bound);
          break;
        case 2:
          wcharRoundTrip(in, minor);
          break;
        default: {
          CORBA::Any a;
          a <<= in;
          for (CORBA::Octet m : {0, 1, 2}) anyInForm(a, m);
          break;
        }
      }
    }
  } catch (const CORBA::SystemException&) {
    // Malformed input is refused with a system exception.
  }
  return 0;
}
