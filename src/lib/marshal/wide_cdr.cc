#include "korvoORB/wide_cdr.h"

#include <cstdint>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/wstring.h"

namespace korvo {

namespace {

static_assert(sizeof(CORBA::WChar) == 4, "a WChar holds one code point");

thread_local wideCharForm tlSizing = memoryWideForm;

// Units are encoded and decoded in pieces of this many through a buffer on
// the stack.
constexpr std::size_t kPieceUnits = 256;

// The largest count of units a wstring may have, its terminator included,
// so that every octet count fits a positive int.
constexpr std::uint64_t kMaxUnits = 0x3fffffffu;

[[noreturn]] void refuse(CORBA::CompletionStatus status) { throw CORBA::MARSHAL(0, status); }
[[noreturn]] void cannotConvert(CORBA::CompletionStatus status) { throw CORBA::DATA_CONVERSION(0, status); }

// Writing: the refusals of the form itself.
void requireWritable(const wideCharForm& f) {
  if (f.giopMinor == 0) refuse(f.refusal);
  if (f.codeSet != codeSetUTF16) cannotConvert(f.refusal);
}

// Reading: the same refusals, COMPLETED_NO.
void requireReadable(const wideCharForm& f) {
  if (f.giopMinor == 0) refuse(CORBA::COMPLETED_NO);
  if (f.codeSet != codeSetUTF16) cannotConvert(CORBA::COMPLETED_NO);
}

std::uint32_t codePoint(CORBA::WChar c) { return static_cast<std::uint32_t>(c); }
bool isSurrogate(std::uint32_t u) { return u >= 0xd800 && u <= 0xdfff; }
bool isHigh(std::uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool isLow(std::uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// The UTF-16 units of p, refusing what UTF-16 cannot carry.
std::uint64_t unitsOf(const CORBA::WChar* p, CORBA::CompletionStatus status) {
  std::uint64_t n = 0;
  for (; p && *p; ++p) {
    const std::uint32_t c = codePoint(*p);
    if (isSurrogate(c) || c > 0x10ffff) cannotConvert(status);
    n += c > 0xffff ? 2 : 1;
  }
  if (n + 1 > kMaxUnits) refuse(status);
  return n;
}

std::uint16_t singleUnit(CORBA::WChar c, CORBA::CompletionStatus status) {
  const std::uint32_t u = codePoint(c);
  if (u > 0xffff || isSurrogate(u)) cannotConvert(status);
  return static_cast<std::uint16_t>(u);
}

// The units of p in host byte order, a piece at a time, then `terminator`
// 0 units.
template <class S>
void putUnits(const CORBA::WChar* p, int terminator, S& s) {
  std::uint16_t piece[kPieceUnits + 1];
  std::size_t n = 0;
  const auto flush = [&] {
    if (n) s.put_char_array(reinterpret_cast<const CORBA::Char*>(piece), static_cast<int>(2 * n));
    n = 0;
  };
  for (; p && *p; ++p) {
    std::uint32_t c = codePoint(*p);
    if (c > 0xffff) {
      c -= 0x10000;
      piece[n++] = static_cast<std::uint16_t>(0xd800 + (c >> 10));
      c = 0xdc00 + (c & 0x3ff);
    }
    piece[n++] = static_cast<std::uint16_t>(c);
    if (n >= kPieceUnits) flush();
  }
  for (int i = 0; i < terminator; ++i) piece[n++] = 0;
  flush();
}

// A unit from two octets in the given byte order (GIOP convention).
std::uint16_t unitAt(const unsigned char* o, bool little) {
  return little ? static_cast<std::uint16_t>(o[0] | (o[1] << 8)) : static_cast<std::uint16_t>((o[0] << 8) | o[1]);
}

// A byte-order mark at o: sets little and returns true.
bool readMark(const unsigned char* o, bool& little) {
  if (o[0] == 0xfe && o[1] == 0xff) {
    little = false;
    return true;
  }
  if (o[0] == 0xff && o[1] == 0xfe) {
    little = true;
    return true;
  }
  return false;
}

// Decodes units units at o (a mark first allowed) into out, which has room
// for units + 1 characters, and terminates it; returns the characters.
std::size_t decodeUnits(const unsigned char* o, std::size_t units, bool little, CORBA::WChar* out) {
  std::size_t i = 0;
  if (units && readMark(o, little)) i = 1;
  std::size_t n = 0;
  for (; i < units; ++i) {
    std::uint32_t u = unitAt(o + 2 * i, little);
    if (isHigh(u)) {
      if (i + 1 == units) refuse(CORBA::COMPLETED_NO);
      const std::uint32_t low = unitAt(o + 2 * (i + 1), little);
      if (!isLow(low)) refuse(CORBA::COMPLETED_NO);
      u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
      ++i;
    } else if (isLow(u)) {
      refuse(CORBA::COMPLETED_NO);
    }
    out[n++] = static_cast<CORBA::WChar>(u);
  }
  out[n] = 0;
  return n;
}

// Reads count octets of units from s, after checking they are there.
template <class S>
std::vector<unsigned char> readOctets(S& s, CORBA::ULong count) {
  if (s.overrun(count)) refuse(CORBA::COMPLETED_NO);
  std::vector<unsigned char> octets(count);
  if (count) s.get_char_array(reinterpret_cast<CORBA::Char*>(octets.data()), static_cast<int>(count));
  return octets;
}

// A new array of room characters (with the terminator) or NO_MEMORY.
CORBA::WChar* allocate(std::size_t room) {
  CORBA::WChar* p = CORBA::wstring_alloc(static_cast<CORBA::ULong>(room - 1));
  if (!p) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  return p;
}

template <class S>
void putWchar(CORBA::WChar c, S& s) {
  const wideCharForm& f = s.wideForm();
  requireWritable(f);
  const std::uint16_t u = singleUnit(c, f.refusal);
  if (f.giopMinor == 1) {
    cdr_put<CORBA::UShort>(u, s);
    return;
  }
  unsigned char* p = static_cast<unsigned char*>(s.align_and_put_bytes(ALIGN_1, 3));
  p[0] = 2;
  std::memcpy(p + 1, &u, 2);
}

template <class S>
CORBA::WChar getWchar(S& s) {
  const wideCharForm& f = s.wideForm();
  requireReadable(f);
  const bool little = s.RdMessageByteOrder() != 0;
  std::uint32_t u;
  if (f.giopMinor == 1) {
    u = cdr_get<CORBA::UShort>(s);
  } else {
    const CORBA::Octet n = cdr_get<CORBA::Octet>(s);
    if ((n != 2 && n != 4) || s.overrun(n)) refuse(CORBA::COMPLETED_NO);
    const unsigned char* o = static_cast<const unsigned char*>(s.align_and_get_bytes(ALIGN_1, n));
    if (n == 2) {
      // Two octets are the unit itself: U+FEFF is a character here.
      u = unitAt(o, little);
    } else {
      CORBA::WChar out[3];
      if (decodeUnits(o, 2, little, out) != 1) refuse(CORBA::COMPLETED_NO);
      return out[0];
    }
  }
  if (isSurrogate(u)) refuse(CORBA::COMPLETED_NO);
  return static_cast<CORBA::WChar>(u);
}

template <class S>
void putWstring(const CORBA::WChar* p, S& s) {
  const wideCharForm& f = s.wideForm();
  requireWritable(f);
  const std::uint64_t units = unitsOf(p, f.refusal);
  if (f.giopMinor == 1) {
    cdr_put<CORBA::ULong>(static_cast<CORBA::ULong>(units + 1), s);
    putUnits(p, 1, s);
  } else {
    cdr_put<CORBA::ULong>(static_cast<CORBA::ULong>(2 * units), s);
    putUnits(p, 0, s);
  }
}

template <class S>
CORBA::WChar* getWstring(S& s, CORBA::ULong bound) {
  const wideCharForm& f = s.wideForm();
  requireReadable(f);
  const bool little = s.RdMessageByteOrder() != 0;
  const CORBA::ULong count = cdr_get<CORBA::ULong>(s);
  std::size_t units;
  if (f.giopMinor == 1) {
    if (count > kMaxUnits) refuse(CORBA::COMPLETED_NO);
    units = count;
  } else {
    if (count % 2) refuse(CORBA::COMPLETED_NO);
    units = count / 2;
  }
  const std::vector<unsigned char> octets = readOctets(s, static_cast<CORBA::ULong>(2 * units));
  if (f.giopMinor == 1 && units) {
    // The terminator is the last unit, whatever its byte order.
    if (octets[2 * units - 2] || octets[2 * units - 1]) refuse(CORBA::COMPLETED_NO);
    --units;
  }
  CORBA::WChar* out = allocate(units + 1);
  try {
    const std::size_t n = decodeUnits(octets.data(), units, little, out);
    if (bound && n > bound) refuse(CORBA::COMPLETED_NO);
  } catch (...) {
    CORBA::wstring_free(out);
    throw;
  }
  return out;
}

}  // namespace

const wideCharForm& wideSizingForm() { return tlSizing; }
void setWideSizingForm(const wideCharForm& f) { tlSizing = f; }

CORBA::ULong wcharAlignedSize(const wideCharForm& f, CORBA::WChar c, CORBA::ULong offset) {
  requireWritable(f);
  singleUnit(c, f.refusal);
  return f.giopMinor == 1 ? aligned_size_step(offset, ALIGN_2, 2) : offset + 3;
}

CORBA::ULong wstringAlignedSize(const wideCharForm& f, const CORBA::WChar* p, CORBA::ULong offset) {
  requireWritable(f);
  const std::uint64_t units = unitsOf(p, f.refusal) + (f.giopMinor == 1 ? 1 : 0);
  return aligned_size_step(offset, ALIGN_4, 4) + static_cast<CORBA::ULong>(2 * units);
}

void cdr_put_wchar(CORBA::WChar c, MemBufferedStream& s) { putWchar(c, s); }
void cdr_put_wchar(CORBA::WChar c, NetBufferedStream& s) { putWchar(c, s); }
CORBA::WChar cdr_get_wchar(MemBufferedStream& s) { return getWchar(s); }
CORBA::WChar cdr_get_wchar(NetBufferedStream& s) { return getWchar(s); }
void cdr_put_wstring(const CORBA::WChar* p, MemBufferedStream& s) { putWstring(p, s); }
void cdr_put_wstring(const CORBA::WChar* p, NetBufferedStream& s) { putWstring(p, s); }
CORBA::WChar* cdr_get_wstring(MemBufferedStream& s, CORBA::ULong bound) { return getWstring(s, bound); }
CORBA::WChar* cdr_get_wstring(NetBufferedStream& s, CORBA::ULong bound) { return getWstring(s, bound); }

}  // namespace korvo
