/*
 * Turns the hex text of a CORBA object reference into a Reference and back, and renders a
 * Reference as text lines, JSON or a corbaloc URL. Decoding works from the outside in: decodeIOR
 * makes octets of the digits, reads the outer encapsulation with a cdrReader, and a further
 * cdrReader is opened for the data of an IIOP or multiple components profile and of a code sets
 * component, since each encapsulation has its own byte order and alignment. Encoding nests
 * cdrWriters in the same way. Malformed input leaves as decodeError, except inside a code sets
 * component, where the failure is only recorded.
 */
#include "ior/ior_decoder.h"

#include <cstdio>
#include <sstream>

namespace korvo_ior {

namespace {

// A CDR reader over one encapsulation: alignment counts from its first
// octet, the first octet is the byte order, every read is checked against
// the end.
class cdrReader {
 public:
  // Keeps a reference to data, not a copy, so the octets must outlive the reader. The byte order
  // is read here because ushort() and ulong() depend on it; a nonzero octet means little-endian,
  // and empty data fails at once.
  cdrReader(const Octets& data, const char* what) : pd_data(data), pd_what(what) {
    pd_little = octet() != 0;
  }

  bool littleEndian() const { return pd_little; }
  // Needs pd_pos to be within the data, or the unsigned difference wraps. count() calls it right
  // after ulong(), whose need() has proved just that.
  std::size_t left() const { return pd_data.size() - pd_pos; }

  std::uint8_t octet() {
    need(1);
    return pd_data[pd_pos++];
  }
  // The octets 0x39 0x05 read as 0x0539 (1337) when little-endian and as 0x3905 when big-endian.
  // Padding is skipped before the check, so that need() covers the octets really read.
  std::uint16_t ushort() {
    align(2);
    need(2);
    const std::uint8_t a = pd_data[pd_pos], b = pd_data[pd_pos + 1];
    pd_pos += 2;
    return pd_little ? static_cast<std::uint16_t>(a | (b << 8)) : static_cast<std::uint16_t>((a << 8) | b);
  }
  std::uint32_t ulong() {
    align(4);
    need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t o = pd_data[pd_pos + static_cast<std::size_t>(i)];
      // Octet i lands at bit 8*i when little-endian and at bit 8*(3-i) when big-endian, whatever
      // the byte order of the host.
      v |= pd_little ? (o << (8 * i)) : (o << (8 * (3 - i)));
    }
    pd_pos += 4;
    return v;
  }
  Octets octets() {
    const std::uint32_t n = ulong();
    // Checked before the copy, so a length larger than the data throws instead of forming
    // iterators past the end.
    need(n);
    Octets out(pd_data.begin() + static_cast<long>(pd_pos), pd_data.begin() + static_cast<long>(pd_pos + n));
    pd_pos += n;
    return out;
  }
  // A string: its length counts a NUL, which must end it.
  std::string string(const char* field) {
    const std::uint32_t n = ulong();
    // A length of 0 has not even the NUL and is accepted as an empty string; the usual empty
    // string has length 1. Returning here also keeps n - 1 below from wrapping.
    if (n == 0) return "";
    need(n);
    if (pd_data[pd_pos + n - 1] != 0) fail(std::string(field) + " is not NUL-terminated");
    std::string s(reinterpret_cast<const char*>(&pd_data[pd_pos]), n - 1);
    pd_pos += n;
    return s;
  }
  // A count of elements of at least minSize octets each, checked against
  // what is left before anything is made for them.
  std::uint32_t count(std::size_t minSize, const char* field) {
    const std::uint32_t n = ulong();
    // Multiplied in 64 bits: a count of 0x20000001 with minSize 8 would wrap to 8 in 32 bits and
    // pass.
    if (static_cast<std::uint64_t>(n) * minSize > left()) fail(std::string(field) + " count " + std::to_string(n) +
                                                                " exceeds the data");
    return n;
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw decodeError(std::string(pd_what) + ": " + why + " (at octet " + std::to_string(pd_pos) + ")");
  }

 private:
  // Rounds up to the next multiple of n: with n = 4, position 5 becomes 8 and 8 stays 8. The
  // result may lie past the end, so a need() has to follow before anything is read.
  void align(std::size_t n) { pd_pos = (pd_pos + n - 1) / n * n; }
  void need(std::size_t n) const {
    // The position is tested first, since after align() it can exceed the size and the subtraction
    // would wrap. Comparing n with the rest, rather than pd_pos + n with the size, avoids an
    // overflowing sum.
    if (pd_pos > pd_data.size() || n > pd_data.size() - pd_pos) fail("ends early");
  }

  const Octets& pd_data;
  const char* pd_what;
  std::size_t pd_pos = 0;
  bool pd_little = false;
};

// A little-endian CDR writer of one encapsulation.
class cdrWriter {
 public:
  // The first octet, 1, announces little-endian; it also counts for alignment, so a ulong written
  // next follows three octets of padding and starts at offset 4.
  cdrWriter() { pd_data.push_back(1); }
  void octet(std::uint8_t v) { pd_data.push_back(v); }
  void ushort(std::uint16_t v) {
    align(2);
    pd_data.push_back(static_cast<std::uint8_t>(v));
    pd_data.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void ulong(std::uint32_t v) {
    align(4);
    for (int i = 0; i < 4; ++i) pd_data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void octets(const Octets& o) {
    ulong(static_cast<std::uint32_t>(o.size()));
    pd_data.insert(pd_data.end(), o.begin(), o.end());
  }
  void string(const std::string& s) {
    // The length includes the NUL, as cdrReader::string() expects; an empty string is written as
    // length 1 and one zero octet.
    ulong(static_cast<std::uint32_t>(s.size() + 1));
    pd_data.insert(pd_data.end(), s.begin(), s.end());
    pd_data.push_back(0);
  }
  const Octets& data() const { return pd_data; }

 private:
  // Pads with zeros up to a multiple of n, measured from the start of this encapsulation. A nested
  // encapsulation therefore needs a writer of its own.
  void align(std::size_t n) {
    while (pd_data.size() % n) pd_data.push_back(0);
  }
  Octets pd_data;
};

// Returns 0 to 15, or -1 for a character that is no hex digit; callers must test for -1 before
// they shift the value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

CodeSets readCodeSets(cdrReader& r) {
  CodeSets out;
  out.native = r.ulong();
  // Each conversion code set is one ulong, hence the minimum of 4 octets.
  const std::uint32_t n = r.count(4, "conversion code set");
  for (std::uint32_t i = 0; i < n; ++i) out.conversion.push_back(r.ulong());
  return out;
}

// A TAG_CODE_SETS component that does not decode is shown by its octets only.
void decodeCodeSets(Component& c) {
  try {
    // Made inside the try because the constructor already throws on empty data. The char half
    // comes first and the wchar half follows in the same encapsulation, so both use one reader.
    cdrReader r(c.data, "code sets component");
    c.forChar = readCodeSets(r);
    c.forWchar = readCodeSets(r);
    c.codeSetsDecoded = true;
  } catch (const decodeError&) {
    // forChar may have been filled before the second half failed, so users of a Component must
    // look at codeSetsDecoded before either half.
    c.codeSetsDecoded = false;
  }
}

std::vector<Component> readComponents(cdrReader& r) {
  std::vector<Component> out;
  // The smallest component is a tag and the length of empty data, 4 + 4 octets.
  const std::uint32_t n = r.count(8, "component");
  for (std::uint32_t i = 0; i < n; ++i) {
    Component c;
    c.tag = r.ulong();
    c.data = r.octets();
    if (c.tag == 1) decodeCodeSets(c);
    out.push_back(std::move(c));
  }
  return out;
}

// Fills in the fields of p from p.data. Profiles with other tags are left with decoded false and
// are shown by their octets; a malformed profile of a known tag throws and so ends the decoding of
// the whole reference.
void decodeProfile(Profile& p) {
  if (p.tag == 0) {
    cdrReader r(p.data, "IIOP profile");
    p.major = r.octet();
    p.minor = r.octet();
    if (p.major != 1) r.fail("IIOP version " + std::to_string(p.major) + "." + std::to_string(p.minor));
    p.host = r.string("host");
    p.port = r.ushort();
    p.key = r.octets();
    // A 1.0 profile ends with the key; components follow it from 1.1 on. Octets left over after
    // the last field are ignored.
    if (p.minor >= 1) p.components = readComponents(r);
    p.decoded = true;
  } else if (p.tag == 1) {
    cdrReader r(p.data, "multiple components profile");
    p.components = readComponents(r);
    p.decoded = true;
  }
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string versionOf(const Profile& p) { return std::to_string(p.major) + "." + std::to_string(p.minor); }

}  // namespace

Reference decodeIOR(const std::string& text) {
  // Also refuses text shorter than four characters, which makes the subtraction below it sound.
  if (text.compare(0, 4, "IOR:") != 0) throw decodeError("not a stringified reference: it must begin with IOR:");
  const std::size_t digits = text.size() - 4;
  if (digits == 0) throw decodeError("IOR: holds no octets");
  if (digits % 2) throw decodeError("IOR: has an odd number of hex digits");
  Octets octets(digits / 2);
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const int hi = hexValue(text[4 + 2 * i]);
    const int lo = hexValue(text[5 + 2 * i]);
    // The position counts from the start of the text, prefix included: in "IOR:0g" the bad
    // character is number 5. The high digit is reported when both are bad.
    if (hi < 0 || lo < 0) throw decodeError("IOR: character " + std::to_string(4 + 2 * i + (hi < 0 ? 0 : 1)) +
                                            " is not a hex digit");
    octets[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  cdrReader r(octets, "reference");
  Reference ref;
  ref.littleEndian = r.littleEndian();
  ref.typeId = r.string("type id");
  // A profile takes at least 8 octets, its tag and the length of its data. A count of 0 is
  // accepted and leaves profiles empty.
  const std::uint32_t n = r.count(8, "profile");
  for (std::uint32_t i = 0; i < n; ++i) {
    Profile p;
    p.tag = r.ulong();
    p.data = r.octets();
    // Tested here for every tag, so that profiles with unknown tags, which no reader opens, are
    // covered and the message can name the index.
    if (p.data.empty()) throw decodeError("profile " + std::to_string(i) + " is empty");
    decodeProfile(p);
    ref.profiles.push_back(std::move(p));
  }
  return ref;
}

std::string encodeIOR(const std::string& typeId, const std::vector<Address>& addresses, const Octets& key) {
  cdrWriter ior;
  ior.string(typeId);
  ior.ulong(static_cast<std::uint32_t>(addresses.size()));
  for (const Address& a : addresses) {
    // Offsets in a profile count from its own byte order octet. For host "host" the order and
    // version take 0 to 2, the length 5 is at 4, the text and NUL at 8 to 12, the port at 14 and
    // the key length at 16.
    cdrWriter body;
    body.octet(1);
    body.octet(0);
    body.string(a.host);
    body.ushort(a.port);
    body.octets(key);
    // Tag 0 is an IIOP profile; the finished body goes in as counted octets, so its inner
    // alignment is independent of where it lands.
    ior.ulong(0);
    ior.octets(body.data());
  }
  return "IOR:" + hexOf(ior.data());
}

std::string encodeIOR(const std::string& typeId, const std::string& host, std::uint16_t port, const Octets& key) {
  return encodeIOR(typeId, std::vector<Address>{{host, port}}, key);
}

int firstUsedProfile(const Reference& ref) {
  for (std::size_t i = 0; i < ref.profiles.size(); ++i)
    if (ref.profiles[i].tag == 0 && ref.profiles[i].decoded) return static_cast<int>(i);
  return -1;
}

// Profiles that are not IIOP are left out without a message. Two profiles give, for example,
// corbaloc:iiop:1.0@a:1,iiop:1.2@b:2/Key.
std::string corbalocOf(const Reference& ref) {
  std::string addresses;
  const Octets* key = nullptr;
  for (const Profile& p : ref.profiles) {
    if (p.tag != 0 || !p.decoded) continue;
    // The URL has room for one key after all its addresses. Comparing with the preceding profile
    // is enough, as equality carries along the chain.
    if (key && *key != p.key) throw decodeError("the IIOP profiles carry different object keys");
    key = &p.key;
    if (!addresses.empty()) addresses += ",";
    addresses += "iiop:" + versionOf(p) + "@" + p.host + ":" + std::to_string(p.port);
  }
  if (!key) throw decodeError("the reference has no IIOP profile");
  return "corbaloc:" + addresses + "/" + escapeURL(*key);
}

// Since '%' itself is escaped (%25), unescapeURL() gives back exactly these octets; '/' becomes
// %2F.
std::string escapeURL(const Octets& octets) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t c : octets) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       (c != 0 && std::string("-_.!~*'()").find(static_cast<char>(c)) != std::string::npos);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xf]);
    }
  }
  return out;
}

Octets unescapeURL(const std::string& text) {
  Octets out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(static_cast<std::uint8_t>(text[i]));
      continue;
    }
    // A '%' too close to the end of the text yields -1 here and is refused below like a wrong
    // digit.
    const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw decodeError("bad %-escape at character " + std::to_string(i) + " of the key");
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    // Skips the two digits; the loop's own step skips the '%'. So "a%2Fb" gives the three octets
    // 61 2f 62.
    i += 2;
  }
  return out;
}

const char* profileTagName(std::uint32_t tag) {
  switch (tag) {
    case 0:
      return "TAG_INTERNET_IOP";
    case 1:
      return "TAG_MULTIPLE_COMPONENTS";
  }
  return "unknown";
}

// Components have a numbering apart from that of profiles: tag 1 is TAG_CODE_SETS here but
// TAG_MULTIPLE_COMPONENTS there, so the two functions cannot be merged.
const char* componentTagName(std::uint32_t tag) {
  switch (tag) {
    case 0:
      return "TAG_ORB_TYPE";
    case 1:
      return "TAG_CODE_SETS";
    case 2:
      return "TAG_POLICIES";
    case 3:
      return "TAG_ALTERNATE_IIOP_ADDRESS";
  }
  return "unknown";
}

std::string hexOf(const Octets& octets) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * octets.size());
  for (std::uint8_t c : octets) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

// Empty octets count as not printable, so describe() leaves out the key text and describeJSON()
// writes null for it.
bool printable(const Octets& octets) {
  if (octets.empty()) return false;
  for (std::uint8_t c : octets)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

const char* codeSetName(std::uint32_t id) {
  switch (id) {
    case 0x00010001:
      return "ISO 8859-1";
    case 0x00010020:
      return "ISO 646";
    case 0x00010100:
      return "UCS-2 level 1";
    case 0x00010109:
      return "UTF-16";
    case 0x05010001:
      return "UTF-8";
    default:
      return "unknown";
  }
}

// Always ten characters, 65537 giving 0x00010001, which fits buf with its NUL.
std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string describeCodeSets(const CodeSets& c) {
  std::string out = std::string("native ") + codeSetName(c.native) + " (" + hex32(c.native) + "), conversion ";
  if (c.conversion.empty()) return out + "none";
  for (std::size_t i = 0; i < c.conversion.size(); ++i)
    out += (i ? ", " : "") + std::string(codeSetName(c.conversion[i])) + " (" + hex32(c.conversion[i]) + ")";
  return out;
}

// The names need no escaping, as codeSetName() returns only literals without quotes or
// backslashes.
std::string codeSetsJSON(const CodeSets& c) {
  std::string out = "{\"native\":" + std::to_string(c.native) + ",\"native_name\":\"" + codeSetName(c.native) +
                    "\",\"conversion\":[";
  for (std::size_t i = 0; i < c.conversion.size(); ++i) out += (i ? "," : "") + std::to_string(c.conversion[i]);
  return out + "]}";
}

std::string describe(const Reference& ref) {
  std::ostringstream out;
  out << "byte order: " << (ref.littleEndian ? "little-endian" : "big-endian") << "\n";
  out << "type id: " << (ref.typeId.empty() ? "(none)" : ref.typeId) << "\n";
  out << "profiles: " << ref.profiles.size() << "\n";
  for (std::size_t i = 0; i < ref.profiles.size(); ++i) {
    const Profile& p = ref.profiles[i];
    out << "profile " << i << ": " << profileTagName(p.tag) << " (tag " << p.tag << ", " << p.data.size()
        << " octets)\n";
    // Nothing but tag and data is filled in for such a profile, so its octets are shown and the
    // fields below are skipped.
    if (!p.decoded) {
      out << "  data: " << hexOf(p.data) << "\n";
      continue;
    }
    if (p.tag == 0) {
      out << "  IIOP version: " << versionOf(p) << "\n";
      out << "  host: " << p.host << "\n";
      out << "  port: " << p.port << "\n";
      out << "  key (" << p.key.size() << " octets): " << hexOf(p.key) << "\n";
      if (printable(p.key)) out << "  key text: " << std::string(p.key.begin(), p.key.end()) << "\n";
    }
    for (const Component& c : p.components) {
      out << "  component: " << componentTagName(c.tag) << " (tag " << c.tag << ", " << c.data.size()
          << " octets): " << hexOf(c.data) << "\n";
      if (c.codeSetsDecoded) {
        out << "    char code sets: " << describeCodeSets(c.forChar) << "\n";
        out << "    wchar code sets: " << describeCodeSets(c.forWchar) << "\n";
      }
    }
  }
  const int first = firstUsedProfile(ref);
  if (first < 0) out << "used first: none (no IIOP profile)\n";
  if (first >= 0) {
    std::size_t iiop = 0;
    // Counts by the same test as firstUsedProfile(); with more than one, the line also mentions
    // the fallback to the others.
    for (const Profile& p : ref.profiles) iiop += p.tag == 0 && p.decoded ? 1 : 0;
    out << "used first: profile " << first << " (" << ref.profiles[first].host << ":" << ref.profiles[first].port
        << ")" << (iiop > 1 ? ", then the others in order when it cannot be reached" : "") << "\n";
  }
  return out.str();
}

std::string describeJSON(const Reference& ref) {
  std::ostringstream out;
  out << "{\"byte_order\":\"" << (ref.littleEndian ? "little-endian" : "big-endian")
      << "\",\"type_id\":" << jsonString(ref.typeId) << ",\"profiles\":[";
  for (std::size_t i = 0; i < ref.profiles.size(); ++i) {
    const Profile& p = ref.profiles[i];
    if (i) out << ",";
    out << "{\"tag\":" << p.tag << ",\"name\":\"" << profileTagName(p.tag) << "\"";
    if (!p.decoded) {
      // Closes the object itself, because the continue skips the closing brackets at the end of
      // the loop.
      out << ",\"data_hex\":\"" << hexOf(p.data) << "\"}";
      continue;
    }
    if (p.tag == 0) {
      out << ",\"version\":\"" << versionOf(p) << "\",\"host\":" << jsonString(p.host) << ",\"port\":" << p.port
          << ",\"key_hex\":\"" << hexOf(p.key) << "\",\"key_text\":";
      if (printable(p.key))
        out << jsonString(std::string(p.key.begin(), p.key.end()));
      else
        out << "null";
    }
    out << ",\"components\":[";
    for (std::size_t k = 0; k < p.components.size(); ++k) {
      const Component& c = p.components[k];
      if (k) out << ",";
      out << "{\"tag\":" << c.tag << ",\"name\":\"" << componentTagName(c.tag) << "\",\"data_hex\":\""
          << hexOf(c.data) << "\"";
      if (c.codeSetsDecoded)
        out << ",\"char_code_sets\":" << codeSetsJSON(c.forChar) << ",\"wchar_code_sets\":" << codeSetsJSON(c.forWchar);
      out << "}";
    }
    out << "]}";
  }
  out << "],\"used_first\":";
  const int first = firstUsedProfile(ref);
  if (first < 0)
    out << "null";
  else
    out << first;
  out << "}\n";
  return out.str();
}

}  // namespace korvo_ior
