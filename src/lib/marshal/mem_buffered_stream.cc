#include "korvoORB/mem_buffered_stream.h"

#include <cstdint>
#include <cstring>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"

namespace {

const char* const kSource = "mbufferedStream";

// The largest capacity a stream can report through size().
constexpr std::uint64_t kMaxCapacity = 0xfffffc00u;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

MemBufferedStream::MemBufferedStream(unsigned int initialBufsize)
    : pd_bufp(nullptr),
      pd_bufend(nullptr),
      pd_in_mkr(nullptr),
      pd_out_mkr(nullptr),
      pd_inline_buf(),
      pd_byteorder(korvo::myByteOrder),
      pd_external(0),
      pd_borrowed(0),
      pd_wideForm(korvo::memoryWideForm) {
  pd_bufend = pd_inline_buf + pd_inline_buf_size;
  pd_in_mkr = pd_out_mkr = start();
  if (size() < initialBufsize) grow(initialBufsize - size());
}

MemBufferedStream::MemBufferedStream(const MemBufferedStream& src, CORBA::Boolean shallow)
    : MemBufferedStream(0u) {
  if (shallow) {
    shallowCopy(src);
    return;
  }
  const unsigned int len = src.dataLength();
  if (size() < len) grow(len - size());
  copy(src);
  pd_byteorder = src.pd_byteorder;
  pd_wideForm = src.pd_wideForm;
  pd_codeSets = src.pd_codeSets;
}

MemBufferedStream::MemBufferedStream(unsigned char* p)
    : pd_bufp(reinterpret_cast<char*>(p)),
      pd_bufend(nullptr),
      pd_in_mkr(reinterpret_cast<char*>(p)),
      pd_out_mkr(nullptr),
      pd_inline_buf(),
      pd_byteorder(korvo::myByteOrder),
      pd_external(1),
      pd_borrowed(1),
      pd_wideForm(korvo::memoryWideForm) {}

MemBufferedStream::~MemBufferedStream() = default;

void MemBufferedStream::ensureOwning(int line, const char* msg) const {
  if (pd_borrowed || pd_external) throw korvoORB::fatalException(kSource, line, msg);
}

MemBufferedStream& MemBufferedStream::operator=(const MemBufferedStream& src) {
  ensureOwning(__LINE__, "MemBufferedStream::operator=()");
  if (&src == this) return *this;
  rewind_inout_mkr();
  const unsigned int len = src.dataLength();
  if (size() < len) grow(len - size());
  copy(src);
  pd_byteorder = src.pd_byteorder;
  pd_wideForm = src.pd_wideForm;
  pd_codeSets = src.pd_codeSets;
  return *this;
}

void MemBufferedStream::shallowCopy(const MemBufferedStream& src) {
  // An external source has no end and no data length to borrow.
  if (pd_external || src.pd_external) throw korvoORB::fatalException(kSource, __LINE__, "MemBufferedStream::shallowCOpy");
  if (&src == this) return;
  if (!pd_borrowed) reset();
  pd_bufp = src.pd_bufp ? src.pd_bufp : const_cast<char*>(src.pd_inline_buf);
  pd_bufend = src.pd_bufend;
  pd_out_mkr = src.pd_out_mkr;
  pd_in_mkr = start();
  pd_byteorder = src.pd_byteorder;
  pd_wideForm = src.pd_wideForm;
  pd_codeSets = src.pd_codeSets;
  pd_external = 0;
  pd_borrowed = 1;
}

// Carries over the data and the read offset but not the byte order, which the copy constructor and
// operator= set afterwards. An external source has data length 0 and yields an empty stream.
void MemBufferedStream::copy(const MemBufferedStream& src) {
  ensureOwning(__LINE__, "MemBufferedStream::copy()");
  if (&src == this) return;
  const unsigned int len = src.dataLength();
  const unsigned int rdoff = src.pd_external ? 0u : static_cast<unsigned int>(src.pd_in_mkr - src.start());
  rewind_inout_mkr();
  // Callers size the target first; growing here keeps a careless caller safe.
  if (size() < len) grow(len - size());
  // The source may borrow this stream's own buffer, so the regions may overlap.
  if (len) std::memmove(start(), src.start(), len);
  pd_out_mkr = start() + len;
  pd_in_mkr = start() + rdoff;
}

void MemBufferedStream::take(MemBufferedStream& src) {
  ensureOwning(__LINE__, "MemBufferedStream::take()");
  src.ensureOwning(__LINE__, "MemBufferedStream::take()");
  if (&src == this) return;
  if (!src.pd_heap) {
    copy(src);
  } else {
    const std::size_t rdoff = static_cast<std::size_t>(src.pd_in_mkr - src.start());
    const std::size_t len = static_cast<std::size_t>(src.pd_out_mkr - src.start());
    pd_heap = std::move(src.pd_heap);
    pd_bufp = src.pd_bufp;
    pd_bufend = src.pd_bufend;
    pd_in_mkr = start() + rdoff;
    pd_out_mkr = start() + len;
  }
  pd_byteorder = src.pd_byteorder;
  pd_wideForm = src.pd_wideForm;
  pd_codeSets = src.pd_codeSets;
  src.pd_bufp = nullptr;
  src.reset();
}

void MemBufferedStream::reset() {
  ensureOwning(__LINE__, "MemBufferedStream::reset()");
  pd_heap.reset();
  pd_bufp = nullptr;
  pd_bufend = pd_inline_buf + pd_inline_buf_size;
  pd_in_mkr = pd_out_mkr = start();
  pd_byteorder = korvo::myByteOrder;
  pd_wideForm = korvo::memoryWideForm;
  pd_codeSets = korvo::transmissionCodeSets();
}

void MemBufferedStream::grow(unsigned int n) {
  ensureOwning(__LINE__, "MemBufferedStream::grow()");
  // The 8 covers the rounding of the new block's start to a multiple of 8.
  // Computed in 64 bits: no request can wrap round to a small block.
  const std::uint64_t wanted = static_cast<std::uint64_t>(size()) + n + 8;
  std::uint64_t capacity;
  if (wanted < 1024) {
    std::uint64_t p = 512;
    while (wanted < p) p >>= 1;
    capacity = 2 * p;
  } else {
    capacity = (wanted + 1023) & ~static_cast<std::uint64_t>(1023);
  }
  if (capacity > kMaxCapacity) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  // Geometric above 1 KiB too: a buffer built in small steps is copied a
  // logarithmic number of times, not once per KiB.
  const std::uint64_t doubled = 2 * static_cast<std::uint64_t>(size());
  if (capacity >= 1024 && doubled > capacity) capacity = doubled < kMaxCapacity ? doubled : kMaxCapacity;

  std::unique_ptr<char[]> block(new char[capacity]);
  char* const oldstart = start();
  const std::size_t rdoff = static_cast<std::size_t>(pd_in_mkr - oldstart);
  const std::size_t len = static_cast<std::size_t>(pd_out_mkr - oldstart);

  char* const newstart = reinterpret_cast<char*>(korvo::align_address(block.get(), korvo::ALIGN_8));
  if (len) std::memcpy(newstart, oldstart, len);
  pd_bufp = block.get();
  pd_bufend = block.get() + capacity;
  pd_in_mkr = newstart + rdoff;
  pd_out_mkr = newstart + len;
  pd_heap = std::move(block);  // frees the old heap block, if any
}

void MemBufferedStream::rewind_in_mkr() { pd_in_mkr = start(); }

void MemBufferedStream::rewind_inout_mkr() { pd_in_mkr = pd_out_mkr = start(); }

// The n octets count as written at once, whatever they hold, so the caller must fill them through
// the returned pointer. Earlier data is dropped.
void* MemBufferedStream::setSize(unsigned int n) {
  rewind_inout_mkr();
  if (size() < n) grow(n - size());
  pd_out_mkr = start() + n;
  return start();
}

void* MemBufferedStream::PR_align_and_put_bytes(korvo::alignment_t a, unsigned int n) {
  for (;;) {
    const std::uintptr_t p = korvo::align_address(pd_out_mkr, a);
    const std::uint64_t need = static_cast<std::uint64_t>(p - addr(pd_out_mkr)) + n;
    const std::uint64_t room = pd_bufend ? addr(pd_bufend) - addr(pd_out_mkr) : 0;
    if (!pd_bufend || need > room) {
      // The shortfall counted from the write marker always fits in the
      // argument: padding is at most 7 and a request above the largest
      // capacity is refused by grow itself.
      grow(need > 0xffffffffu ? 0xffffffffu : static_cast<unsigned int>(need));
      continue;
    }
    // Padding goes out as zero octets, never as stale buffer contents.
    char* const q = pd_out_mkr + (p - addr(pd_out_mkr));
    std::memset(pd_out_mkr, 0, q - pd_out_mkr);
    pd_out_mkr = q + n;
    return q;
  }
}

void* MemBufferedStream::PR_align_and_get_bytes(korvo::alignment_t a, unsigned int n) {
  const std::uintptr_t p = korvo::align_address(pd_in_mkr, a);
  char* const q = pd_in_mkr + (p - addr(pd_in_mkr));
  if (pd_external) {
    pd_in_mkr = q + n;
    return q;
  }
  if (p > addr(pd_out_mkr) || n > addr(pd_out_mkr) - p) {
    // The read marker stops at the end of the data instead of pointing
    // beyond the buffer; unRead() and alreadyRead() see the same as if it
    // had moved past it.
    pd_in_mkr = pd_out_mkr;
    overrun_error();
  }
  pd_in_mkr = q + n;
  return q;
}

void MemBufferedStream::skip(CORBA::ULong n, korvo::alignment_t a) { align_and_get_bytes(a, n); }

void MemBufferedStream::overrun_error() { throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE); }

void* MemBufferedStream::startofstream() const { return start(); }

unsigned int MemBufferedStream::size() const {
  if (!pd_bufend) return 0;
  return static_cast<unsigned int>(pd_bufend - start());
}

unsigned int MemBufferedStream::alreadyRead() const {
  // Counted from the pointer given at construction, not from start(), which may lie up to 7 octets
  // after it.
  if (pd_external) return static_cast<unsigned int>(pd_in_mkr - pd_bufp);
  const char* m = pd_in_mkr < pd_out_mkr ? pd_in_mkr : pd_out_mkr;
  return static_cast<unsigned int>(m - start());
}


// Gives 1 to 8, with 8 for a multiple of 8: an address ending in hexadecimal c gives 4. As start()
// is a multiple of 8, this is also the alignment of the offset within the data.
int MemBufferedStream::rdCurrentAlignment() const {
  const int r = static_cast<int>(addr(pd_in_mkr) % korvo::max_alignment);
  return r ? r : 8;
}

int MemBufferedStream::wrCurrentAlignment() const {
  const int r = static_cast<int>(addr(pd_out_mkr) % korvo::max_alignment);
  return r ? r : 8;
}
