// The rules of the code set negotiation on their own: a client's choice for
// each kind of server component, the compatibility of code sets, the sets a
// server can use, and the decoding of the TAG_CODE_SETS component and of the
// CodeSets context in both byte orders, truncated or claiming more than
// they hold.
#include "giop/code_set_negotiation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "korvoORB/cdr.h"

namespace {

using CONV_FRAME::CodeSetId;
using korvo::codeSetChoice;

constexpr CodeSetId kISO = CONV_FRAME::ISO8859_1;
constexpr CodeSetId kUTF8 = CONV_FRAME::UTF8;
constexpr CodeSetId kUTF16 = CONV_FRAME::UTF16;
constexpr CodeSetId kUCS2 = CONV_FRAME::UCS2_LEVEL1;
constexpr CodeSetId kUCS4 = CONV_FRAME::UCS4_LEVEL1;
// Sets outside the Universal Character Set: an EBCDIC page, ISO 8859-5.
constexpr CodeSetId kEbcdic = 0x10020025;
constexpr CodeSetId kCyrillic = 0x00010005;

// One half of a server's component, for char or for wide char data. A native of 0 with no
// conversions stands for a kind the server names no set for.
korvo::codeSetSupport support(CodeSetId native, std::vector<CodeSetId> conversion = {}) {
  korvo::codeSetSupport s;
  s.native = native;
  s.conversion = std::move(conversion);
  return s;
}

TEST(CodeSetNegotiation, TheClientChoosesByTheStandardRules) {
  // For an incompatible outcome, charSet and wcharSet are still checked: the kind that failed
  // holds the server's native set and the other kind its normal choice, so an EBCDIC char server
  // with UTF-16 gives {kEbcdic, kUTF16}.
  struct Case {
    const char* what;
    korvo::codeSetSupport forChar, forWchar;
    codeSetChoice::outcome_t outcome;
    CodeSetId charSet, wcharSet;
  };
  // A set this runtime uses itself wins wherever the server lists it: native EBCDIC with
  // conversions {UTF-8, ISO 8859-1} gives ISO 8859-1, although UTF-8 comes first. Only when
  // neither list has it does compatibility of the natives decide, which gives UTF-8 for char and
  // UTF-16 for wide char data.
  const Case cases[] = {
      {"the same native sets", support(kISO), support(kUTF16), codeSetChoice::chosen, kISO, kUTF16},
      {"the server converts ours", support(kEbcdic, {kUTF8, kISO}), support(kUCS4, {kUTF16}), codeSetChoice::chosen,
       kISO, kUTF16},
      {"compatible natives: the fallbacks", support(kUTF8), support(kUCS2), codeSetChoice::chosen, kUTF8, kUTF16},
      {"a UCS-4 server converting nothing", support(kISO), support(kUCS4), codeSetChoice::chosen, kISO, kUTF16},
      {"no char set named: ISO 8859-1", support(0), support(kUTF16), codeSetChoice::chosen, kISO, kUTF16},
      {"no wide char set named: none", support(kISO), support(0), codeSetChoice::chosen, kISO, 0},
      {"a char set without ours", support(kEbcdic, {kUTF8}), support(kUTF16), codeSetChoice::incompatible, kEbcdic,
       kUTF16},
      {"another Latin page", support(kCyrillic), support(kUTF16), codeSetChoice::incompatible, kCyrillic, kUTF16},
      {"a wide char set outside Unicode", support(kISO), support(kEbcdic), codeSetChoice::incompatible, kISO,
       kEbcdic},
      // Conversions alone give nothing in common: this runtime converts none.
      {"a native 0 with conversions", support(0, {kUTF8}), support(kUTF16), codeSetChoice::incompatible, 0, kUTF16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    korvo::codeSetComponentInfo info;
    info.forChar = k.forChar;
    info.forWchar = k.forWchar;
    const codeSetChoice c = korvo::chooseTransmissionCodeSets(info);
    EXPECT_EQ(c.outcome, k.outcome);
    EXPECT_EQ(c.sets.charSet, k.charSet);
    EXPECT_EQ(c.sets.wcharSet, k.wcharSet);
    // The sets count as negotiated only when a choice was made; those reported with an
    // incompatible outcome must not pass for an agreement.
    EXPECT_EQ(c.sets.negotiated, k.outcome == codeSetChoice::chosen);
    // What a client of this runtime chooses, its server takes.
    if (c.outcome == codeSetChoice::chosen) {
      EXPECT_TRUE(korvo::usableTransmissionCodeSets(c.sets));
    }
  }
}

TEST(CodeSetNegotiation, CompatibilityAndWhatAServerCanUse) {
  EXPECT_TRUE(korvo::compatibleCodeSets(kISO, kISO));
  // Equal ids are compatible even outside Unicode; different ids need a common repertoire, so the
  // two ISO 8859 pages below fail although both contain ASCII.
  EXPECT_TRUE(korvo::compatibleCodeSets(kEbcdic, kEbcdic));
  EXPECT_TRUE(korvo::compatibleCodeSets(kISO, kUTF8));
  EXPECT_TRUE(korvo::compatibleCodeSets(kUCS4, kISO));
  EXPECT_TRUE(korvo::compatibleCodeSets(kUTF16, kUCS2));
  EXPECT_FALSE(korvo::compatibleCodeSets(kISO, kCyrillic));
  EXPECT_FALSE(korvo::compatibleCodeSets(kUTF8, kEbcdic));

  struct Case {
    CodeSetId charSet, wcharSet;
    bool usable;
  };
  // A char set has to be octet-based, which admits EBCDIC but refuses UCS-2, UTF-16 and UCS-4. The
  // wide side takes UTF-16 alone, or 0 for no wide set; a char set of 0 is refused.
  const Case cases[] = {
      {kISO, kUTF16, true},   {kUTF8, kUTF16, true},   {kEbcdic, kUTF16, true}, {kISO, 0, true},
      {kUCS2, kUTF16, false}, {kUTF16, kUTF16, false}, {kUCS4, kUTF16, false},  {0, kUTF16, false},
      {kISO, kUCS2, false},   {kISO, kUCS4, false},    {kISO, kUTF8, false},
  };
  for (const Case& k : cases) {
    korvo::transmissionCodeSets s;
    s.charSet = k.charSet;
    s.wcharSet = k.wcharSet;
    EXPECT_EQ(korvo::usableTransmissionCodeSets(s), k.usable) << std::hex << k.charSet << " " << k.wcharSet;
  }
}

using Octets = std::vector<CORBA::Octet>;

// Appends v as four octets without alignment padding, so callers must already be at a multiple of
// four. For v = 12, big-endian gives 0 0 0 12 and little-endian 12 0 0 0.
void put(Octets& o, std::uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<CORBA::Octet>(little ? v >> (8 * i) : v >> (8 * (3 - i))));
}

// A CodeSetComponentInfo in the given order.
Octets component(bool little, CodeSetId c, std::vector<CodeSetId> cconv, CodeSetId w, std::vector<CodeSetId> wconv) {
  // The byte order flag and three octets of padding bring the first id to offset 4. Everything
  // after it is four octets wide, so no further padding arises.
  Octets o = {CORBA::Octet(little ? 1 : 0), 0, 0, 0};
  put(o, c, little);
  put(o, static_cast<std::uint32_t>(cconv.size()), little);
  for (CodeSetId id : cconv) put(o, id, little);
  put(o, w, little);
  put(o, static_cast<std::uint32_t>(wconv.size()), little);
  for (CodeSetId id : wconv) put(o, id, little);
  return o;
}

TEST(CodeSetNegotiation, TheComponentDecodesInBothOrdersAndNothingBeyondItsOctets) {
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    // 32 octets in all: 4 for the flag and padding, 16 for the char half with its two conversions,
    // 12 for the wide half with one.
    const Octets o = component(little, kEbcdic, {kUTF8, kISO}, kUCS4, {kUTF16});
    korvo::codeSetComponentInfo info;
    ASSERT_TRUE(korvo::decodeCodeSetComponent(o.data(), o.size(), info));
    EXPECT_EQ(info.forChar.native, kEbcdic);
    EXPECT_EQ(info.forChar.conversion, (std::vector<CodeSetId>{kUTF8, kISO}));
    EXPECT_EQ(info.forWchar.native, kUCS4);
    EXPECT_EQ(info.forWchar.conversion, std::vector<CodeSetId>{kUTF16});
    // Every truncation is refused.
    for (std::size_t n = 0; n < o.size(); ++n) {
      // A cut at 28 still holds the wide conversion count of 1 but not the id it promises, so a
      // count has to be checked against what is left.
      korvo::codeSetComponentInfo cut;
      EXPECT_FALSE(korvo::decodeCodeSetComponent(o.data(), n, cut)) << n;
    }
  }
  // A conversion count far beyond the octets is refused without allocating.
  Octets huge = component(true, kISO, {}, kUTF16, {});
  // Octets 8 to 11 are the char conversion count, after the flag and the native set. All ones
  // reads as 0xffffffff in either order, while only 8 octets follow it.
  huge[8] = huge[9] = huge[10] = huge[11] = 0xff;
  korvo::codeSetComponentInfo info;
  EXPECT_FALSE(korvo::decodeCodeSetComponent(huge.data(), huge.size(), info));
  // The bound leaves room for a small reservation but catches one sized from the claimed count.
  EXPECT_LE(info.forChar.conversion.capacity(), 16u);
}

TEST(CodeSetNegotiation, TheContextDecodesAndIsWrittenInHostOrder) {
  for (const bool little : {true, false}) {
    // The padding is deliberately not zero: a decoder has to skip these octets without looking at
    // their values.
    Octets o = {CORBA::Octet(little ? 1 : 0), 'x', 'y', 'z'};
    put(o, kUTF8, little);
    put(o, kUTF16, little);
    o.push_back(7);  // octets after the CodeSetContext are ignored
    korvo::transmissionCodeSets s;
    ASSERT_TRUE(korvo::decodeCodeSetContext(o.data(), o.size(), s));
    EXPECT_EQ(s.charSet, kUTF8);
    EXPECT_EQ(s.wcharSet, kUTF16);
    EXPECT_TRUE(s.negotiated);
    // The context needs 12 octets, flag and padding plus two ids, so 11 cuts the last octet of the
    // wide set.
    EXPECT_FALSE(korvo::decodeCodeSetContext(o.data(), 11, s));
  }
  korvo::transmissionCodeSets s;
  s.charSet = kUTF8;
  s.wcharSet = kUTF16;
  CORBA::Octet out[korvo::codeSetContextSize];
  korvo::codeSetContextOctets(s, out);
  Octets expected;
  const bool little = korvo::myByteOrder != 0;
  // The entry starts with the context id, 1 for CodeSets, and the length of its data, 12. With
  // that data it makes 20 octets, and comparing the whole array also pins codeSetContextSize to
  // this.
  put(expected, 1, little);
  put(expected, 12, little);
  expected.insert(expected.end(), {korvo::myByteOrder, 0, 0, 0});
  put(expected, kUTF8, little);
  put(expected, kUTF16, little);
  EXPECT_EQ(Octets(out, out + sizeof out), expected);
}

TEST(CodeSetNegotiation, SetsAreNamedInMessages) {
  EXPECT_EQ(korvo::codeSetText(kISO), "ISO 8859-1 (0x00010001)");
  EXPECT_EQ(korvo::codeSetText(kUTF8), "UTF-8 (0x05010001)");
  // A set without a known name is shown by its number alone, so a message still identifies it.
  EXPECT_EQ(korvo::codeSetText(kEbcdic), "0x10020025");
}

}  // namespace
