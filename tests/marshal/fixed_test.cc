// CORBA::Fixed: text, digits and scale, the arithmetic and its 31-digit
// limit, rounding, conversions, and the packed-decimal CDR form with its
// refusals, in tables.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "korvoORB/fixed.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/string.h"
#include "support/marshal_bytes.h"

namespace {

using CORBA::Fixed;
using korvotest::Bytes;

// The String_var owns the string that to_string returns and frees it on leaving. The std::string
// result is built before that happens, so callers hold their own copy.
std::string text(const Fixed& f) {
  CORBA::String_var s = f.to_string();
  return s.in();
}

TEST(Fixed, TextDigitsAndScale) {
  // Leading zeros are not counted as digits, but the digit count does not drop below the scale:
  // 0.05 has digits 2 and scale 2. Trailing zeros after the point are kept, so 007.50 gives 7.50
  // with scale 2, and a zero loses its minus sign.
  const struct {
    const char* in;
    const char* out;
    CORBA::UShort digits, scale;
  } cases[] = {
      {"1.25", "1.25", 3, 2},       {"-1.25d", "-1.25", 3, 2},  {" +007.50D ", "7.50", 3, 2},
      {"0.05", "0.05", 2, 2},       {".5", "0.5", 1, 1},        {"0", "0", 1, 0},
      {"-0.00", "0.00", 2, 2},      {"12.", "12", 2, 0},        {"1234567890123456789012345678901", "1234567890123456789012345678901", 31, 0},
      // More than 31 digits: those after the point go first.
      {"1234567890123456789012345678901.99", "1234567890123456789012345678901", 31, 0},
      {"0.12345678901234567890123456789012", "0.1234567890123456789012345678901", 31, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Fixed f(c.in);
    EXPECT_EQ(text(f), c.out);
    EXPECT_EQ(f.fixed_digits(), c.digits);
    EXPECT_EQ(f.fixed_scale(), c.scale);
  }
  // The 32-digit integer is refused because no digits after the point can be dropped to make it
  // fit.
  for (const char* bad : {"", "-", "1.2.3", "1e5", "abc", "12345678901234567890123456789012", "1 2", "0x10"}) {
    SCOPED_TRACE(bad);
    // The braces matter: Fixed(bad) as a statement would declare a new default-constructed
    // variable named bad, and the text would not be parsed.
    EXPECT_THROW(Fixed{bad}, CORBA::DATA_CONVERSION);
  }
  EXPECT_THROW(Fixed(static_cast<const char*>(nullptr)), CORBA::DATA_CONVERSION);
}

TEST(Fixed, ArithmeticAndComparison) {
  // Results are compared as text because == ignores scale. A sum keeps the larger scale (-1.25 +
  // 1.25 is 0.00), a product adds the scales (1.5 * -2.25 has 1 + 2 = 3), and a quotient carries
  // no trailing zeros (100 / 0.01 is 10000).
  const struct {
    const char* a;
    char op;
    const char* b;
    const char* want;
  } cases[] = {
      {"1.25", '+', "2.5", "3.75"},         {"1.25", '-', "2.5", "-1.25"},      {"-1.25", '+', "1.25", "0.00"},
      {"1.5", '*', "-2.25", "-3.375"},      {"1", '/', "4", "0.25"},            {"10", '/', "4", "2.5"},
      {"1", '/', "3", "0.3333333333333333333333333333333"},
      {"2", '/', "3", "0.6666666666666666666666666666666"},  // truncated, not rounded
      {"100", '/', "0.01", "10000"},        {"-7", '/', "2", "-3.5"},
      // An exact result over 31 digits loses digits after the point.
      {"9999999999999999999999999999999", '+', "0.5", "9999999999999999999999999999999"},
      {"1234567890123456.789", '*', "1000000000000000", "1234567890123456789000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
    const Fixed a(c.a), b(c.b);
    Fixed r;
    switch (c.op) {
      case '+': r = a + b; break;
      case '-': r = a - b; break;
      case '*': r = a * b; break;
      default: r = a / b; break;
    }
    EXPECT_EQ(text(r), c.want);
  }
  // Both results are 10^31, which needs 32 digits before the point, so nothing can be dropped to
  // fit.
  EXPECT_THROW(Fixed("9999999999999999999999999999999") + Fixed(1), CORBA::DATA_CONVERSION);
  EXPECT_THROW(Fixed("10000000000000000") * Fixed("1000000000000000"), CORBA::DATA_CONVERSION);
  EXPECT_THROW(Fixed(1) / Fixed("0.00"), CORBA::DATA_CONVERSION);

  EXPECT_TRUE(Fixed("1.50") == Fixed("1.5"));
  EXPECT_TRUE(Fixed("-0.0") == Fixed(0));
  EXPECT_TRUE(Fixed("-2") < Fixed("-1.5"));
  EXPECT_TRUE(Fixed("0.001") > Fixed(0));
  EXPECT_TRUE(Fixed(3) >= Fixed("3.00"));
  EXPECT_TRUE(Fixed(2) != Fixed("2.01"));
  EXPECT_TRUE(!Fixed("0.000"));
  // The steps build on each other: n++ yields 1.5 and leaves 2.5, --n returns to 1.5, adding 0.25
  // gives 1.75, and doubling gives 3.50, still at scale 2.
  Fixed n("1.5");
  EXPECT_EQ(text(n++), "1.5");
  EXPECT_EQ(text(--n), "1.5");
  n += Fixed("0.25");
  n *= Fixed(2);
  EXPECT_EQ(text(n), "3.50");
  EXPECT_EQ(text(-n), "-3.50");
}

TEST(Fixed, RoundingTruncationAndConversions) {
  // A half rounds away from zero, for either sign, and a carry may add a digit: 9.95 becomes 10.0.
  // A scale larger than the value's own adds no zeros, so 1.5 at scale 3 stays 1.5.
  const struct {
    const char* v;
    CORBA::UShort scale;
    const char* rounded;
    const char* truncated;
  } cases[] = {{"1.25", 1, "1.3", "1.2"},   {"-1.25", 1, "-1.3", "-1.2"}, {"1.24", 1, "1.2", "1.2"},
               {"9.95", 1, "10.0", "9.9"}, {"0.5", 0, "1", "0"},         {"-0.4", 0, "0", "0"},
               {"1.5", 3, "1.5", "1.5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(text(Fixed(c.v).round(c.scale)), c.rounded);
    EXPECT_EQ(text(Fixed(c.v).truncate(c.scale)), c.truncated);
  }
  EXPECT_EQ(text(Fixed(std::numeric_limits<CORBA::LongLong>::min())), "-9223372036854775808");
  EXPECT_EQ(text(Fixed(std::numeric_limits<CORBA::ULongLong>::max())), "18446744073709551615");
  // The fraction is dropped before the range check, so this value still fits although it lies
  // below the minimum.
  EXPECT_EQ(static_cast<CORBA::LongLong>(Fixed("-9223372036854775808.9")), std::numeric_limits<CORBA::LongLong>::min());
  EXPECT_EQ(static_cast<CORBA::LongLong>(Fixed("12.99")), 12);
  EXPECT_THROW(static_cast<void>(static_cast<CORBA::LongLong>(Fixed("9223372036854775808"))), CORBA::DATA_CONVERSION);
  EXPECT_EQ(text(Fixed(0.25)), "0.25");
  // The double nearest 0.1 is not exactly 0.1, yet the short decimal form is expected, not the
  // full binary expansion.
  EXPECT_EQ(text(Fixed(0.1)), "0.1");
  EXPECT_EQ(text(Fixed(-1e30)), "-1000000000000000000000000000000");
  EXPECT_EQ(static_cast<CORBA::LongDouble>(Fixed("-2.5")), -2.5L);
  // 1e30 above fills all 31 digits; 1e31 needs one more.
  EXPECT_THROW(Fixed(1e31), CORBA::DATA_CONVERSION);
  EXPECT_THROW(Fixed(std::numeric_limits<double>::infinity()), CORBA::DATA_CONVERSION);
  std::ostringstream os;
  os << Fixed("-0.75");
  EXPECT_EQ(os.str(), "-0.75");
  // Extraction stops at the space, and a word that is no number sets the stream's fail state
  // instead of throwing.
  std::istringstream is("3.125 nonsense");
  Fixed a, b;
  is >> a;
  EXPECT_EQ(text(a), "3.125");
  is >> b;
  EXPECT_TRUE(is.fail());
}

// fixed<digits, scale> as packed decimal: the octets, and the value read
// back; digits after the scale are dropped, an integer part too long is
// refused.
TEST(Fixed, PackedDecimal) {
  // Each octet holds two digits, high nibble first, and the last low nibble is the sign, c or d.
  // An even digit count gets a leading zero nibble: -1.25 with 4 digits and scale 2 is 0, 0125, d,
  // giving 00 12 5d. The scale is not in the octets, so the reader must be given the same digits
  // and scale.
  const struct {
    const char* v;
    CORBA::UShort digits, scale;
    Bytes octets;
    const char* back;
  } cases[] = {
      {"1.25", 3, 2, {0x12, 0x5c}, "1.25"},
      {"-1.25", 4, 2, {0x00, 0x12, 0x5d}, "-1.25"},
      {"7", 1, 0, {0x7c}, "7"},
      {"-0", 1, 0, {0x0c}, "0"},
      {"1.999", 5, 2, {0x00, 0x19, 0x9c}, "1.99"},  // truncated to the scale
      {"123.4", 6, 3, {0x01, 0x23, 0x40, 0x0c}, "123.400"},
      {"9999999999999999999999999999999", 31, 0,
       {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9c},
       "9999999999999999999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    MemBufferedStream s;
    korvo::cdr_put_fixed(Fixed(c.v), c.digits, c.scale, s);
    EXPECT_EQ(korvotest::held(s), c.octets);
    EXPECT_EQ(text(korvo::cdr_get_fixed(c.digits, c.scale, s)), c.back);
  }
  MemBufferedStream s;
  // Four digits with scale 2 leave two before the point, and 123 needs three.
  EXPECT_THROW(korvo::cdr_put_fixed(Fixed("123.4"), 4, 2, s), CORBA::DATA_CONVERSION);
  // Three digits and a sign fill two octets. Two digits and a sign make three nibbles, so the
  // first nibble is padding and must be zero. Five digits need three octets, and the last row
  // supplies one.
  const struct {
    const char* what;
    CORBA::UShort digits;
    Bytes octets;
  } bad[] = {{"digit A", 3, {0x1a, 0x5c}},      {"sign 0xF", 3, {0x12, 0x5f}}, {"sign 0x9", 1, {0x79}},
             {"pad nibble 1", 2, {0x11, 0x2c}}, {"too few octets", 5, {0x12}}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    MemBufferedStream in;
    korvotest::load(in, b.octets, 1);
    EXPECT_THROW(korvo::cdr_get_fixed(b.digits, 0, in), CORBA::MARSHAL);
  }
}

}  // namespace
