// IDL sequences of the CORBA mapping: the common base _CORBA_Sequence<T>, the
// element-wise unbounded sequence, the bulk-copied sequence of fixed-size
// basic elements (with the octet sequence built on it), and the holder and
// out-argument templates used by generated code.
//
// A sequence owns its buffer when its release flag is set, and frees it on
// destruction and reallocation; a sequence over a caller's buffer without the
// flag never frees it. Sequences are values used by one thread at a time; no
// lock. The marshalling members work on any stream of the contract in
// korvoORB/cdr.h.
//
// Unmarshalling checks the received element count against the octets left in
// the stream, using the fewest octets one element can occupy
// (korvo::cdr_min_wire_size<T>), before allocating: a short message cannot
// make the runtime allocate more than a small multiple of its own size.
#ifndef KORVOORB_SEQUENCE_H
#define KORVOORB_SEQUENCE_H

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"

template <class T>
class _CORBA_Sequence {
 public:
  CORBA::ULong maximum() const { return pd_max; }
  CORBA::ULong length() const { return pd_len; }

  // Sets the length; growing past the maximum reallocates (the sequence then
  // owns the new buffer) and keeps the current elements. Shrinking keeps the buffer.
  void length(CORBA::ULong n) {
    if (n > pd_max) {
      std::unique_ptr<T[]> nb = allocbuf(n);
      for (CORBA::ULong i = 0; i < pd_len; ++i) nb[i] = pd_buf[i];
      adopt(nb.release(), n);
    }
    pd_len = n;
  }

  T& operator[](CORBA::ULong i) {
    if (i >= pd_len) _CORBA_bound_check_error();
    return pd_buf[i];
  }
  const T& operator[](CORBA::ULong i) const {
    if (i >= pd_len) _CORBA_bound_check_error();
    return pd_buf[i];
  }

  CORBA::Boolean release() const { return pd_rel; }
  T* NP_data() { return pd_buf; }
  const T* NP_data() const { return pd_buf; }

  // A buffer of n default-constructed elements; CORBA::NO_MEMORY when it
  // cannot be had.
  static std::unique_ptr<T[]> allocbuf(CORBA::ULong n) {
    T* p = nullptr;
    try {
      p = new (std::nothrow) T[n];
    } catch (const std::bad_alloc&) {
      p = nullptr;
    }
    if (!p) _CORBA_new_operator_return_null();
    return std::unique_ptr<T[]>(p);
  }

 protected:
  _CORBA_Sequence() : pd_max(0), pd_len(0), pd_rel(1), pd_buf(nullptr) {}
  explicit _CORBA_Sequence(CORBA::ULong max) : pd_max(0), pd_len(0), pd_rel(1), pd_buf(nullptr) {
    if (max) adopt(allocbuf(max).release(), max);
  }
  // Over a caller's buffer of max elements, len of them valid; release says
  // whether the sequence takes ownership (the buffer must come from allocbuf).
  _CORBA_Sequence(CORBA::ULong max, CORBA::ULong len, T* buf, CORBA::Boolean release)
      : pd_max(max), pd_len(len), pd_rel(release), pd_buf(buf) {
    if (len > max || (max && !buf)) _CORBA_bound_check_error();
  }
  _CORBA_Sequence(const _CORBA_Sequence& s) : pd_max(0), pd_len(0), pd_rel(1), pd_buf(nullptr) { *this = s; }
  ~_CORBA_Sequence() { freeOwned(); }

  _CORBA_Sequence& operator=(const _CORBA_Sequence& s) {
    if (&s == this) return *this;
    if (pd_max < s.pd_max) adopt(allocbuf(s.pd_max).release(), s.pd_max);
    for (CORBA::ULong i = 0; i < s.pd_len; ++i) pd_buf[i] = s.pd_buf[i];
    pd_len = s.pd_len;
    return *this;
  }

 private:
  void freeOwned() {
    if (pd_rel) delete[] pd_buf;
    pd_buf = nullptr;
  }
  void adopt(T* buf, CORBA::ULong max) {
    freeOwned();
    pd_buf = buf;
    pd_max = max;
    pd_rel = 1;
  }

  CORBA::ULong pd_max;
  CORBA::ULong pd_len;
  CORBA::Boolean pd_rel;
  T* pd_buf;
};

// Unbounded sequence of structured elements, marshalled element by element
// with the element's own operator>>= / operator<<= and NP_alignedSize.
template <class T>
class _CORBA_Unbounded_Sequence : public _CORBA_Sequence<T> {
  using Base = _CORBA_Sequence<T>;

 public:
  _CORBA_Unbounded_Sequence() = default;
  explicit _CORBA_Unbounded_Sequence(CORBA::ULong max) : Base(max) {}
  _CORBA_Unbounded_Sequence(CORBA::ULong max, CORBA::ULong len, T* buf, CORBA::Boolean release = 0)
      : Base(max, len, buf, release) {}
  _CORBA_Unbounded_Sequence(const _CORBA_Unbounded_Sequence&) = default;
  _CORBA_Unbounded_Sequence& operator=(const _CORBA_Unbounded_Sequence&) = default;
  ~_CORBA_Unbounded_Sequence() = default;

  // The loops walk the buffer itself: every index is below the length.
  CORBA::ULong NP_alignedSize(CORBA::ULong offset) const {
    CORBA::ULong off = korvo::aligned_size_step(offset, korvo::ALIGN_4, 4);
    const T* e = this->NP_data();
    for (CORBA::ULong i = 0; i < this->length(); ++i) off = e[i].NP_alignedSize(off);
    return off;
  }

  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator>>=(S& s) const {
    CORBA::ULong n = this->length();
    n >>= s;
    const T* e = this->NP_data();
    for (CORBA::ULong i = 0; i < n; ++i) e[i] >>= s;
  }

  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator<<=(S& s) {
    CORBA::ULong n;
    n <<= s;
    korvo::check_count_fits(s, n, korvo::cdr_min_wire_size<T>::value);
    this->length(n);
    T* e = this->NP_data();
    for (CORBA::ULong i = 0; i < n; ++i) e[i] <<= s;
  }
};

// Unbounded sequence of fixed-size basic elements (elementSize octets each,
// boundary elementAlignment), moved as one block of octets and swapped in
// place when read in the other byte order.
template <class T, int elementSize, int elementAlignment>
class _CORBA_Unbounded_Sequence_w_FixSizeElement : public _CORBA_Sequence<T> {
  using Base = _CORBA_Sequence<T>;
  static_assert(sizeof(T) == elementSize, "element size matches the type");
  static_assert(elementSize == 1 || elementSize == 2 || elementSize == 4 || elementSize == 8, "basic element size");
  static_assert(elementAlignment == 1 || elementAlignment == 2 || elementAlignment == 4 || elementAlignment == 8,
                "CDR boundary");

  // Octets moved per call: put_char_array/get_char_array take an int.
  static constexpr std::uint64_t kChunk = 1u << 30;

 public:
  _CORBA_Unbounded_Sequence_w_FixSizeElement() = default;
  explicit _CORBA_Unbounded_Sequence_w_FixSizeElement(CORBA::ULong max) : Base(max) {}
  _CORBA_Unbounded_Sequence_w_FixSizeElement(CORBA::ULong max, CORBA::ULong len, T* buf,
                                             CORBA::Boolean release = 0)
      : Base(max, len, buf, release) {}
  _CORBA_Unbounded_Sequence_w_FixSizeElement(const _CORBA_Unbounded_Sequence_w_FixSizeElement&) = default;
  _CORBA_Unbounded_Sequence_w_FixSizeElement& operator=(const _CORBA_Unbounded_Sequence_w_FixSizeElement&) = default;
  ~_CORBA_Unbounded_Sequence_w_FixSizeElement() = default;

  CORBA::ULong NP_alignedSize(CORBA::ULong offset) const {
    CORBA::ULong off = korvo::aligned_size_step(offset, korvo::ALIGN_4, 4);
    const CORBA::ULong n = this->length();
    if (n == 0) return off;
    if (elementAlignment == 8 && off % 8 != 0) off += 4;
    return off + n * static_cast<CORBA::ULong>(elementSize);
  }

  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator>>=(S& s) const {
    CORBA::ULong n = this->length();
    n >>= s;
    if (n == 0) return;
    if (elementAlignment == 8 && s.WrMessageCurrentAlignment() != 8) {
      CORBA::ULong pad = 0;
      pad >>= s;
    }
    const CORBA::Char* p = reinterpret_cast<const CORBA::Char*>(this->NP_data());
    std::uint64_t left = static_cast<std::uint64_t>(n) * elementSize;
    while (left) {
      const std::uint64_t k = left < kChunk ? left : kChunk;
      s.put_char_array(p, static_cast<int>(k));
      p += k;
      left -= k;
    }
  }

  template <class S, korvo::if_cdr_stream<S> = 0>
  void operator<<=(S& s) {
    CORBA::ULong n;
    n <<= s;
    korvo::check_count_fits(s, n, static_cast<unsigned int>(elementSize));
    this->length(n);
    if (n == 0) return;
    if (elementAlignment == 8 && s.RdMessageCurrentAlignment() != 8) s.skip(4);
    CORBA::Char* p = reinterpret_cast<CORBA::Char*>(this->NP_data());
    std::uint64_t left = static_cast<std::uint64_t>(n) * elementSize;
    while (left) {
      const std::uint64_t k = left < kChunk ? left : kChunk;
      s.get_char_array(p, static_cast<int>(k));
      p += k;
      left -= k;
    }
    if (elementSize > 1 && s.RdMessageByteOrder() != korvo::myByteOrder) {
      unsigned char* e = reinterpret_cast<unsigned char*>(this->NP_data());
      for (CORBA::ULong i = 0; i < n; ++i, e += elementSize) {
        for (int a = 0, b = elementSize - 1; a < b; ++a, --b) {
          const unsigned char t = e[a];
          e[a] = e[b];
          e[b] = t;
        }
      }
    }
  }
};

// sequence<octet>: a count followed by the raw octets.
class KORVOORB_EXPORT _CORBA_Unbounded_Sequence__Octet
    : public _CORBA_Unbounded_Sequence_w_FixSizeElement<unsigned char, 1, 1> {
  using Base = _CORBA_Unbounded_Sequence_w_FixSizeElement<unsigned char, 1, 1>;

 public:
  _CORBA_Unbounded_Sequence__Octet() = default;
  explicit _CORBA_Unbounded_Sequence__Octet(CORBA::ULong max) : Base(max) {}
  _CORBA_Unbounded_Sequence__Octet(CORBA::ULong max, CORBA::ULong len, CORBA::Octet* buf,
                                   CORBA::Boolean release = 0)
      : Base(max, len, buf, release) {}
  _CORBA_Unbounded_Sequence__Octet(const _CORBA_Unbounded_Sequence__Octet&) = default;
  _CORBA_Unbounded_Sequence__Octet& operator=(const _CORBA_Unbounded_Sequence__Octet&) = default;
  ~_CORBA_Unbounded_Sequence__Octet() = default;
};

// Owning holder of one heap-allocated sequence (the mapping's T_var). It
// deletes the held sequence when destroyed or given a new one; copying makes
// a deep copy.
template <class SeqT, class T>
class _CORBA_Sequence_Var {
 public:
  _CORBA_Sequence_Var() : pd_seq(nullptr) {}
  _CORBA_Sequence_Var(SeqT* p) : pd_seq(p) {}  // adopts
  _CORBA_Sequence_Var(const _CORBA_Sequence_Var& v) : pd_seq(v.pd_seq ? new SeqT(*v.pd_seq) : nullptr) {}
  ~_CORBA_Sequence_Var() { delete pd_seq; }

  _CORBA_Sequence_Var& operator=(SeqT* p) {
    if (p != pd_seq) {
      delete pd_seq;
      pd_seq = p;
    }
    return *this;
  }
  _CORBA_Sequence_Var& operator=(const _CORBA_Sequence_Var& v) {
    if (&v == this) return *this;
    SeqT* copy = v.pd_seq ? new SeqT(*v.pd_seq) : nullptr;
    delete pd_seq;
    pd_seq = copy;
    return *this;
  }

  T& operator[](CORBA::ULong i) { return (*pd_seq)[i]; }
  const T& operator[](CORBA::ULong i) const { return (*pd_seq)[i]; }
  SeqT* operator->() { return pd_seq; }
  const SeqT* operator->() const { return pd_seq; }

  operator SeqT&() { return *pd_seq; }
  operator const SeqT&() const { return *pd_seq; }

  const SeqT& in() const { return *pd_seq; }
  SeqT& inout() { return *pd_seq; }
  // Deletes the current sequence and hands out the slot for a new one.
  SeqT*& out() {
    delete pd_seq;
    pd_seq = nullptr;
    return pd_seq;
  }
  SeqT* _retn() {
    SeqT* p = pd_seq;
    pd_seq = nullptr;
    return p;
  }
  SeqT* NP_ptr() const { return pd_seq; }

 private:
  SeqT* pd_seq;
};

// The mapping's T_out: an out parameter that receives a new sequence owned by
// the caller. Binding it to a holder first deletes the holder's sequence;
// binding it to a pointer clears the pointer.
template <class SeqT, class T>
class _CORBA_Sequence_OUT_arg {
 public:
  using Var = _CORBA_Sequence_Var<SeqT, T>;

  _CORBA_Sequence_OUT_arg(SeqT*& p) : pd_ptr(p) { pd_ptr = nullptr; }
  _CORBA_Sequence_OUT_arg(Var& v) : pd_ptr(v.out()) {}
  _CORBA_Sequence_OUT_arg(const _CORBA_Sequence_OUT_arg& o) : pd_ptr(o.pd_ptr) {}

  _CORBA_Sequence_OUT_arg& operator=(const _CORBA_Sequence_OUT_arg& o) {
    pd_ptr = o.pd_ptr;
    return *this;
  }
  _CORBA_Sequence_OUT_arg& operator=(SeqT* p) {
    pd_ptr = p;
    return *this;
  }
  _CORBA_Sequence_OUT_arg& operator=(const Var&) = delete;

  operator SeqT*&() { return pd_ptr; }
  SeqT*& ptr() { return pd_ptr; }
  SeqT* operator->() { return pd_ptr; }
  T& operator[](CORBA::ULong i) { return (*pd_ptr)[i]; }

 private:
  SeqT*& pd_ptr;
};

#endif  // KORVOORB_SEQUENCE_H
