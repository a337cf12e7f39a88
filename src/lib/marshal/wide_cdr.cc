#include "korvoORB/wide_cdr.h"

#include <cstdint>

#include "korvoORB/exceptions.h"
#include "korvoORB/wstring.h"

namespace korvo {

namespace {

static_assert(sizeof(CORBA::WChar) == 4, "a WChar holds one code point");

thread_local wideCharForm tlSizing = memoryWideForm;

// The most units a wide string may have, its terminator included, so that
// its octet count fits a positive int.
constexpr std::uint64_t kMaxUnits = 0x3fffffffu;

[[noreturn]] void refuse(CORBA::CompletionStatus status) { throw CORBA::MARSHAL(0, status); }
[[noreturn]] void cannotConvert(CORBA::CompletionStatus status) { throw CORBA::DATA_CONVERSION(0, status); }

std::uint32_t codePoint(CORBA::WChar c) { return static_cast<std::uint32_t>(c); }
// A first character that reads as a mark in one byte order or the other
// (U+FEFF, U+FFFE) is written after a mark of its own.
bool needsMark(const CORBA::WChar* p) { return p && (codePoint(*p) == 0xfeff || codePoint(*p) == 0xfffe); }
bool isSurrogate(std::uint32_t u) { return u >= 0xd800 && u <= 0xdfff; }
bool isHigh(std::uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool isLow(std::uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// A unit from two octets in the given byte order (GIOP convention).
std::uint32_t unitAt(const CORBA::Octet* o, bool little) {
  return little ? static_cast<std::uint32_t>(o[0] | (o[1] << 8)) : static_cast<std::uint32_t>((o[0] << 8) | o[1]);
}

// A byte-order mark at o: sets little and returns true.
bool readMark(const CORBA::Octet* o, bool& little) {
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
std::size_t decodeUnits(const CORBA::Octet* o, std::size_t units, bool little, CORBA::WChar* out) {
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
    } else if (isLow(u) || u == 0) {
      // A NUL would end the string early: no wide string holds one.
      refuse(CORBA::COMPLETED_NO);
    }
    out[n++] = static_cast<CORBA::WChar>(u);
  }
  out[n] = 0;
  return n;
}

}  // namespace

const wideCharForm& wideSizingForm() { return tlSizing; }
void setWideSizingForm(const wideCharForm& f) { tlSizing = f; }

void wideRequireWritable(const wideCharForm& f) {
  if (f.giopMinor == 0) refuse(f.refusal);
  if (f.codeSet != CONV_FRAME::UTF16) cannotConvert(f.refusal);
}

void wideRequireReadable(const wideCharForm& f) {
  if (f.giopMinor == 0) refuse(CORBA::COMPLETED_NO);
  if (f.codeSet != CONV_FRAME::UTF16) cannotConvert(CORBA::COMPLETED_NO);
}

CORBA::UShort wcharUnit(CORBA::WChar c, CORBA::CompletionStatus status) {
  const std::uint32_t u = codePoint(c);
  if (u > 0xffff || isSurrogate(u)) cannotConvert(status);
  return static_cast<CORBA::UShort>(u);
}

CORBA::ULong wstringUnits(const CORBA::WChar* p, const wideCharForm& f) {
  const CORBA::CompletionStatus status = f.refusal;
  std::uint64_t n = needsMark(p) || (f.mark && p && *p) ? 1 : 0;
  for (; p && *p; ++p) {
    const std::uint32_t c = codePoint(*p);
    if (isSurrogate(c) || c > 0x10ffff) cannotConvert(status);
    n += c > 0xffff ? 2 : 1;
    if (n + 1 > kMaxUnits) refuse(status);
  }
  return static_cast<CORBA::ULong>(n);
}

unsigned int wstringEncodePiece(const CORBA::WChar*& p, CORBA::UShort* out, unsigned int room,
                                CORBA::Boolean atStart, CORBA::Boolean mark) {
  unsigned int n = 0;
  if (atStart && (needsMark(p) || (mark && p && *p))) out[n++] = 0xfeff;
  // A pair needs two places: stop one short.
  for (; p && *p && n + 1 < room; ++p) {
    std::uint32_t c = codePoint(*p);
    if (c > 0xffff) {
      c -= 0x10000;
      out[n++] = static_cast<CORBA::UShort>(0xd800 + (c >> 10));
      c = 0xdc00 + (c & 0x3ff);
    }
    out[n++] = static_cast<CORBA::UShort>(c);
  }
  return n;
}

CORBA::WChar wcharDecode(const CORBA::Octet* o, unsigned int n, CORBA::Boolean little) {
  if (n == 2) {
    // Two octets are the unit itself: U+FEFF is a character here.
    const std::uint32_t u = unitAt(o, little != 0);
    if (isSurrogate(u)) refuse(CORBA::COMPLETED_NO);
    return static_cast<CORBA::WChar>(u);
  }
  if (n != 4) refuse(CORBA::COMPLETED_NO);
  CORBA::WChar out[3];
  if (decodeUnits(o, 2, little != 0, out) != 1) refuse(CORBA::COMPLETED_NO);
  return out[0];
}

CORBA::WChar* wstringDecode(const CORBA::Octet* o, CORBA::ULong units, CORBA::Boolean little,
                            CORBA::Boolean terminated, CORBA::ULong bound) {
  if (terminated && units) {
    // The terminator is the last unit, whatever its byte order.
    if (o[2 * units - 2] || o[2 * units - 1]) refuse(CORBA::COMPLETED_NO);
    --units;
  }
  CORBA::WString_var out(CORBA::wstring_alloc(units));
  if (!out.in()) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  const std::size_t n = decodeUnits(o, units, little != 0, out.inout());
  if (bound && n > bound) refuse(CORBA::COMPLETED_NO);
  return out._retn();
}

CORBA::ULong wcharAlignedSize(const wideCharForm& f, CORBA::WChar c, CORBA::ULong offset) {
  wideRequireWritable(f);
  wcharUnit(c, f.refusal);
  return f.giopMinor == 1 ? aligned_size_step(offset, ALIGN_2, 2) : offset + (f.mark ? 5 : 3);
}

CORBA::ULong wstringAlignedSize(const wideCharForm& f, const CORBA::WChar* p, CORBA::ULong offset) {
  wideRequireWritable(f);
  const std::uint64_t units = wstringUnits(p, f) + (f.giopMinor == 1 ? 1 : 0);
  return aligned_size_step(offset, ALIGN_4, 4) + static_cast<CORBA::ULong>(2 * units);
}

}  // namespace korvo
