// NetBufferedStream: the CDR stream over a connection. It owns no buffer: it
// borrows blocks from its Strand, reading straight out of the strand's
// receive buffer and marshalling straight into its send buffer, and hands
// unused octets back. On top of that it keeps the GIOP message accounting:
// the octets of the current incoming message consumed and of the outgoing
// message produced, against the sizes the GIOP layer announces.
//
// Being a Strand::Sync, a stream registers on its strand for its lifetime and
// takes the strand's read and write locks, at construction or through
// RdLock/WrLock; every block operation requires the matching lock (a broken
// rule is a korvoORB::fatalException). A block is never held across a lock
// release. One stream belongs to one thread; the strand locks serialise the
// streams that share a strand.
//
// Sizes: a read size is either not known (only until a message header has
// announced one, RdMessageSizeUnknown) or known (RdMessageSize, 0 included:
// a body of no octets). With a known size every read, receive and skip past
// the end of the message raises CORBA::MARSHAL (0, COMPLETED_NO) and leaves
// the stream as it was, so the unread count never wraps. A write size of 0
// leaves writing unbounded; any other bounds it the same way.
//
// Arrays of at least 1024 octets (reading) or 8192 octets (writing), or
// larger than the strand lends in one block, move directly between the
// caller's memory and the connection. Padding is written as zero octets. The
// stream offers the CDR stream contract of korvoORB/cdr.h.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_NET_BUFFERED_STREAM_H
#define KORVOORB_NET_BUFFERED_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/export.h"
#include "korvoORB/strand.h"

class Rope;

class KORVOORB_EXPORT NetBufferedStream : public Strand::Sync {
 public:
  // Arrays from these sizes bypass the strand's buffers.
  static constexpr unsigned int directReceiveThreshold = 1024;
  static constexpr unsigned int directSendThreshold = 8192;

  // Registers on s (or on the strand r->getStrand() picks) and takes the
  // locks asked for; a dying strand raises CORBA::COMM_FAILURE (0,
  // COMPLETED_NO). bufsize is the block size asked of the strand when no
  // message size bounds a request, 0 meaning as large as the strand allows;
  // one above the strand's limits is a korvoORB::fatalException, with the
  // locks released again. Both message sizes start unbounded/unknown.
  NetBufferedStream(Strand* s, CORBA::Boolean rdLock = 1, CORBA::Boolean wrLock = 1, unsigned int bufsize = 0);
  NetBufferedStream(Rope* r, CORBA::Boolean rdLock = 1, CORBA::Boolean wrLock = 1, unsigned int bufsize = 0);
  // Hands back any block and releases the locks held.
  ~NetBufferedStream();
  NetBufferedStream(const NetBufferedStream&) = delete;
  NetBufferedStream& operator=(const NetBufferedStream&) = delete;

  // The strand's locks. Taking one held already, or releasing one not held,
  // does nothing.
  void RdLock();
  void RdUnlock();
  void WrLock();
  void WrUnlock();
  CORBA::Boolean isRdLocked() const { return pd_RdLocked; }
  CORBA::Boolean isWrLocked() const { return pd_WrLocked; }
  // korvoORB::fatalException ("nbufferedStream") when the lock is not held.
  void ensure_rdlocked() const {
    if (!pd_RdLocked) PR_notRdLocked();
  }
  void ensure_wrlocked() const {
    if (!pd_WrLocked) PR_notWrLocked();
  }

  // Message accounting. RdMessageSize announces the known size of the body
  // being read (0: an empty body) and the byte order it was written in;
  // RdMessageSizeUnknown reads on with no bound, for the octets of a header
  // before its size field is known. Both restart the count of octets read and
  // keep the alignment of the read position. WrMessageSize restarts the count
  // of octets written and bounds it by size (0: unbounded). Read-side calls
  // need the read lock, write-side calls the write lock.
  void RdMessageSize(CORBA::ULong size, CORBA::Boolean byteorder);
  void RdMessageSizeUnknown(CORBA::Boolean byteorder);
  void WrMessageSize(CORBA::ULong size);
  CORBA::ULong RdMessageSize() const { return pd_rdmsg_size; }
  CORBA::Boolean RdMessageSizeKnown() const { return pd_rdmsg_known; }
  CORBA::ULong WrMessageSize() const { return pd_wrmsg_size; }
  CORBA::Boolean RdMessageByteOrder() const { return pd_rdmsg_byteorder; }
  // Octets of the current message consumed / produced so far.
  CORBA::ULong RdMessageAlreadyRead() const {
    return static_cast<CORBA::ULong>(pd_read - static_cast<std::uint64_t>(pd_inb_end - pd_inb_mkr));
  }
  CORBA::ULong WrMessageAlreadyWritten() const {
    return static_cast<CORBA::ULong>(pd_written - static_cast<std::uint64_t>(pd_outb_end - pd_outb_mkr));
  }
  // Octets left before the end of the message; 0 when the read size is not
  // known or the write size is unbounded.
  // With a known size the count read never passes it: every operation that
  // takes octets from the strand checks the unread rest first.
  CORBA::ULong RdMessageUnRead() const { return pd_rdmsg_known ? pd_rdmsg_size - RdMessageAlreadyRead() : 0; }
  CORBA::ULong WrMessageSpaceLeft() const { return pd_wrmsg_size ? pd_wrmsg_size - WrMessageAlreadyWritten() : 0; }
  int RdMessageCurrentAlignment() const { return current_inb_alignment(); }
  int WrMessageCurrentAlignment() const { return current_outb_alignment(); }
  // How wide characters travel in the message being read or written; the
  // GIOP engines set it for each message (until then GIOP 1.0: refused).
  const korvo::wideCharForm& wideForm() const { return pd_wideForm; }
  void wideForm(const korvo::wideCharForm& f) { pd_wideForm = f; }
  // The strand's limit (4294967295 for a reliable stream strand).
  std::size_t MaxMessageSize() const;
  // The connection's next GIOP request id, 1, 2, 3, ...; needs the write lock.
  CORBA::ULong newRequestID();
  // The connection's transmission code sets (Strand::codeSets): what char
  // and wide char data read or written on this stream travel in.
  korvo::transmissionCodeSets codeSets() const { return get_strand()->codeSets(); }
  // True when fewer than n octets are known to remain in the message (always,
  // for n > 0, while the read size is not known).
  CORBA::Boolean overrun(CORBA::ULong n) const { return RdMessageUnRead() < n; }

  // CDR access. startMessage: the octets begin a new message (the read or
  // write position restarts at alignment 8 and, for writing, what is buffered
  // is transmitted first). deliveryHint: the message expects an answer.
  //
  // Octets that fit in the block held are taken inline; everything else
  // (a new message, a new block, a direct transfer) goes out of line. A block
  // held never reaches past the end of a message of known size, so the
  // inline paths need no message accounting of their own.
  void* align_and_put_bytes(korvo::alignment_t a, unsigned int n, CORBA::Boolean startMessage = 0,
                            CORBA::Boolean deliveryHint = 0) {
    if (!startMessage && pd_outb_mkr) {
      const std::size_t pad = PR_padding(pd_outb_mkr, a);
      if (pad + n <= static_cast<std::size_t>(pd_outb_end - pd_outb_mkr)) {
        PR_zeroPadding(pd_outb_mkr, pad, a, n);
        CORBA::Octet* p = pd_outb_mkr + pad;
        pd_outb_mkr = p + n;
        return p;
      }
    }
    return PR_align_and_put_bytes(a, n, startMessage, deliveryHint);
  }
  void* align_and_get_bytes(korvo::alignment_t a, unsigned int n, CORBA::Boolean startMessage = 0) {
    if (!startMessage && pd_inb_mkr) {
      const std::size_t pad = PR_padding(pd_inb_mkr, a);
      if (pad + n <= static_cast<std::size_t>(pd_inb_end - pd_inb_mkr)) {
        CORBA::Octet* p = pd_inb_mkr + pad;
        pd_inb_mkr = p + n;
        return p;
      }
    }
    return PR_align_and_get_bytes(a, n, startMessage);
  }
  // Runs of fixed-size values (see korvo/cdr.h): the write position when n
  // more octets fit in the block held, else null; nothing is reserved until
  // put_run_end moves the write position to the octet after the run.
  CORBA::Octet* put_run_begin(std::size_t n) const {
    if (!pd_outb_mkr || n > static_cast<std::size_t>(pd_outb_end - pd_outb_mkr)) return nullptr;
    return pd_outb_mkr;
  }
  void put_run_end(CORBA::Octet* at) { pd_outb_mkr = at; }
  // The read position when n more octets of the message, in the host byte
  // order, are in the block held, else null; get_run_end moves the read
  // position past the run.
  const CORBA::Octet* get_run_begin(std::size_t n) const {
    if (!pd_inb_mkr || pd_rdmsg_byteorder != korvo::hostByteOrder ||
        n > static_cast<std::size_t>(pd_inb_end - pd_inb_mkr))
      return nullptr;
    return pd_inb_mkr;
  }
  void get_run_end(const CORBA::Octet* at) { pd_inb_mkr = const_cast<CORBA::Octet*>(at); }
  void put_char_array(const CORBA::Char* src, int n, CORBA::Boolean startMessage = 0,
                      CORBA::Boolean deliveryHint = 0) {
    if (!startMessage && n > 0 && static_cast<unsigned int>(n) < directSendThreshold &&
        static_cast<std::size_t>(n) <= static_cast<std::size_t>(pd_outb_end - pd_outb_mkr)) {
      korvo::copy_octets(pd_outb_mkr, src, static_cast<std::size_t>(n));
      pd_outb_mkr += n;
      return;
    }
    PR_put_char_array(src, n, startMessage, deliveryHint);
  }
  void get_char_array(CORBA::Char* dst, int n, CORBA::Boolean startMessage = 0) {
    if (!startMessage && n > 0 && static_cast<unsigned int>(n) < directReceiveThreshold &&
        static_cast<std::size_t>(n) <= static_cast<std::size_t>(pd_inb_end - pd_inb_mkr)) {
      korvo::copy_octets(dst, pd_inb_mkr, static_cast<std::size_t>(n));
      pd_inb_mkr += n;
      return;
    }
    PR_get_char_array(dst, n, startMessage);
  }
  void skip(CORBA::ULong n, CORBA::Boolean startMessage = 0) {
    if (!startMessage && pd_RdLocked && n <= static_cast<std::size_t>(pd_inb_end - pd_inb_mkr)) {
      pd_inb_mkr += n;
      return;
    }
    // Skipping nothing at a message boundary only hands the block back and
    // restarts the alignment: the strand has nothing to skip.
    if (n == 0) {
      giveback_received(startMessage);
      return;
    }
    PR_skip(n, startMessage);
  }
  // Room for the first n octets of a new message in one piece, at alignment
  // 8, what is buffered being transmitted first as for startMessage; null
  // (nothing done) when n is 0 or more than the strand lends at once, and the
  // caller then writes the octets piece by piece. The octets count against
  // the write size as any others.
  CORBA::Octet* reserveMessageStart(unsigned int n, CORBA::Boolean deliveryHint);
  // Transmits everything produced so far; endMessage also restarts the write
  // position at alignment 8.
  void flush(CORBA::Boolean endMessage = 1);

  // The read side's source. RdFromMemory makes the read side take its octets
  // from [begin, end) instead of the strand until RdFromStrand, which hands
  // back the block held first: a message put together from fragments is read
  // as if it came in one piece. The address alignment of begin must be the CDR
  // alignment of its octet in the message; reading past end raises
  // CORBA::MARSHAL (0, COMPLETED_NO). The memory outlives the switch back.
  void RdFromMemory(CORBA::Octet* begin, CORBA::Octet* end);
  void RdFromStrand();
  // The write side's sink, alike: until WrToStrand the octets written go to
  // [begin, end) (begin 8-aligned, where a message starts) and nothing is
  // transmitted, so a message can be sent in fragments once it is complete.
  // Writing past end raises CORBA::MARSHAL (0, COMPLETED_NO). WrToStrand
  // returns the octets written to memory.
  void WrToMemory(CORBA::Octet* begin, CORBA::Octet* end);
  std::size_t WrToStrand();

  // Block exchange with the strand. receive makes at least size octets
  // available at the read position; reserve makes room for size octets at the
  // write position. The givebacks return the unused rest of the block held.
  void receive(unsigned int size, CORBA::Boolean startMessage = 0);
  // With no block held and nothing to transmit the strand has nothing to
  // take back: only the alignment marker moves.
  void giveback_received(CORBA::Boolean startMessage = 0) {
    ensure_rdlocked();
    if (pd_inb_mkr) {
      PR_giveback_received(startMessage);
    } else if (startMessage) {
      pd_inb_align = 8;
    }
  }
  void reserve(unsigned int size, CORBA::Boolean startMessage = 0, CORBA::Boolean deliveryHint = 0);
  void giveback_reserved(CORBA::Boolean sendNow = 0, CORBA::Boolean endMessage = 0) {
    ensure_wrlocked();
    if (pd_outb_mkr || sendNow) {
      PR_giveback_reserved(sendNow, endMessage);
    } else if (endMessage) {
      pd_outb_align = 8;
    }
  }

  // Drop the block held (without handing it back: callers give back first)
  // and set the alignment of the next octet, 1..8.
  void rewind_inb_mkr(int alignment);
  void rewind_outb_mkr(int alignment);
  int current_inb_alignment() const;
  int current_outb_alignment() const;

 private:
  // Padding goes out as zeros, never as whatever the buffer held before. When
  // the value is at least as wide as its boundary, a (fewer than 8, known at
  // the call) zero octets are stored at once: the value overwrites the rest.
  static void PR_zeroPadding(CORBA::Octet* p, std::size_t pad, korvo::alignment_t a, unsigned int n) {
    if (n >= static_cast<unsigned int>(a)) {
      std::memset(p, 0, static_cast<std::size_t>(a));
    } else {
      for (std::size_t i = 0; i < pad; ++i) p[i] = 0;
    }
  }
  // Padding octets from address p up to boundary a.
  static std::size_t PR_padding(const CORBA::Octet* p, korvo::alignment_t a) {
    return static_cast<std::size_t>((0 - reinterpret_cast<std::uintptr_t>(p)) & (static_cast<std::uintptr_t>(a) - 1));
  }
  [[noreturn]] static void PR_notRdLocked();
  [[noreturn]] static void PR_notWrLocked();
  // The out-of-line halves of the CDR access operations above.
  void* PR_align_and_put_bytes(korvo::alignment_t a, unsigned int n, CORBA::Boolean startMessage,
                               CORBA::Boolean deliveryHint);
  void* PR_align_and_get_bytes(korvo::alignment_t a, unsigned int n, CORBA::Boolean startMessage);
  void PR_put_char_array(const CORBA::Char* src, int n, CORBA::Boolean startMessage, CORBA::Boolean deliveryHint);
  void PR_get_char_array(CORBA::Char* dst, int n, CORBA::Boolean startMessage);
  void PR_skip(CORBA::ULong n, CORBA::Boolean startMessage);
  void PR_giveback_received(CORBA::Boolean startMessage);
  void PR_giveback_reserved(CORBA::Boolean sendNow, CORBA::Boolean endMessage);
  void PR_init(unsigned int bufsize);
  void takeReceived(const StrandBuffer& b, std::size_t asked);
  // The read side's strand calls, served from memory while RdFromMemory holds.
  StrandBuffer PR_sourceReceive(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                                CORBA::Boolean startMessage);
  void PR_sourceGiveback(std::size_t size);
  void PR_sourceReceiveInto(StrandBuffer b, CORBA::Boolean startMessage);
  void PR_sourceSkip(std::size_t size, CORBA::Boolean startMessage);
  // The write side's strand calls, served by memory while WrToMemory holds.
  StrandBuffer PR_sinkReserve(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                              CORBA::Boolean newMessage, CORBA::Boolean deliveryHint);
  void PR_sinkGiveback(std::size_t size, CORBA::Boolean sendNow, CORBA::Boolean endMessage);
  void PR_sinkSendFrom(StrandBuffer b);
  void takeReserved(const StrandBuffer& b, std::size_t asked);

  Strand* pd_ioStrand;
  // The memory read from instead of the strand, [at, end); both null when the
  // strand is read.
  CORBA::Octet* pd_mem_at;
  CORBA::Octet* pd_mem_end;
  // The memory written to instead of the strand, [begin, at) written so far,
  // up to end; all null when the strand is written.
  CORBA::Octet* pd_wmem_begin;
  CORBA::Octet* pd_wmem_at;
  CORBA::Octet* pd_wmem_end;
  unsigned int pd_bufsize;
  // The block held on each side, [mkr, end); both null when none is held,
  // and the alignment of the next octet is then pd_inb_align / pd_outb_align.
  CORBA::Octet* pd_inb_end;
  CORBA::Octet* pd_outb_end;
  CORBA::Octet* pd_inb_mkr;
  CORBA::Octet* pd_outb_mkr;
  int pd_inb_align;
  int pd_outb_align;
  CORBA::Boolean pd_RdLocked;
  CORBA::Boolean pd_WrLocked;
  CORBA::ULong pd_rdmsg_size;
  CORBA::ULong pd_wrmsg_size;
  CORBA::Boolean pd_rdmsg_known;
  // Octets taken from / reserved at the strand since the size was last set,
  // including the unused rest of the block held. Wider than a message size:
  // unbounded messages may pass 4 GiB.
  std::uint64_t pd_read;
  std::uint64_t pd_written;
  CORBA::Boolean pd_rdmsg_byteorder;
  korvo::wideCharForm pd_wideForm;
};

#endif  // KORVOORB_NET_BUFFERED_STREAM_H
