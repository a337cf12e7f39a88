#include "korvoORB/net_buffered_stream.h"

#include <algorithm>
#include <cstring>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"

namespace {

const char* const kComponent = "nbufferedStream";

int alignmentOf(const CORBA::Octet* p) {
  const int a = static_cast<int>(reinterpret_cast<std::uintptr_t>(p) & 7u);
  return a ? a : 8;
}

// The alignment after n more octets from alignment a.
int advanced(int a, std::uint64_t n) {
  const int r = static_cast<int>((static_cast<std::uint64_t>(a) + n) & 7u);
  return r ? r : 8;
}

// Padding octets from alignment (or address low bits) cur up to boundary b.
std::size_t padding(std::uintptr_t cur, korvo::alignment_t b) {
  return static_cast<std::size_t>((0 - cur) & (static_cast<std::uintptr_t>(b) - 1));
}

// What a request for no octets at all points to.
CORBA::Octet emptyBlock;

[[noreturn]] void pastMessageEnd() { throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO); }

}  // namespace

NetBufferedStream::NetBufferedStream(Strand* s, CORBA::Boolean rdLock, CORBA::Boolean wrLock, unsigned int bufsize)
    : Strand::Sync(s, rdLock, wrLock), pd_RdLocked(rdLock), pd_WrLocked(wrLock) {
  PR_init(bufsize);
}

NetBufferedStream::NetBufferedStream(Rope* r, CORBA::Boolean rdLock, CORBA::Boolean wrLock, unsigned int bufsize)
    : Strand::Sync(r, rdLock, wrLock), pd_RdLocked(rdLock), pd_WrLocked(wrLock) {
  PR_init(bufsize);
}

void NetBufferedStream::PR_init(unsigned int bufsize) {
  pd_ioStrand = get_strand();
  pd_mem_at = pd_mem_end = nullptr;
  pd_wmem_begin = pd_wmem_at = pd_wmem_end = nullptr;
  if (bufsize && (bufsize > pd_ioStrand->receive_limit() || bufsize > pd_ioStrand->reserve_limit())) {
    if (pd_RdLocked) Strand::Sync::RdUnlock();
    if (pd_WrLocked) Strand::Sync::WrUnlock();
    pd_RdLocked = pd_WrLocked = 0;
    throw korvoORB::fatalException(kComponent, __LINE__,
                                   "NetBufferedStream::NetbufferedStream() cannot allocate the requested buffer size.");
  }
  pd_bufsize = bufsize;
  rewind_inb_mkr(8);
  rewind_outb_mkr(8);
  pd_rdmsg_size = pd_wrmsg_size = 0;
  pd_rdmsg_known = 0;
  pd_read = pd_written = 0;
  pd_rdmsg_byteorder = korvo::myByteOrder;
  pd_wideForm = korvo::wideCharForm{0, CONV_FRAME::UTF16, CORBA::COMPLETED_NO};
}

// The blocks go back first; then one hold of the rope lock releases both
// locks and the registration.
NetBufferedStream::~NetBufferedStream() {
  if (pd_RdLocked) giveback_received(0);
  if (pd_WrLocked) giveback_reserved(0, 0);
  PR_leave(pd_RdLocked, pd_WrLocked);
  pd_RdLocked = pd_WrLocked = 0;
}

// Locks

void NetBufferedStream::RdLock() {
  if (pd_RdLocked) return;
  Strand::Sync::RdLock();
  rewind_inb_mkr(8);
  pd_RdLocked = 1;
}

void NetBufferedStream::RdUnlock() {
  if (!pd_RdLocked) return;
  giveback_received(0);
  Strand::Sync::RdUnlock();
  pd_RdLocked = 0;
}

void NetBufferedStream::WrLock() {
  if (pd_WrLocked) return;
  Strand::Sync::WrLock(0, 1);
  rewind_outb_mkr(8);
  pd_WrLocked = 1;
}

void NetBufferedStream::WrUnlock() {
  if (!pd_WrLocked) return;
  giveback_reserved(0, 0);
  Strand::Sync::WrUnlock();
  pd_WrLocked = 0;
}

void NetBufferedStream::PR_notRdLocked() {
  throw korvoORB::fatalException(kComponent, __LINE__, "NetBufferedStream::ensure_rdlocked()- read lock is not held");
}

void NetBufferedStream::PR_notWrLocked() {
  throw korvoORB::fatalException(kComponent, __LINE__, "NetBufferedStream::ensure_wrlocked()- write lock is not held");
}

// Message accounting

// The block held is kept when it lies within the new bound (the usual case:
// the rest of the buffered message is the body just announced); it then
// counts as taken, the unread rest of it being part of the new message.
void NetBufferedStream::RdMessageSize(CORBA::ULong size, CORBA::Boolean byteorder) {
  ensure_rdlocked();
  const std::size_t held = static_cast<std::size_t>(pd_inb_end - pd_inb_mkr);
  if (held > size) {
    giveback_received(0);
    pd_read = 0;
  } else {
    pd_read = held;
  }
  pd_rdmsg_size = size;
  pd_rdmsg_known = 1;
  pd_rdmsg_byteorder = byteorder;
}

void NetBufferedStream::RdMessageSizeUnknown(CORBA::Boolean byteorder) {
  ensure_rdlocked();
  pd_read = static_cast<std::size_t>(pd_inb_end - pd_inb_mkr);
  pd_rdmsg_size = 0;
  pd_rdmsg_known = 0;
  pd_rdmsg_byteorder = byteorder;
}

void NetBufferedStream::WrMessageSize(CORBA::ULong size) {
  giveback_reserved(0, 0);
  pd_written = 0;
  pd_wrmsg_size = size;
}

std::size_t NetBufferedStream::MaxMessageSize() const { return pd_ioStrand->MaxMessageSize(); }

CORBA::ULong NetBufferedStream::newRequestID() {
  ensure_wrlocked();
  return pd_ioStrand->sequenceNumber();
}

// Markers

void NetBufferedStream::rewind_inb_mkr(int alignment) {
  pd_inb_mkr = pd_inb_end = nullptr;
  pd_inb_align = advanced(alignment, 0);
}

void NetBufferedStream::rewind_outb_mkr(int alignment) {
  pd_outb_mkr = pd_outb_end = nullptr;
  pd_outb_align = advanced(alignment, 0);
}

int NetBufferedStream::current_inb_alignment() const {
  return pd_inb_mkr ? alignmentOf(pd_inb_mkr) : pd_inb_align;
}

int NetBufferedStream::current_outb_alignment() const {
  return pd_outb_mkr ? alignmentOf(pd_outb_mkr) : pd_outb_align;
}

// Block exchange

void NetBufferedStream::takeReceived(const StrandBuffer& b, std::size_t asked) {
  if (b.size > asked || (b.size && !b.buffer))
    throw korvoORB::fatalException(kComponent, __LINE__, "NetBufferedStream::receive() strand lent a wrong block");
  pd_inb_mkr = b.buffer;
  pd_inb_end = b.buffer + b.size;
  pd_read += b.size;
}

void NetBufferedStream::takeReserved(const StrandBuffer& b, std::size_t asked) {
  if (b.size > asked || (b.size && !b.buffer))
    throw korvoORB::fatalException(kComponent, __LINE__, "NetBufferedStream::reserve() strand lent a wrong block");
  pd_outb_mkr = b.buffer;
  pd_outb_end = b.buffer + b.size;
  pd_written += b.size;
}

void NetBufferedStream::receive(unsigned int size, CORBA::Boolean startMessage) {
  ensure_rdlocked();
  giveback_received(0);
  if (size == 0) return;  // nothing to wait for
  std::size_t amount;
  if (pd_rdmsg_known) {
    amount = RdMessageUnRead();
    if (amount < size) pastMessageEnd();
    amount = std::min(amount, pd_ioStrand->receive_limit());
  } else {
    amount = pd_bufsize ? pd_bufsize : pd_ioStrand->receive_limit();
  }
  StrandBuffer b = PR_sourceReceive(amount, 0, static_cast<unsigned int>(current_inb_alignment()), startMessage);
  takeReceived(b, amount);
  if (b.size < size) {
    giveback_received(0);
    b = PR_sourceReceive(size, 1, static_cast<unsigned int>(current_inb_alignment()), 0);
    takeReceived(b, size);
  }
}

void NetBufferedStream::RdFromMemory(CORBA::Octet* begin, CORBA::Octet* end) {
  ensure_rdlocked();
  giveback_received(0);
  pd_mem_at = begin;
  pd_mem_end = end;
  rewind_inb_mkr(alignmentOf(begin));
}

void NetBufferedStream::RdFromStrand() {
  if (!pd_mem_at) return;
  giveback_received(0);
  const int align = current_inb_alignment();
  pd_mem_at = pd_mem_end = nullptr;
  rewind_inb_mkr(align);
}

// Memory lends blocks at their own addresses, so the alignment asked for
// holds by construction.
StrandBuffer NetBufferedStream::PR_sourceReceive(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                                                 CORBA::Boolean startMessage) {
  if (!pd_mem_at) return pd_ioStrand->receive(size, exactSize, alignment, startMessage);
  const std::size_t avail = static_cast<std::size_t>(pd_mem_end - pd_mem_at);
  if (exactSize && avail < size) pastMessageEnd();
  const StrandBuffer b{pd_mem_at, std::min(size, avail)};
  pd_mem_at += b.size;
  return b;
}

void NetBufferedStream::PR_sourceGiveback(std::size_t size) {
  if (!pd_mem_at) {
    pd_ioStrand->giveback_received(size);
    return;
  }
  pd_mem_at -= size;
}

void NetBufferedStream::PR_sourceReceiveInto(StrandBuffer b, CORBA::Boolean startMessage) {
  if (!pd_mem_at) {
    pd_ioStrand->receive_into(b, startMessage);
    return;
  }
  if (static_cast<std::size_t>(pd_mem_end - pd_mem_at) < b.size) pastMessageEnd();
  std::memcpy(b.buffer, pd_mem_at, b.size);
  pd_mem_at += b.size;
}

void NetBufferedStream::PR_sourceSkip(std::size_t size, CORBA::Boolean startMessage) {
  if (!pd_mem_at) {
    pd_ioStrand->skip(size, startMessage);
    return;
  }
  if (static_cast<std::size_t>(pd_mem_end - pd_mem_at) < size) pastMessageEnd();
  pd_mem_at += size;
}

void NetBufferedStream::WrToMemory(CORBA::Octet* begin, CORBA::Octet* end) {
  ensure_wrlocked();
  giveback_reserved(0, 0);
  pd_wmem_begin = pd_wmem_at = begin;
  pd_wmem_end = end;
  rewind_outb_mkr(8);
}

std::size_t NetBufferedStream::WrToStrand() {
  if (!pd_wmem_at) return 0;
  giveback_reserved(0, 0);
  const std::size_t written = static_cast<std::size_t>(pd_wmem_at - pd_wmem_begin);
  pd_wmem_begin = pd_wmem_at = pd_wmem_end = nullptr;
  rewind_outb_mkr(8);
  return written;
}

StrandBuffer NetBufferedStream::PR_sinkReserve(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                                               CORBA::Boolean newMessage, CORBA::Boolean deliveryHint) {
  if (!pd_wmem_at) {
    return newMessage ? pd_ioStrand->reserve_new_message(size, exactSize, alignment, 0, deliveryHint)
                      : pd_ioStrand->reserve(size, exactSize, alignment, 0, 0);
  }
  const std::size_t room = static_cast<std::size_t>(pd_wmem_end - pd_wmem_at);
  if (exactSize && room < size) pastMessageEnd();
  const StrandBuffer b{pd_wmem_at, std::min(size, room)};
  pd_wmem_at += b.size;
  return b;
}

void NetBufferedStream::PR_sinkGiveback(std::size_t size, CORBA::Boolean sendNow, CORBA::Boolean endMessage) {
  if (!pd_wmem_at) {
    pd_ioStrand->giveback_reserved(size, sendNow, endMessage);
    return;
  }
  pd_wmem_at -= size;
}

void NetBufferedStream::PR_sinkSendFrom(StrandBuffer b) {
  if (!pd_wmem_at) {
    pd_ioStrand->send_from(b, 0, 0);
    return;
  }
  if (static_cast<std::size_t>(pd_wmem_end - pd_wmem_at) < b.size) pastMessageEnd();
  std::memcpy(pd_wmem_at, b.buffer, b.size);
  pd_wmem_at += b.size;
}

// A block is held (the inline half checked the lock).
void NetBufferedStream::PR_giveback_received(CORBA::Boolean startMessage) {
  const std::size_t unused = static_cast<std::size_t>(pd_inb_end - pd_inb_mkr);
  const int align = startMessage ? 8 : alignmentOf(pd_inb_mkr);
  pd_read -= unused;
  rewind_inb_mkr(align);
  PR_sourceGiveback(unused);
}

void NetBufferedStream::reserve(unsigned int size, CORBA::Boolean startMessage, CORBA::Boolean deliveryHint) {
  ensure_wrlocked();
  giveback_reserved(0, 0);
  if (size == 0) return;
  std::size_t amount;
  if (pd_wrmsg_size) {
    amount = WrMessageSpaceLeft();
    if (amount < size) pastMessageEnd();
    amount = std::min(amount, pd_ioStrand->reserve_limit());
  } else {
    amount = pd_bufsize ? pd_bufsize : pd_ioStrand->reserve_limit();
  }
  const unsigned int align = static_cast<unsigned int>(current_outb_alignment());
  StrandBuffer b = PR_sinkReserve(amount, 0, align, startMessage, deliveryHint);
  takeReserved(b, amount);
  if (b.size < size) {
    giveback_reserved(0, 0);
    b = PR_sinkReserve(size, 1, static_cast<unsigned int>(current_outb_alignment()), 0, 0);
    takeReserved(b, size);
  }
}

// A block is held or sendNow asks for a transmission (the inline half
// checked the lock).
void NetBufferedStream::PR_giveback_reserved(CORBA::Boolean sendNow, CORBA::Boolean endMessage) {
  int align = pd_outb_align;
  std::size_t unused = 0;
  if (pd_outb_mkr) {
    unused = static_cast<std::size_t>(pd_outb_end - pd_outb_mkr);
    align = alignmentOf(pd_outb_mkr);
  }
  // The block is dropped before the strand sees it: a transmission that
  // fails leaves the stream holding nothing, so its destructor does not give
  // the same block back a second time.
  pd_written -= unused;
  rewind_outb_mkr(endMessage ? 8 : align);
  PR_sinkGiveback(unused, sendNow, endMessage);
}

// CDR access

void* NetBufferedStream::PR_align_and_get_bytes(korvo::alignment_t a, unsigned int n, CORBA::Boolean startMessage) {
  if (startMessage) giveback_received(1);
  for (;;) {
    std::size_t need;
    if (pd_inb_mkr) {
      const std::size_t pad = padding(reinterpret_cast<std::uintptr_t>(pd_inb_mkr), a);
      need = pad + n;
      if (need <= static_cast<std::size_t>(pd_inb_end - pd_inb_mkr)) {
        CORBA::Octet* p = pd_inb_mkr + pad;
        pd_inb_mkr = p + n;
        return p;
      }
    } else {
      need = padding(static_cast<std::uintptr_t>(pd_inb_align), a) + n;
      if (need == 0) return &emptyBlock;  // nothing to read, and no block to point into
    }
    receive(static_cast<unsigned int>(need), startMessage);
    startMessage = 0;
  }
}

void* NetBufferedStream::PR_align_and_put_bytes(korvo::alignment_t a, unsigned int n, CORBA::Boolean startMessage,
                                             CORBA::Boolean deliveryHint) {
  if (startMessage) giveback_reserved(1, 1);
  for (;;) {
    std::size_t need;
    if (pd_outb_mkr) {
      const std::size_t pad = padding(reinterpret_cast<std::uintptr_t>(pd_outb_mkr), a);
      need = pad + n;
      if (need <= static_cast<std::size_t>(pd_outb_end - pd_outb_mkr)) {
        // Padding goes out as zeros, never as whatever the buffer held before.
        if (pad) std::memset(pd_outb_mkr, 0, pad);
        CORBA::Octet* p = pd_outb_mkr + pad;
        pd_outb_mkr = p + n;
        return p;
      }
    } else {
      need = padding(static_cast<std::uintptr_t>(pd_outb_align), a) + n;
      if (need == 0) return &emptyBlock;
    }
    reserve(static_cast<unsigned int>(need), startMessage, deliveryHint);
    startMessage = 0;
  }
}

void NetBufferedStream::PR_get_char_array(CORBA::Char* dst, int n, CORBA::Boolean startMessage) {
  if (n < 0) _CORBA_marshal_error();
  if (n == 0) return;
  const std::size_t len = static_cast<std::size_t>(n);
  if (len < directReceiveThreshold && len <= pd_ioStrand->receive_limit()) {
    std::memcpy(dst, align_and_get_bytes(korvo::ALIGN_1, static_cast<unsigned int>(n), startMessage), len);
    return;
  }
  ensure_rdlocked();
  if (pd_rdmsg_known && RdMessageUnRead() < len) pastMessageEnd();
  giveback_received(startMessage);
  const int align = current_inb_alignment();
  PR_sourceReceiveInto({reinterpret_cast<CORBA::Octet*>(dst), len}, startMessage);
  pd_read += len;
  rewind_inb_mkr(advanced(align, len));
}

void NetBufferedStream::PR_put_char_array(const CORBA::Char* src, int n, CORBA::Boolean startMessage,
                                       CORBA::Boolean deliveryHint) {
  if (n < 0) _CORBA_marshal_error();
  if (n == 0) return;
  const std::size_t len = static_cast<std::size_t>(n);
  if (len < directSendThreshold && len <= pd_ioStrand->reserve_limit()) {
    std::memcpy(align_and_put_bytes(korvo::ALIGN_1, static_cast<unsigned int>(n), startMessage, deliveryHint), src,
                len);
    return;
  }
  ensure_wrlocked();
  if (pd_wrmsg_size && WrMessageSpaceLeft() < len) pastMessageEnd();
  if (startMessage)
    giveback_reserved(1, 1);
  else
    giveback_reserved(0, 0);
  const int align = current_outb_alignment();
  if (startMessage && !pd_wmem_at) pd_ioStrand->reserve_new_message(0, 1, 1, 0, deliveryHint);
  // The strand only reads the octets it sends.
  PR_sinkSendFrom({reinterpret_cast<CORBA::Octet*>(const_cast<CORBA::Char*>(src)), len});
  pd_written += len;
  rewind_outb_mkr(advanced(align, len));
}

void NetBufferedStream::PR_skip(CORBA::ULong n, CORBA::Boolean startMessage) {
  ensure_rdlocked();
  if (pd_rdmsg_known && RdMessageUnRead() < n) pastMessageEnd();
  giveback_received(startMessage);
  const int align = current_inb_alignment();
  PR_sourceSkip(n, startMessage);
  pd_read += n;
  rewind_inb_mkr(advanced(align, n));
}

CORBA::Octet* NetBufferedStream::reserveMessageStart(unsigned int n, CORBA::Boolean deliveryHint) {
  ensure_wrlocked();
  if (n == 0 || n > pd_ioStrand->reserve_limit()) return nullptr;
  return static_cast<CORBA::Octet*>(PR_align_and_put_bytes(korvo::ALIGN_1, n, 1, deliveryHint));
}

void NetBufferedStream::flush(CORBA::Boolean endMessage) { giveback_reserved(1, endMessage); }
