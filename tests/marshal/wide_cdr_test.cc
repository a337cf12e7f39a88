// Wide characters and wide strings on memory streams in the GIOP 1.1 and 1.2
// forms, against octets spelled out unit by unit in both byte orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/wstring.h"
#include "support/cdr_builder.h"
#include "support/marshal_bytes.h"

namespace {

using korvotest::Bytes;
using korvotest::CdrBuilder;

// Writes wide characters and strings to memory streams and reads them back, comparing the octets
// with ones put together by hand. form() picks the GIOP version and the completion status that a
// refusal carries, and a stream is given that form before anything wide passes through it.
// wstringOctets builds the expected octets and loaded() turns octets into a stream to read. Sizes
// worked out in advance are held against what was really written, and tables of bad input check
// which exception comes out.
korvo::wideCharForm form(CORBA::Octet minor, CORBA::CompletionStatus refusal = CORBA::COMPLETED_NO) {
  return korvo::wideCharForm{minor, CONV_FRAME::UTF16, refusal};
}

// The wide string's octets in GIOP 1.minor, given its UTF-16 units, with a
// byte-order mark first when mark is set (written in the builder's order).
Bytes wstringOctets(const std::vector<std::uint16_t>& units, CORBA::Octet minor, bool little, bool mark = false) {
  CdrBuilder b(little);
  const std::uint32_t n = static_cast<std::uint32_t>(units.size() + (mark ? 1 : 0));
  // GIOP 1.1 counts units and includes the terminator; 1.2 counts octets and has no terminator.
  // "Hi!" without a mark gives 4 in 1.1 and 6 in 1.2, with a mark 5 and 8.
  b.u32(minor == 1 ? n + 1 : 2 * n);
  if (mark) b.u16(0xfeff);
  for (std::uint16_t u : units) b.u16(u);
  if (minor == 1) b.u16(0);
  return b.bytes();
}

// The form is set on each stream because the same octets mean different things in 1.1 and 1.2. The
// order flag handed to load is 1 for little-endian.
MemBufferedStream loaded(const Bytes& b, bool little, CORBA::Octet minor) {
  MemBufferedStream s;
  korvotest::load(s, b, little ? 1 : 0);
  s.wideForm(form(minor));
  return s;
}

// The units are spelled out beside the value instead of being computed from it, so the conversion
// to UTF-16 is not checked against itself.
struct WideCase {
  const char* what;
  std::wstring value;
  std::vector<std::uint16_t> units;
};

// A pair comes from the code point less 0x10000: U+1F600 leaves 0xf600, whose upper ten bits 0x3d
// give d83d and whose lower ten bits 0x200 give de00. U+10FFFF is the highest code point and gives
// the highest pair, dbff dfff. The values need a wchar_t that holds a whole code point.
const std::vector<WideCase>& wideCases() {
  static const std::vector<WideCase> cases = {
      {"empty", L"", {}},
      {"ASCII", L"Hi!", {0x48, 0x69, 0x21}},
      {"Latin-1", L"\u00e9t\u00e9\u00ff", {0xe9, 0x74, 0xe9, 0xff}},
      {"CJK", L"\u4e2d\u6587\u3042", {0x4e2d, 0x6587, 0x3042}},
      {"beyond the BMP", L"a\U0001F600\U0010FFFF", {0x61, 0xd83d, 0xde00, 0xdbff, 0xdfff}},
  };
  return cases;
}

TEST(WideCdr, WstringTableInBothVersionsAndByteOrders) {
  const bool host = korvo::hostByteOrder != 0;
  for (const WideCase& c : wideCases()) {
    for (CORBA::Octet minor : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + " in GIOP 1." + std::to_string(minor));
      MemBufferedStream out;
      out.wideForm(form(minor));
      korvo::cdr_put_wstring(c.value.c_str(), out);
      EXPECT_EQ(korvotest::held(out), wstringOctets(c.units, minor, host)) << "written in the host order, no mark";
      // The size function takes the offset where the value starts and returns the offset just
      // after it, so from 0 the result equals the number of octets written.
      EXPECT_EQ(korvo::wstringAlignedSize(form(minor), c.value.c_str(), 0), out.alreadyWritten());
      // From 3 the count is padded to 4.
      EXPECT_EQ(korvo::wstringAlignedSize(form(minor), c.value.c_str(), 3), out.alreadyWritten() + 4);
      for (bool little : {false, true}) {
        for (bool mark : {false, true}) {
          SCOPED_TRACE(std::string(little ? "little" : "big") + "-endian" + (mark ? " with a mark" : ""));
          MemBufferedStream in = loaded(wstringOctets(c.units, minor, little, mark), little, minor);
          CORBA::WString_var got = korvo::cdr_get_wstring(in);
          EXPECT_EQ(std::wstring(got.in()), c.value);
          // The reader has to consume the mark and the 1.1 terminator as well; an octet left over
          // would be taken for the start of the next value.
          EXPECT_EQ(in.unRead(), 0u);
        }
      }
      // A mark in the other order than the message's sets the order of the
      // units after it; the count stays in the message's order.
      Bytes mixed = wstringOctets(c.units, minor, host, true);
      // Both sequences have the same length, so replacing all from offset 4 swaps the units and
      // keeps the count. On a little-endian host "Hi!" in 1.2 becomes 08 00 00 00, then fe ff 00
      // 48 00 69 00 21.
      const Bytes other = wstringOctets(c.units, minor, !host, true);
      std::copy(other.begin() + 4, other.end(), mixed.begin() + 4);
      MemBufferedStream in = loaded(mixed, host, minor);
      CORBA::WString_var got = korvo::cdr_get_wstring(in);
      EXPECT_EQ(std::wstring(got.in()), c.value);
    }
  }
}

// A wide string that begins with U+FEFF or U+FFFE would be read as a mark
// (of the one or the other byte order) and that character lost: it goes
// out after a mark of its own.
TEST(WideCdr, LeadingMarkLookalikesGoOutAfterAMark) {
  const bool host = korvo::hostByteOrder != 0;
  for (std::uint16_t first : {0xfeff, 0xfffe})
  for (CORBA::Octet minor : {1, 2}) {
    SCOPED_TRACE("GIOP 1." + std::to_string(minor) + " U+" + std::to_string(first));
    const std::wstring value = std::wstring(1, static_cast<wchar_t>(first)) + L"x";
    MemBufferedStream out;
    out.wideForm(form(minor));
    korvo::cdr_put_wstring(value.c_str(), out);
    // The form does not ask for a mark, yet three units go out: the mark, the lookalike and the x.
    // The count is therefore 4 in GIOP 1.1 and 6 in 1.2.
    EXPECT_EQ(korvotest::held(out), wstringOctets({first, 0x78}, minor, host, true));
    EXPECT_EQ(korvo::wstringAlignedSize(form(minor), value.c_str(), 0), out.alreadyWritten());
    // Reading back takes off just the first unit as the mark; the lookalike behind it stays part
    // of the value.
    CORBA::WString_var back = korvo::cdr_get_wstring(out);
    EXPECT_EQ(std::wstring(back.in()), value);
  }
}

// With the mark asked for (-ORBwideByteOrderMark 1), GIOP 1.2 values go out
// after one, in the host's order as every unit.
TEST(WideCdr, Giop12MarkWhenAskedFor) {
  const bool host = korvo::hostByteOrder != 0;
  korvo::wideCharForm marked = form(2);
  marked.mark = 1;
  MemBufferedStream out;
  out.wideForm(marked);
  korvo::cdr_put_wstring(L"\u4e2d\U0001F600", out);
  // The empty string gets no mark even when one is asked for, so it is a zero count and nothing
  // more.
  korvo::cdr_put_wstring(L"", out);
  // The mark and the character are built apart because they are not aligned in 1.2. The string
  // before takes 12 octets and the empty one 4, so the length octet stands at 16 and the units
  // begin at the odd offset 17, where a builder carrying on from there would pad.
  const Bytes unit = CdrBuilder(host).u16(0xfeff).u16(0x41).bytes();
  L'A' >>= out;
  Bytes expected = wstringOctets({0x4e2d, 0xd83d, 0xde00}, 2, host, true);
  const Bytes empty = wstringOctets({}, 2, host);
  expected.insert(expected.end(), empty.begin(), empty.end());
  expected.push_back(4);
  expected.insert(expected.end(), unit.begin(), unit.end());
  EXPECT_EQ(korvotest::held(out), expected);
  // The mark is part of each size: 4 octets of count and four units make 12, and a character takes
  // its length octet and two units, 5 in all.
  EXPECT_EQ(korvo::wstringAlignedSize(marked, L"\u4e2d\U0001F600", 0), 4u + 8u);
  EXPECT_EQ(korvo::wstringAlignedSize(marked, L"", 0), 4u);
  EXPECT_EQ(korvo::wcharAlignedSize(marked, L'A', 0), 5u);
  CORBA::WString_var a = korvo::cdr_get_wstring(out);
  CORBA::WString_var b = korvo::cdr_get_wstring(out);
  CORBA::WChar c = 0;
  c <<= out;
  EXPECT_EQ(std::wstring(a.in()), L"\u4e2d\U0001F600");
  EXPECT_EQ(std::wstring(b.in()), L"");
  EXPECT_EQ(c, L'A');
}

TEST(WideCdr, BoundExactlyAndOneOver) {
  for (CORBA::Octet minor : {1, 2}) {
    for (bool little : {false, true}) {
      SCOPED_TRACE("GIOP 1." + std::to_string(minor) + (little ? " little" : " big"));
      // Three characters, one of them a surrogate pair.
      const std::vector<std::uint16_t> units = {0x41, 0xd83d, 0xde00, 0x4e2d};
      MemBufferedStream exact = loaded(wstringOctets(units, minor, little), little, minor);
      // The bound counts characters after pairs are joined, not UTF-16 units, so these four units
      // fit a bound of 3.
      CORBA::WString_var got = korvo::cdr_get_wstring(exact, 3);
      EXPECT_EQ(std::wstring(got.in()), L"A\U0001F600\u4e2d");
      MemBufferedStream over = loaded(wstringOctets(units, minor, little), little, minor);
      EXPECT_THROW(korvo::cdr_get_wstring(over, 2), CORBA::MARSHAL);
    }
  }
}

TEST(WideCdr, WcharTableInBothVersionsAndByteOrders) {
  const bool host = korvo::hostByteOrder != 0;
  // U+FEFF needs no mark of its own as a single character: in GIOP 1.2 a length of 2 leaves room
  // for one unit, which is then the value itself.
  for (CORBA::WChar c : {L'A', L'\u00e9', L'\u4e2d', L'\ufeff'}) {
    const std::uint16_t u = static_cast<std::uint16_t>(c);
    SCOPED_TRACE(static_cast<unsigned>(u));
    for (CORBA::Octet minor : {1, 2}) {
      // After one octet: 1.1 pads to 2, 1.2 does not align.
      MemBufferedStream out;
      out.wideForm(form(minor));
      CORBA::Octet lead = 7;
      lead >>= out;
      c >>= out;
      const Bytes expected =
          minor == 1 ? CdrBuilder(host).octet(7).u16(u).bytes() : CdrBuilder(host).octet(7).octet(2).octet(0).bytes();
      if (minor == 1) {
        EXPECT_EQ(korvotest::held(out), expected);
      } else {
        // The length octet is followed directly by the unit in the host's order: on a
        // little-endian host 'A' after the lead gives 07 02 41 00.
        Bytes b = CdrBuilder(host).octet(7).octet(2).bytes();
        const Bytes unit = CdrBuilder(host).u16(u).bytes();
        b.insert(b.end(), unit.begin(), unit.end());
        EXPECT_EQ(korvotest::held(out), b);
      }
      // Both versions end at offset 4 when starting from 1: in 1.1 one octet of padding and two of
      // the unit, in 1.2 one of length and two of the unit.
      EXPECT_EQ(korvo::wcharAlignedSize(form(minor), c, 1), out.alreadyWritten());
      for (bool little : {false, true}) {
        Bytes in = CdrBuilder(little).octet(7).bytes();
        if (minor == 1) {
          in = CdrBuilder(little).octet(7).u16(u).bytes();
        } else {
          in.push_back(2);
          const Bytes unit = CdrBuilder(little).u16(u).bytes();
          in.insert(in.end(), unit.begin(), unit.end());
        }
        MemBufferedStream s = loaded(in, little, minor);
        CORBA::Octet skip;
        // Reading the lead first puts the stream at offset 1, so the reader must handle the
        // padding as the writer did.
        skip <<= s;
        CORBA::WChar got = 0;
        got <<= s;
        EXPECT_EQ(got, c);
      }
    }
  }
}

// A length of 4 holds two units, and the first one decides what they are: a mark, which sets the
// order of the second, or a high surrogate, which is joined with it. An order of 1 is
// little-endian.
TEST(WideCdr, Giop12WcharWithMarkOrAsPair) {
  struct Case {
    const char* octets;
    CORBA::Boolean order;
    CORBA::WChar value;
  } cases[] = {
      {"04 feff 0041", 1, L'A'},      // a big-endian mark in a little-endian message
      {"04 fffe 4100", 0, L'A'},      // and the other way round
      {"04 d83d de00", 0, L'\U0001F600'},  // a pair read, though never written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.octets);
    MemBufferedStream s = loaded(korvotest::fromHex(c.octets), c.order, 2);
    CORBA::WChar got = 0;
    got <<= s;
    EXPECT_EQ(got, c.value);
  }
}

// Every refusal: one exception, one completion status.
TEST(WideCdr, RefusalsOfReading) {
  // The counts are chosen against the data behind them. In 1.1 a count of 4 announces 8 octets
  // where 4 follow, and a count of 2 over 0041 0042 has 0042 in the terminator's place. A count of
  // 3 over 0041 0000 0000 ends properly but has a NUL inside the text.
  struct Case {
    const char* what;
    CORBA::Octet minor;
    const char* octets;  // big-endian
    bool wchar;
  } cases[] = {
      {"wstring in GIOP 1.0", 0, "00000001 0000", false},
      {"wchar in GIOP 1.0", 0, "0041", true},
      {"1.2 odd octet count", 2, "00000003 004100", false},
      {"1.2 count beyond the data", 2, "00000008 0041", false},
      {"1.1 count beyond the data", 1, "00000004 0041 0000", false},
      {"1.1 count far beyond the data", 1, "7fffffff 0041 0000", false},
      {"1.1 no terminator", 1, "00000002 0041 0042", false},
      {"1.2 lone high surrogate at the end", 2, "00000004 0041 d83d", false},
      {"1.2 high surrogate before a plain unit", 2, "00000004 d83d 0041", false},
      {"1.1 lone low surrogate", 1, "00000002 de00 0000", false},
      {"1.2 NUL inside", 2, "00000006 0041 0000 0042", false},
      {"1.1 NUL before the terminator", 1, "00000003 0041 0000 0000", false},
      {"1.1 wchar surrogate", 1, "d83d", true},
      {"1.2 wchar length 3", 2, "03 004100", true},
      {"1.2 wchar length 0", 2, "00", true},
      {"1.2 wchar lone surrogate", 2, "02 dc00", true},
      {"1.2 wchar beyond the data", 2, "02 00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemBufferedStream s = loaded(korvotest::fromHex(c.octets), 0, c.minor);
    try {
      if (c.wchar) {
        CORBA::WChar w;
        w <<= s;
      } else {
        CORBA::WString_var v = korvo::cdr_get_wstring(s);
      }
      ADD_FAILURE() << "accepted";
    } catch (const CORBA::MARSHAL& e) {
      // loaded() leaves the refusal status of form() at its default, COMPLETED_NO.
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
    }
  }
}

TEST(WideCdr, RefusalsOfWritingSendNothing) {
  // GIOP 1.0 refuses even the empty string, since the version has no wide form at all. Values that
  // UTF-16 cannot carry, or that do not fit the single unit of a character, are conversion errors
  // instead.
  struct Case {
    const char* what;
    CORBA::Octet minor;
    std::wstring value;
    bool wchar;
    bool conversion;  // DATA_CONVERSION, else MARSHAL
  } cases[] = {
      {"wstring in GIOP 1.0", 0, L"a", false, false},
      {"empty wstring in GIOP 1.0", 0, L"", false, false},
      {"wchar in GIOP 1.0", 0, L"a", true, false},
      {"wchar beyond the BMP", 2, L"\U0001F600", true, true},
      {"wchar beyond the BMP in 1.1", 1, L"\U0001F600", true, true},
      {"wchar surrogate code point", 2, std::wstring(1, static_cast<wchar_t>(0xd800)), true, true},
      {"wstring with a surrogate code point", 2, std::wstring(L"a") + static_cast<wchar_t>(0xdc00), false, true},
      {"wstring beyond U+10FFFF", 1, std::wstring(1, static_cast<wchar_t>(0x110000)), false, true},
  };
  // Two statuses are tried so that a fixed one in the exception would show: it has to come from
  // the form.
  for (CORBA::CompletionStatus status : {CORBA::COMPLETED_NO, CORBA::COMPLETED_YES}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const korvo::wideCharForm f = form(c.minor, status);
      MemBufferedStream s;
      s.wideForm(f);
      const auto check = [&](const auto& op) {
        try {
          op();
          ADD_FAILURE() << "accepted";
        } catch (const CORBA::DATA_CONVERSION& e) {
          EXPECT_TRUE(c.conversion);
          EXPECT_EQ(e.completed(), status);
        } catch (const CORBA::MARSHAL& e) {
          EXPECT_FALSE(c.conversion);
          EXPECT_EQ(e.completed(), status);
        }
      };
      if (c.wchar) {
        // Sizing refuses the same values as writing, with the same exception and status.
        check([&] { korvo::wcharAlignedSize(f, c.value[0], 0); });
        check([&] { c.value[0] >>= s; });
      } else {
        check([&] { korvo::wstringAlignedSize(f, c.value.c_str(), 0); });
        check([&] { korvo::cdr_put_wstring(c.value.c_str(), s); });
      }
      // The refusal must come before the first octet goes out. For "a" followed by 0xdc00 the
      // first character is good, yet neither it nor the count may be left in the stream.
      EXPECT_EQ(s.alreadyWritten(), 0u);
    }
  }
}

TEST(WideCdr, SizingFormIsPerThreadAndDefaultsToMemory) {
  EXPECT_EQ(korvo::wideSizingForm().giopMinor, 2);
  // The sizing form outlives the test, so it is kept here and put back below; otherwise later
  // sizes on this thread would follow GIOP 1.0.
  const korvo::wideCharForm before = korvo::wideSizingForm();
  korvo::setWideSizingForm(form(1));
  // Without a form argument the size follows the one set last: "ab" in 1.1 is the count and three
  // units with the terminator, in 1.2 the count and two units.
  EXPECT_EQ(korvo::wstringAlignedSize(L"ab", 0), 4u + 6u);
  korvo::setWideSizingForm(form(0));
  EXPECT_THROW(korvo::wcharAlignedSize(L'a', 0), CORBA::MARSHAL);
  korvo::setWideSizingForm(before);
  EXPECT_EQ(korvo::wstringAlignedSize(L"ab", 0), 4u + 4u);
}

TEST(WString, AllocDupFreeAndHolders) {
  CORBA::WChar* p = CORBA::wstring_dup(L"\u4e2d\U0001F600");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::wcscmp(p, L"\u4e2d\U0001F600"), 0);
  EXPECT_EQ(CORBA::wstring_dup(nullptr), nullptr);
  CORBA::WString_var v(p);  // adopts
  EXPECT_EQ(v[1], L'\U0001F600');
  EXPECT_EQ(v[2], L'\0');
  // The terminator at index 2 can still be read; one past it is refused.
  EXPECT_THROW(v[3], CORBA::BAD_PARAM);
  // The const pointer selects the assignment that copies. The copy has to be made before the old
  // string is freed, because the source lies inside it.
  v = static_cast<const CORBA::WChar*>(v.in() + 1);  // a pointer into its own string
  EXPECT_EQ(std::wstring(v.in()), L"\U0001F600");
  CORBA::WString_member m;
  m = v;
  CORBA::WString_var back(m);
  EXPECT_EQ(std::wstring(back.in()), L"\U0001F600");
  CORBA::WChar* slot = CORBA::wstring_dup(L"old");
  {
    CORBA::WString_var holder(slot);
    CORBA::WString_out out(holder);  // frees the old value
    EXPECT_EQ(holder.in(), nullptr);
    // The new string goes through out into holder, which owns it from here on and frees it.
    out = CORBA::wstring_dup(L"new");
    EXPECT_EQ(std::wstring(holder.in()), L"new");
  }
  // Members marshal as wide strings, null as the empty one.
  MemBufferedStream s;
  CORBA::WString_member none;
  none >>= s;
  // No form is set on this stream, and the empty string is a bare zero count as in GIOP 1.2; 1.1
  // would add a terminator and count it.
  EXPECT_EQ(korvotest::held(s), korvotest::ulongIn(0, korvo::hostByteOrder));
  EXPECT_EQ(none.NP_alignedSize(0), 4u);
  CORBA::WString_member read;
  read <<= s;
  EXPECT_EQ(std::wstring(read.in()), L"");
}

}  // namespace
