// The decoder and encoder of korvo_ior: stringified references taken apart
// into plain values, and built from a host, a port, a key and a type id.
// Reads CDR of either byte order by itself, so that it shows what a
// reference holds even where the runtime would not use it (IIOP versions
// above 1.0, components, unknown profiles). Plain values; no shared state.
#ifndef KORVO_TOOLS_IOR_IOR_DECODER_H
#define KORVO_TOOLS_IOR_IOR_DECODER_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvo_ior {

// Malformed input; what() says what and where.
class decodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Octets = std::vector<std::uint8_t>;

// One of the two halves of a TAG_CODE_SETS component: the native code set
// and the conversion code sets, as OSF registry values.
struct CodeSets {
  std::uint32_t native = 0;
  std::vector<std::uint32_t> conversion;
};

struct Component {
  std::uint32_t tag = 0;
  Octets data;
  // TAG_CODE_SETS whose data decodes: for char and for wide char data.
  bool codeSetsDecoded = false;
  CodeSets forChar, forWchar;
};

struct Profile {
  std::uint32_t tag = 0;
  Octets data;          // the profile's octets as they travel
  bool decoded = false;  // IIOP or multiple components read from data
  // TAG_INTERNET_IOP:
  int major = 0;
  int minor = 0;
  std::string host;
  std::uint16_t port = 0;
  Octets key;
  // IIOP 1.1 and later, and TAG_MULTIPLE_COMPONENTS:
  std::vector<Component> components;
};

struct Reference {
  bool littleEndian = false;
  std::string typeId;
  std::vector<Profile> profiles;
};

// Parses "IOR:" and hex digits (either case).
Reference decodeIOR(const std::string& text);

struct Address {
  std::string host;
  std::uint16_t port = 0;
};

// "IOR:..." of an IIOP 1.0 reference, written little-endian, with one
// profile per address, in order, each with the key.
std::string encodeIOR(const std::string& typeId, const std::vector<Address>& addresses, const Octets& key);
std::string encodeIOR(const std::string& typeId, const std::string& host, std::uint16_t port, const Octets& key);

// The index of the profile a call on the reference uses first (the first
// IIOP profile that decodes, as the runtime resolves a reference), or -1
// when it has none.
int firstUsedProfile(const Reference& ref);

// "corbaloc:iiop:1.x@host:port,.../key" of the reference's IIOP profiles,
// the key %-escaped. decodeError when it has none or their keys differ.
std::string corbalocOf(const Reference& ref);

// A key or name part with every octet %-escaped except letters, digits and
// "-_.!~*'()".
std::string escapeURL(const Octets& octets);
// The octets of %-escaped text; decodeError for a bad escape.
Octets unescapeURL(const std::string& text);

// Names of tags, "unknown" for others.
const char* profileTagName(std::uint32_t tag);
const char* componentTagName(std::uint32_t tag);

// Lower-case hex digits of the octets; printable is true when every octet
// is a printable ASCII character.
std::string hexOf(const Octets& octets);
bool printable(const Octets& octets);

// The reference as text lines, or as one JSON object; both say which
// profile a call uses first.
std::string describe(const Reference& ref);
std::string describeJSON(const Reference& ref);

}  // namespace korvo_ior

#endif  // KORVO_TOOLS_IOR_IOR_DECODER_H
