// CDR primitives shared by every CDR stream: the alignment model, the host
// byte-order flag, the basic-type marshalling operators (value >>= stream
// writes, value <<= stream reads), enum marshalling and the size-precomputation
// steps behind NP_alignedSize. Nothing here holds state beyond two constant
// globals, so nothing needs a lock.
//
// The operators are written once, as templates over the stream type, and are
// enabled only for the types for which korvo::is_cdr_stream is true (the
// memory stream and the connection stream). A stream class S must offer:
//
//   void* align_and_put_bytes(korvo::alignment_t a, unsigned int n);
//       Move the write position up to the next multiple of a, reserve n octets
//       there and return a pointer to them; padding skipped is written as zero
//       octets. Makes room (grows, or sends a full block) as needed.
//   void* align_and_get_bytes(korvo::alignment_t a, unsigned int n);
//       Move the read position up to the next multiple of a and consume n
//       octets, returning a pointer to them; throws CORBA::MARSHAL when the
//       data ends first.
//   void put_char_array(const CORBA::Char* src, int n);
//   void get_char_array(CORBA::Char* dst, int n);
//       Copy n octets at boundary 1.
//   void skip(CORBA::ULong n);
//       Consume n octets at boundary 1 without returning them.
//   CORBA::Octet* put_run_begin(std::size_t n) const;
//   void put_run_end(CORBA::Octet* at);
//   const CORBA::Octet* get_run_begin(std::size_t n) const;
//   void get_run_end(const CORBA::Octet* at);
//       A run of fixed-size values written or read in place with a single
//       check: begin returns the current position when n more octets are
//       at hand in memory (reading: in the host byte order too), or null
//       when the caller must use the calls above; the caller stores or
//       loads at most n octets from there (cdr_store / cdr_load below) and
//       end sets the position to the octet after the last one.
//   CORBA::Boolean overrun(CORBA::ULong n) const;
//       True when fewer than n octets are known to remain to be read.
//   CORBA::Boolean RdMessageByteOrder() const;
//       The byte order (GIOP convention: 1 little-endian) the data being read
//       was written in; reads swap when it differs from korvo::myByteOrder.
//   int RdMessageCurrentAlignment() const;
//   int WrMessageCurrentAlignment() const;
//       The read / write position modulo korvo::max_alignment, 0 reported as 8.
//   const korvo::wideCharForm& wideForm() const;
//       How wide characters travel in the data (below); only the wide
//       character operators of korvoORB/wide_cdr.h ask.
//
// Extra parameters (message-boundary flags of the connection stream) must have
// defaults so that the calls above are valid as written. The stream class is
// declared at global scope, where the basic operators live: code in another
// namespace that declares operators of its own (enums, generated types) still
// finds them through the stream argument.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_CDR_H
#define KORVOORB_CDR_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "korvoORB/basetypes.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"

class MemBufferedStream;
class NetBufferedStream;

namespace korvo {

// CDR boundaries; the value is the boundary itself, so value - 1 masks the low bits.
enum alignment_t { ALIGN_1 = 1, ALIGN_2 = 2, ALIGN_4 = 4, ALIGN_8 = 8 };

// The period of the alignment pattern: alignment queries answer 1..8.
extern KORVOORB_EXPORT const unsigned long max_alignment;

// The host byte order in GIOP's convention: 1 little-endian, 0 big-endian.
extern KORVOORB_EXPORT const CORBA::Boolean myByteOrder;
// The same, known to the compiler: readers compare against it without a load.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
inline constexpr CORBA::Boolean hostByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;
#else
#error "the host byte order is not known to the compiler"
#endif

inline long align_to(long p, alignment_t align) {
  return (p + static_cast<long>(align) - 1) & ~(static_cast<long>(align) - 1);
}

// The same rounding on an address, for stream implementations.
inline std::uintptr_t align_address(const void* p, alignment_t align) {
  const std::uintptr_t mask = static_cast<std::uintptr_t>(align) - 1;
  return (reinterpret_cast<std::uintptr_t>(p) + mask) & ~mask;
}

// Copies n octets between regions that do not overlap. Up to 16 octets (the
// usual length of a string member) go as two overlapping loads and stores
// of the widest fitting size, with no call; longer runs go to memcpy.
inline void copy_octets(void* dst, const void* src, std::size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

// How wide characters (wchar, wstring) travel in one message or buffer: the
// GIOP minor version, which fixes their encoding (0: they may not travel at
// all), the transmission code set negotiated for them (CONV_FRAME::UTF16,
// the native and default one, is the one spoken), the completion status a
// refusal to write them carries (COMPLETED_NO before the request ran,
// COMPLETED_YES in a reply), and, for GIOP 1.2, whether values go out after
// a byte-order mark (korvoORB::wideByteOrderMark).
struct wideCharForm {
  CORBA::Octet giopMinor;
  CORBA::ULong codeSet;
  CORBA::CompletionStatus refusal;
  CORBA::Boolean mark = 0;
};
// The form of memory streams (Any values, encapsulations): the GIOP 1.2
// encoding in UTF-16.
constexpr wideCharForm memoryWideForm = {2, CONV_FRAME::UTF16, CORBA::COMPLETED_NO};

// The streams the marshalling operators accept. A new stream class joins by
// specialising this trait and offering the contract described above.
template <class S>
struct is_cdr_stream : std::false_type {};
template <>
struct is_cdr_stream<MemBufferedStream> : std::true_type {};
template <>
struct is_cdr_stream<NetBufferedStream> : std::true_type {};

template <class S>
using if_cdr_stream = std::enable_if_t<is_cdr_stream<S>::value, int>;

// Size and boundary of the basic types on the wire. Enums travel as ULong.
template <class T, class = void>
struct cdr_basic_traits {
  static constexpr bool is_basic = false;
};
// A long double travels as a binary128 (below), whatever the platform's own;
// a wide character by the form of its stream (korvoORB/wide_cdr.h).
template <class T>
struct cdr_basic_traits<T, std::enable_if_t<(std::is_arithmetic<T>::value && !std::is_same<T, long double>::value &&
                                             !std::is_same<T, wchar_t>::value) ||
                                            std::is_enum<T>::value>> {
  static constexpr bool is_basic = true;
  static constexpr unsigned int size = std::is_enum<T>::value ? 4u : static_cast<unsigned int>(sizeof(T));
  static constexpr alignment_t boundary = static_cast<alignment_t>(size);
};

// The 16 octets of an IEEE binary128, the CDR long double, as one 128-bit
// number in host byte order: 8-aligned on the wire and reversed as a whole
// for the other byte order. The value copier moves it unchanged; a
// CORBA::LongDouble is converted on the way in and out.
struct binary128 {
  CORBA::Octet octets[16];
};
template <>
struct cdr_basic_traits<binary128, void> {
  static constexpr bool is_basic = true;
  static constexpr unsigned int size = 16;
  static constexpr alignment_t boundary = ALIGN_8;
};
static_assert(sizeof(binary128) == 16, "16-octet type");

// The platform's long double as a binary128: exact (every long double is a
// binary128 value), a NaN as the quiet NaN of its sign.
KORVOORB_EXPORT binary128 toBinary128(CORBA::LongDouble v);
// A binary128 as the platform's long double: exact where the value has one;
// otherwise rounded to the nearest, ties to the even one (the IEEE default),
// beyond the largest to infinity and below half the smallest step to zero,
// keeping the sign; a NaN becomes the quiet NaN of its sign.
KORVOORB_EXPORT CORBA::LongDouble fromBinary128(const binary128& b);

// The fewest octets one element of type T can occupy on the wire. Unmarshalling
// a sequence checks its element count against the octets left divided by this,
// before it allocates anything. Basic types know their size; other element
// types default to 1 and may specialise this with a tighter bound.
template <class T, class = void>
struct cdr_min_wire_size {
  static constexpr unsigned int value = 1;
};
template <class T>
struct cdr_min_wire_size<T, std::enable_if_t<cdr_basic_traits<T>::is_basic>> {
  static constexpr unsigned int value = cdr_basic_traits<T>::size;
};

// Throws CORBA::MARSHAL(0, COMPLETED_NO) unless count elements of at least
// min_size octets each can still be read from s. The product is formed in 64
// bits, so no count can wrap it.
template <class S>
inline void check_count_fits(const S& s, CORBA::ULong count, unsigned int min_size) {
  const std::uint64_t need = static_cast<std::uint64_t>(count) * min_size;
  if (need > 0xffffffffu || s.overrun(static_cast<CORBA::ULong>(need))) _CORBA_marshal_error();
}

// Writes the host representation of a basic value; writers never swap.
template <class T, class S>
inline void cdr_put(T v, S& s) {
  using tr = cdr_basic_traits<T>;
  static_assert(tr::is_basic && sizeof(T) == tr::size, "basic CDR type");
  void* p = s.align_and_put_bytes(tr::boundary, tr::size);
  std::memcpy(p, &v, tr::size);
}

// Reads a basic value, reversing its octets when the data's byte order is not
// the host's (for an 8-octet value that reverses all eight).
template <class T, class S>
inline T cdr_get(S& s) {
  using tr = cdr_basic_traits<T>;
  static_assert(tr::is_basic && sizeof(T) == tr::size, "basic CDR type");
  const bool swap = s.RdMessageByteOrder() != hostByteOrder;
  const unsigned char* p = static_cast<const unsigned char*>(s.align_and_get_bytes(tr::boundary, tr::size));
  unsigned char tmp[tr::size];
  if (swap) {
    for (unsigned int i = 0; i < tr::size; ++i) tmp[i] = p[tr::size - 1 - i];
  } else {
    std::memcpy(tmp, p, tr::size);
  }
  T v;
  std::memcpy(&v, tmp, tr::size);
  return v;
}

// Runs: stores basic value v at the first multiple of its boundary from q,
// the padding before it as zero octets, and returns the octet after it.
// Every basic size is at least its boundary, so zeroing a boundary's worth
// from q covers the padding and the value then overwrites the rest.
template <class T>
inline CORBA::Octet* cdr_store(CORBA::Octet* q, T v) {
  using tr = cdr_basic_traits<T>;
  static_assert(tr::is_basic && sizeof(T) == tr::size, "basic CDR type");
  if (tr::boundary > 1) std::memset(q, 0, tr::boundary);
  CORBA::Octet* p = reinterpret_cast<CORBA::Octet*>(align_address(q, tr::boundary));
  std::memcpy(p, &v, tr::size);
  return p + tr::size;
}

// Loads the basic value at the first multiple of its boundary from q (data
// in the host byte order) and returns the octet after it.
template <class T>
inline const CORBA::Octet* cdr_load(const CORBA::Octet* q, T& v) {
  using tr = cdr_basic_traits<T>;
  static_assert(tr::is_basic && sizeof(T) == tr::size, "basic CDR type");
  const CORBA::Octet* p = reinterpret_cast<const CORBA::Octet*>(align_address(q, tr::boundary));
  std::memcpy(&v, p, tr::size);
  return p + tr::size;
}

// Enums: the ordinal as a ULong; reading rejects ordinals >= count.
template <class E, class S>
inline void cdr_put_enum(E e, S& s) {
  static_assert(std::is_enum<E>::value, "enum type");
  cdr_put(static_cast<CORBA::ULong>(e), s);
}

template <class E, class S>
inline void cdr_get_enum(E& e, S& s, CORBA::ULong count) {
  static_assert(std::is_enum<E>::value, "enum type");
  const CORBA::ULong x = cdr_get<CORBA::ULong>(s);
  if (x >= count) _CORBA_marshal_error();
  e = static_cast<E>(x);
}

// An enum in a run; an ordinal >= count is CORBA::MARSHAL.
template <class E>
inline const CORBA::Octet* cdr_load_enum(const CORBA::Octet* q, E& e, CORBA::ULong count) {
  CORBA::ULong x;
  q = cdr_load(q, x);
  if (x >= count) _CORBA_marshal_error();
  e = static_cast<E>(x);
  return q;
}

// One NP_alignedSize step: round offset up to the boundary, then add the size.
inline CORBA::ULong aligned_size_step(CORBA::ULong offset, alignment_t boundary, CORBA::ULong size) {
  const CORBA::ULong mask = static_cast<CORBA::ULong>(boundary) - 1;
  return ((offset + mask) & ~mask) + size;
}

// The offset reached after writing one basic value (or enum) of type T at offset.
template <class T>
inline CORBA::ULong NP_alignedSize(CORBA::ULong offset) {
  using tr = cdr_basic_traits<T>;
  static_assert(tr::is_basic, "basic CDR type");
  return aligned_size_step(offset, tr::boundary, tr::size);
}

}  // namespace korvo

// Basic-type operators. Boolean and Octet share one type, so one pair serves both.
#define KORVO_CDR_BASIC_OPERATORS(TYPE)                         \
  template <class S, korvo::if_cdr_stream<S> = 0>               \
  inline void operator>>=(TYPE v, S& s) {                       \
    korvo::cdr_put<TYPE>(v, s);                                 \
  }                                                             \
  template <class S, korvo::if_cdr_stream<S> = 0>               \
  inline void operator<<=(TYPE& v, S& s) {                      \
    v = korvo::cdr_get<TYPE>(s);                                \
  }
KORVO_CDR_BASIC_OPERATORS(CORBA::Octet)
KORVO_CDR_BASIC_OPERATORS(CORBA::Char)
KORVO_CDR_BASIC_OPERATORS(CORBA::Short)
KORVO_CDR_BASIC_OPERATORS(CORBA::UShort)
KORVO_CDR_BASIC_OPERATORS(CORBA::Long)
KORVO_CDR_BASIC_OPERATORS(CORBA::ULong)
KORVO_CDR_BASIC_OPERATORS(CORBA::LongLong)
KORVO_CDR_BASIC_OPERATORS(CORBA::ULongLong)
KORVO_CDR_BASIC_OPERATORS(CORBA::Float)
KORVO_CDR_BASIC_OPERATORS(CORBA::Double)
KORVO_CDR_BASIC_OPERATORS(korvo::binary128)
#undef KORVO_CDR_BASIC_OPERATORS

template <class S, korvo::if_cdr_stream<S> = 0>
inline void operator>>=(CORBA::LongDouble v, S& s) {
  korvo::cdr_put<korvo::binary128>(korvo::toBinary128(v), s);
}
template <class S, korvo::if_cdr_stream<S> = 0>
inline void operator<<=(CORBA::LongDouble& v, S& s) {
  v = korvo::fromBinary128(korvo::cdr_get<korvo::binary128>(s));
}

// Declares the writer and the reader of an IDL enum with COUNT enumerators for
// both streams. Use it in the enum's namespace so that lookup finds them.
#define KORVO_CDR_ENUM_OPERATORS(ENUM, COUNT)              \
  template <class S, korvo::if_cdr_stream<S> = 0>          \
  inline void operator>>=(ENUM e, S& s) {                  \
    korvo::cdr_put_enum(e, s);                             \
  }                                                        \
  template <class S, korvo::if_cdr_stream<S> = 0>          \
  inline void operator<<=(ENUM& e, S& s) {                 \
    korvo::cdr_get_enum(e, s, (COUNT));                    \
  }

#endif  // KORVOORB_CDR_H
