// MemBufferedStream: the in-memory CDR stream, a growable octet buffer with a
// read marker and a write marker.
//
// Modes and ownership:
// - owning: the stream uses its 32-octet inline buffer until it first grows,
//   then a heap block it owns and frees (destructor, reset, grow, shallowCopy);
// - borrowing (shallowCopy, or the shallow constructor): reads another
//   stream's buffer, never frees or grows it; the source must outlive the
//   borrower and must not grow or reset while the borrower is used;
// - external: reads caller memory at a given address with no end checks; the
//   caller knows the layout and the bounds of what it walks.
// The start of the stream is always a multiple of 8, so CDR alignment is
// computed on absolute addresses. A stream belongs to one thread at a time and
// has no lock. It offers the stream contract described in korvoORB/cdr.h.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_MEM_BUFFERED_STREAM_H
#define KORVOORB_MEM_BUFFERED_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"

class KORVOORB_EXPORT MemBufferedStream {
 public:
  static constexpr unsigned int pd_inline_buf_size = 32;

  // An empty owning stream with at least initialBufsize octets of capacity.
  explicit MemBufferedStream(unsigned int initialBufsize = 0);
  // Deep copy (an owning stream holding src's data, read offset and byte
  // order) or, with shallow set, a borrowing stream over src's buffer.
  MemBufferedStream(const MemBufferedStream& src, CORBA::Boolean shallow = 0);
  // External mode over caller memory starting at p.
  explicit MemBufferedStream(unsigned char* p);
  ~MemBufferedStream();

  MemBufferedStream& operator=(const MemBufferedStream& src);
  void shallowCopy(const MemBufferedStream& src);
  void copy(const MemBufferedStream& src);
  // Makes this owning stream hold src's data, read offset and byte order by
  // taking over src's heap block (a copy of src's inline buffer when it has
  // none); src is left empty, as after reset(). Both must be owning.
  void take(MemBufferedStream& src);
  void reset();

  // Enlarges the capacity by at least n: below 1 KiB to the next power of
  // two, above it to at least twice the current capacity (in whole KiB), so
  // that a stream written octet by octet copies its data a bounded number of
  // times. A request whose capacity cannot be represented throws
  // CORBA::MARSHAL(0, COMPLETED_NO) and leaves the stream unchanged.
  void grow(unsigned int n);
  void rewind_in_mkr();
  void rewind_inout_mkr();
  // Makes the content exactly n octets at the start and returns them.
  void* setSize(unsigned int n);

  // Octets that fit in the capacity (writing) or the data (reading) are
  // taken inline; growth, external mode and overruns go out of line.
  void* align_and_put_bytes(korvo::alignment_t a, unsigned int n) {
    if (pd_bufend) {
      const std::size_t pad = PR_padding(pd_out_mkr, a);
      if (pad + n <= static_cast<std::size_t>(pd_bufend - pd_out_mkr)) {
        // Padding goes out as zero octets, never as stale buffer contents;
        // a value at least as wide as its boundary overwrites the rest of a
        // boundary's worth of zeros stored at once.
        if (n >= static_cast<unsigned int>(a)) {
          std::memset(pd_out_mkr, 0, static_cast<std::size_t>(a));
        } else {
          for (std::size_t i = 0; i < pad; ++i) pd_out_mkr[i] = 0;
        }
        char* const q = pd_out_mkr + pad;
        pd_out_mkr = q + n;
        return q;
      }
    }
    return PR_align_and_put_bytes(a, n);
  }
  void* align_and_get_bytes(korvo::alignment_t a, unsigned int n) {
    if (!pd_external) {
      const std::size_t pad = PR_padding(pd_in_mkr, a);
      if (pd_in_mkr <= pd_out_mkr && pad + n <= static_cast<std::size_t>(pd_out_mkr - pd_in_mkr)) {
        char* const q = pd_in_mkr + pad;
        pd_in_mkr = q + n;
        return q;
      }
    }
    return PR_align_and_get_bytes(a, n);
  }
  // Runs of fixed-size values (see korvo/cdr.h): the write position when n
  // more octets fit in the capacity, else null; nothing is reserved until
  // put_run_end moves the write position to the octet after the run.
  CORBA::Octet* put_run_begin(std::size_t n) const {
    if (!pd_bufend || n > static_cast<std::size_t>(pd_bufend - pd_out_mkr)) return nullptr;
    return reinterpret_cast<CORBA::Octet*>(pd_out_mkr);
  }
  void put_run_end(CORBA::Octet* at) { pd_out_mkr = reinterpret_cast<char*>(at); }
  // The read position when n more octets of data in the host byte order
  // are held, else null; get_run_end moves the read position past the run.
  const CORBA::Octet* get_run_begin(std::size_t n) const {
    if (pd_external || pd_byteorder != korvo::hostByteOrder || pd_in_mkr > pd_out_mkr ||
        n > static_cast<std::size_t>(pd_out_mkr - pd_in_mkr))
      return nullptr;
    return reinterpret_cast<const CORBA::Octet*>(pd_in_mkr);
  }
  void get_run_end(const CORBA::Octet* at) { pd_in_mkr = reinterpret_cast<char*>(const_cast<CORBA::Octet*>(at)); }
  void put_char_array(const CORBA::Char* src, int n) {
    if (n < 0) _CORBA_marshal_error();
    void* p = align_and_put_bytes(korvo::ALIGN_1, static_cast<unsigned int>(n));
    korvo::copy_octets(p, src, static_cast<std::size_t>(n));
  }
  void get_char_array(CORBA::Char* dst, int n) {
    if (n < 0) _CORBA_marshal_error();
    const void* p = align_and_get_bytes(korvo::ALIGN_1, static_cast<unsigned int>(n));
    korvo::copy_octets(dst, p, static_cast<std::size_t>(n));
  }
  void skip(CORBA::ULong n, korvo::alignment_t a = korvo::ALIGN_1);
  CORBA::Boolean overrun(CORBA::ULong n) const { return !pd_external && unRead() < n; }
  [[noreturn]] static void overrun_error();

  void* startofstream() const;
  unsigned int size() const;
  void* data() const { return pd_in_mkr; }
  unsigned int unRead() const {
    if (pd_external || pd_out_mkr <= pd_in_mkr) return 0;
    return static_cast<unsigned int>(pd_out_mkr - pd_in_mkr);
  }
  unsigned int alreadyRead() const;
  unsigned int alreadyWritten() const { return dataLength(); }
  unsigned int RdMessageAlreadyRead() const { return alreadyRead(); }
  unsigned int WrMessageAlreadyWritten() const { return alreadyWritten(); }
  int rdCurrentAlignment() const;
  int wrCurrentAlignment() const;
  int RdMessageCurrentAlignment() const { return rdCurrentAlignment(); }
  int WrMessageCurrentAlignment() const { return wrCurrentAlignment(); }

  CORBA::Boolean byteOrder() const { return pd_byteorder; }
  void byteOrder(CORBA::Boolean b) { pd_byteorder = b; }
  CORBA::Boolean RdMessageByteOrder() const { return pd_byteorder; }
  // Wide characters in a memory stream take korvo::memoryWideForm unless
  // told otherwise (a buffer made for one message's form). Copies keep it.
  const korvo::wideCharForm& wideForm() const { return pd_wideForm; }
  void wideForm(const korvo::wideCharForm& f) { pd_wideForm = f; }
  // The transmission code sets of the data held (korvoORB/code_sets.h): the
  // defaults until set. Copies carry them with the byte order; reset
  // restores the defaults.
  const korvo::transmissionCodeSets& codeSets() const { return pd_codeSets; }
  void codeSets(const korvo::transmissionCodeSets& sets) { pd_codeSets = sets; }

 private:
  // Padding octets from address p up to boundary a.
  static std::size_t PR_padding(const char* p, korvo::alignment_t a) {
    return static_cast<std::size_t>((0 - reinterpret_cast<std::uintptr_t>(p)) & (static_cast<std::uintptr_t>(a) - 1));
  }
  // The out-of-line halves of the CDR access operations above.
  void* PR_align_and_put_bytes(korvo::alignment_t a, unsigned int n);
  void* PR_align_and_get_bytes(korvo::alignment_t a, unsigned int n);
  // The first octet of the stream: the buffer's start rounded up to 8.
  char* start() const {
    const char* base = pd_bufp ? pd_bufp : pd_inline_buf;
    return reinterpret_cast<char*>(korvo::align_address(base, korvo::ALIGN_8));
  }
  // Octets of data held: write marker - start (0 in external mode).
  unsigned int dataLength() const {
    if (pd_external) return 0;
    return static_cast<unsigned int>(pd_out_mkr - start());
  }
  void ensureOwning(int line, const char* msg) const;

  char* pd_bufp;     // heap, borrowed or external block; null while inline
  char* pd_bufend;   // one past the last usable octet; null in external mode
  char* pd_in_mkr;   // next octet to read
  char* pd_out_mkr;  // next octet to write, also the end of the data
  alignas(8) char pd_inline_buf[pd_inline_buf_size];
  CORBA::Boolean pd_byteorder;
  korvo::transmissionCodeSets pd_codeSets;
  CORBA::Boolean pd_external;
  CORBA::Boolean pd_borrowed;
  korvo::wideCharForm pd_wideForm;
  std::unique_ptr<char[]> pd_heap;  // the block pd_bufp points to, when owned
};

#endif  // KORVOORB_MEM_BUFFERED_STREAM_H
