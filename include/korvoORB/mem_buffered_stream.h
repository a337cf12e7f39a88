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

#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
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
  void reset();

  // Enlarges the capacity by at least n. A request whose capacity cannot be
  // represented throws CORBA::MARSHAL(0, COMPLETED_NO) and leaves the stream
  // unchanged.
  void grow(unsigned int n);
  void rewind_in_mkr();
  void rewind_inout_mkr();
  // Makes the content exactly n octets at the start and returns them.
  void* setSize(unsigned int n);

  void* align_and_put_bytes(korvo::alignment_t a, unsigned int n);
  void* align_and_get_bytes(korvo::alignment_t a, unsigned int n);
  void put_char_array(const CORBA::Char* src, int n);
  void get_char_array(CORBA::Char* dst, int n);
  void skip(CORBA::ULong n, korvo::alignment_t a = korvo::ALIGN_1);
  CORBA::Boolean overrun(CORBA::ULong n) const;
  [[noreturn]] static void overrun_error();

  void* startofstream() const;
  unsigned int size() const;
  void* data() const { return pd_in_mkr; }
  unsigned int unRead() const;
  unsigned int alreadyRead() const;
  unsigned int alreadyWritten() const;
  unsigned int RdMessageAlreadyRead() const { return alreadyRead(); }
  unsigned int WrMessageAlreadyWritten() const { return alreadyWritten(); }
  int rdCurrentAlignment() const;
  int wrCurrentAlignment() const;
  int RdMessageCurrentAlignment() const { return rdCurrentAlignment(); }
  int WrMessageCurrentAlignment() const { return wrCurrentAlignment(); }

  CORBA::Boolean byteOrder() const { return pd_byteorder; }
  void byteOrder(CORBA::Boolean b) { pd_byteorder = b; }
  CORBA::Boolean RdMessageByteOrder() const { return pd_byteorder; }

 private:
  char* start() const;
  // Octets of data held: write marker - start (0 in external mode).
  unsigned int dataLength() const;
  void ensureOwning(int line, const char* msg) const;

  char* pd_bufp;     // heap, borrowed or external block; null while inline
  char* pd_bufend;   // one past the last usable octet; null in external mode
  char* pd_in_mkr;   // next octet to read
  char* pd_out_mkr;  // next octet to write, also the end of the data
  alignas(8) char pd_inline_buf[pd_inline_buf_size];
  CORBA::Boolean pd_byteorder;
  CORBA::Boolean pd_external;
  CORBA::Boolean pd_borrowed;
  std::unique_ptr<char[]> pd_heap;  // the block pd_bufp points to, when owned
};

#endif  // KORVOORB_MEM_BUFFERED_STREAM_H
