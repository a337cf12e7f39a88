/*
 * Does decimal arithmetic digit by digit on strings, as on paper. The free helpers handle unsigned
 * magnitudes and return them without leading zeros, which compare() and isZero() depend on. add(),
 * multiply() and divide() settle scale and sign, call a helper and pass the raw result through
 * fit(), which enforces the digit limit and clears the sign of a zero. Results are built in a
 * local and copied to out only on success, so out may be one of the operands.
 */
#include "fixed_value.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace idl {

namespace {

// Magnitudes are decimal digit strings without leading zeros ("0" for zero).

std::string trimmed(std::string m) {
  const std::size_t first = m.find_first_not_of('0');
  return first == std::string::npos ? "0" : m.substr(first);
}

int compare(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger; at equal length the character order of
  // digits is their numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::string sum(const std::string& a, const std::string& b) {
  std::string r;
  int carry = 0;
  // A carry left after the last digits gets a round of its own: 95 + 7 pushes 2, 0, 1, reversed to
  // 102.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    r.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(r.begin(), r.end());
  return trimmed(r);
}

// a - b for a >= b.
std::string difference(const std::string& a, const std::string& b) {
  std::string r;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0;
    // d lies between -10 and 9, so adding 10 keeps the remainder non-negative: 2 - 7 = -5 gives
    // digit 5 and a borrow.
    r.push_back(static_cast<char>('0' + (d + 10) % 10));
  }
  std::reverse(r.begin(), r.end());
  return trimmed(r);
}

std::string product(const std::string& a, const std::string& b) {
  std::string acc(a.size() + b.size(), '\0');
  // Columns, most significant first; a[i] * b[j] belongs to v[i + j + 1], which leaves v[0] for
  // the last carry. 12 * 34 gives 0, 3, 10, 8 and after carrying 0408, trimmed to 408.
  std::vector<int> v(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) v[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (std::size_t k = v.size(); k-- > 1;) {
    v[k - 1] += v[k] / 10;
    v[k] %= 10;
  }
  for (std::size_t k = 0; k < v.size(); ++k) acc[k] = static_cast<char>('0' + v[k]);
  return trimmed(acc);
}

// floor(a / b) for b > 0, by long division.
std::string quotient(const std::string& a, const std::string& b) {
  std::string q, rest = "0";
  for (char c : a) {
    // rest is below b before each digit, so the loop below subtracts at most nine times and d
    // stays a digit. 100 / 8 yields 0, 1, 2, hence 12.
    rest = trimmed(rest + c);
    char d = '0';
    while (compare(rest, b) >= 0) {
      rest = difference(rest, b);
      ++d;
    }
    q.push_back(d);
  }
  return trimmed(q);
}

}  // namespace

bool FixedValue::parse(const std::string& text, FixedValue& out) {
  FixedValue v;
  std::string digits;
  bool point = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digits.push_back(c);
      if (point) ++v.pd_scale;
    } else {
      return false;
    }
  }
  if (digits.empty()) return false;
  v.pd_magnitude = trimmed(digits);
  // Zeros ending the fraction give the scale, unless they make the value
  // longer than 31 digits: then they are not significant.
  while (v.digits() > kMaxDigits && v.pd_scale > 0 && (v.isZero() || v.pd_magnitude.back() == '0')) {
    if (!v.isZero()) v.pd_magnitude.pop_back();
    --v.pd_scale;
  }
  if (v.digits() > kMaxDigits) return false;
  out = v;
  return true;
}

std::uint32_t FixedValue::integerDigits() const {
  if (isZero()) return 0;
  return pd_magnitude.size() > pd_scale ? static_cast<std::uint32_t>(pd_magnitude.size()) - pd_scale : 0;
}

std::uint32_t FixedValue::digits() const { return std::max<std::uint32_t>(1, integerDigits() + pd_scale); }

std::string FixedValue::text() const {
  std::string m = pd_magnitude;
  // Pads so that one digit precedes the point: 5 at scale 2 becomes 005, then 0.05.
  if (m.size() <= pd_scale) m.insert(0, pd_scale + 1 - m.size(), '0');
  if (pd_scale) m.insert(m.size() - pd_scale, ".");
  return (pd_negative && !isZero() ? "-" : "") + m;
}

FixedValue FixedValue::negated() const {
  FixedValue v = *this;
  v.pd_negative = !v.pd_negative && !isZero();
  return v;
}

bool FixedValue::fit() {
  const std::uint32_t n = integerDigits() + pd_scale;
  if (n > kMaxDigits) {
    const std::uint32_t drop = std::min(n - kMaxDigits, pd_scale);
    // Dropping the last digits truncates. 10^-31 squared has magnitude 1 and scale 62: 31 digits
    // must go, so it becomes 0 at scale 31.
    pd_magnitude = drop >= pd_magnitude.size() ? "0" : pd_magnitude.substr(0, pd_magnitude.size() - drop);
    pd_scale -= drop;
    if (integerDigits() > kMaxDigits) return false;
  }
  if (isZero()) pd_negative = false;
  return true;
}

FixedValue::Status FixedValue::add(const FixedValue& a, const FixedValue& b, bool subtract, FixedValue& out) {
  FixedValue r;
  r.pd_scale = std::max(a.pd_scale, b.pd_scale);
  const std::string x = trimmed(a.pd_magnitude + std::string(r.pd_scale - a.pd_scale, '0'));
  const std::string y = trimmed(b.pd_magnitude + std::string(r.pd_scale - b.pd_scale, '0'));
  // Subtraction is addition with b's sign flipped. Equal signs add the magnitudes; otherwise the
  // smaller is taken from the larger, whose sign wins.
  const bool yNegative = b.pd_negative != subtract;
  if (a.pd_negative == yNegative) {
    r.pd_magnitude = sum(x, y);
    r.pd_negative = a.pd_negative;
  } else if (compare(x, y) >= 0) {
    r.pd_magnitude = difference(x, y);
    r.pd_negative = a.pd_negative;
  } else {
    r.pd_magnitude = difference(y, x);
    r.pd_negative = yNegative;
  }
  if (!r.fit()) return Status::Overflow;
  out = r;
  return Status::Ok;
}

FixedValue::Status FixedValue::multiply(const FixedValue& a, const FixedValue& b, FixedValue& out) {
  FixedValue r;
  r.pd_magnitude = product(a.pd_magnitude, b.pd_magnitude);
  r.pd_scale = a.pd_scale + b.pd_scale;
  r.pd_negative = a.pd_negative != b.pd_negative;
  if (!r.fit()) return Status::Overflow;
  out = r;
  return Status::Ok;
}

FixedValue::Status FixedValue::divide(const FixedValue& a, const FixedValue& b, FixedValue& out) {
  if (b.isZero()) return Status::DivisionByZero;
  // a / b at scale 31: (ma * 10^(31 + sb - sa)) / mb, then cut to 31 digits.
  FixedValue r;
  r.pd_scale = kMaxDigits;
  // 10 / 4 gives 25 and 30 zeros, 32 digits in all, so fit() cuts one and the loop below strips
  // the rest to 2.5. The count of zeros is unsigned: a's scale must not exceed 31 plus b's.
  r.pd_magnitude = quotient(a.pd_magnitude + std::string(kMaxDigits + b.pd_scale - a.pd_scale, '0'), b.pd_magnitude);
  r.pd_negative = a.pd_negative != b.pd_negative;
  if (!r.fit()) return Status::Overflow;
  while (r.pd_scale > 0 && r.pd_magnitude.back() == '0' && !r.isZero()) {
    r.pd_magnitude.pop_back();
    --r.pd_scale;
  }
  if (r.isZero()) r.pd_scale = 0;
  out = r;
  return Status::Ok;
}

bool FixedValue::rescaled(std::uint32_t scale, FixedValue& out) const {
  FixedValue r = *this;
  if (scale >= pd_scale) {
    if (!isZero()) r.pd_magnitude += std::string(scale - pd_scale, '0');
  } else {
    const std::uint32_t drop = pd_scale - scale;
    // 1.50 at scale 1 splits into 15 and 0 and passes; 1.25 would lose the 5 and is refused.
    const std::string kept = pd_magnitude.size() > drop ? pd_magnitude.substr(0, pd_magnitude.size() - drop) : "0";
    const std::string gone = pd_magnitude.size() > drop ? pd_magnitude.substr(pd_magnitude.size() - drop) : pd_magnitude;
    if (gone.find_first_not_of('0') != std::string::npos) return false;
    r.pd_magnitude = trimmed(kept);
  }
  r.pd_scale = scale;
  out = r;
  return true;
}

}  // namespace idl
