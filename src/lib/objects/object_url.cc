#include "objects/object_url.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/iop.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

// what: the part of the URL that is wrong; parseObjectURL adds the URL.
[[noreturn]] void refuse(const char* what) { throw CORBA::BAD_PARAM(korvoORB::minorBadURL, CORBA::COMPLETED_NO, what); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text begins with prefix, ignoring case; advances text past it.
bool takePrefix(const char*& text, const char* prefix) {
  // The prefix must be in lower case, since only text is folded. A text that ends early mismatches
  // at its NUL, so nothing past it is read.
  const char* p = text;
  for (; *prefix; ++prefix, ++p)
    if (lower(*p) != *prefix) return false;
  text = p;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters a URL may hold unescaped in its key and name parts.
bool plainURLChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating NUL, so a NUL octet has to be excluded explicitly.
  return std::strchr(";/:?@&=+$,-_.!~*'()", c) != nullptr && c != '\0';
}

// The octets of [begin, end) with %-escapes undone.
std::string unescape(const char* begin, const char* end) {
  std::string out;
  out.reserve(static_cast<std::size_t>(end - begin));
  for (const char* p = begin; p < end; ++p) {
    if (*p == '%') {
      if (end - p < 3) refuse("a '%' escape needs two hex digits");
      const int hi = hexValue(p[1]);
      const int lo = hexValue(p[2]);
      if (hi < 0 || lo < 0) refuse("a '%' escape needs two hex digits");
      out.push_back(static_cast<char>((hi << 4) | lo));
      p += 2;
    } else if (plainURLChar(*p)) {
      out.push_back(*p);
    } else {
      refuse("the key or name holds a character that must be written as a '%' escape");
    }
  }
  return out;
}

// A decimal number of at most digits digits, all of [begin, end).
unsigned long decimal(const char* begin, const char* end, int digits, const char* what) {
  if (begin == end || end - begin > digits) refuse(what);
  unsigned long v = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') refuse(what);
    v = v * 10 + static_cast<unsigned long>(*p - '0');
  }
  return v;
}

bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// One address of [begin, end), "rir:" or an iiop address; sets rir instead
// of adding an address for the former.
void parseAddress(const char* begin, const char* end, korvoObjectURL& url, bool& rir) {
  const std::string text(begin, end);
  const char* t = text.c_str();
  if (takePrefix(t, "rir:")) {
    if (*t) refuse("nothing may follow 'rir:' before the '/'");
    rir = true;
    return;
  }
  const char* p = begin;
  if (takePrefix(t, "iiop:")) {
    p = begin + (t - text.c_str());
  } else if (*p == ':') {
    ++p;
  } else {
    refuse("an address must begin with 'iiop:', ':' or be 'rir:'");
  }

  korvoObjectURL::Address a;
  if (const char* at = static_cast<const char*>(std::memchr(p, '@', static_cast<std::size_t>(end - p)))) {
    const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<std::size_t>(at - p)));
    if (!dot) refuse("the IIOP version before '@' must be MAJOR.MINOR");
    const unsigned long major = decimal(p, dot, 3, "the IIOP version before '@' must be MAJOR.MINOR");
    const unsigned long minor = decimal(dot + 1, at, 3, "the IIOP version before '@' must be MAJOR.MINOR");
    if (major != 1 || minor > 255) refuse("only IIOP versions 1.x are taken");
    a.major = 1;
    a.minor = static_cast<CORBA::Octet>(minor);
    p = at + 1;
  }
  if (p < end && *p == '[') refuse("IPv6 addresses are not supported");
  const char* hostEnd = p;
  while (hostEnd < end && *hostEnd != ':') ++hostEnd;
  if (hostEnd == p) refuse("an address has no host");
  for (const char* h = p; h < hostEnd; ++h)
    if (!hostChar(*h)) refuse("the host holds a character a host name cannot have");
  a.host.assign(p, hostEnd);
  if (hostEnd < end) {
    const unsigned long port = decimal(hostEnd + 1, end, 5, "the port must be a number from 1 to 65535");
    if (port < 1 || port > 65535) refuse("the port must be a number from 1 to 65535");
    a.port = static_cast<CORBA::UShort>(port);
  }
  url.addresses.push_back(std::move(a));
}

}  // namespace

namespace korvo {

bool isObjectURL(const char* text) {
  if (!text) return false;
  const char* t = text;
  if (takePrefix(t, "corbaloc:")) return true;
  t = text;
  return takePrefix(t, "corbaname:");
}

static void parseURLParts(const char* text, korvoObjectURL& url);

void parseObjectURL(const char* text, korvoObjectURL& url) {
  if (!text) refuse("no URL");
  try {
    parseURLParts(text, url);
  } catch (const CORBA::BAD_PARAM& e) {
    throw CORBA::BAD_PARAM(e.minor(), e.completed(), std::string("malformed URL '") + text + "': " + e._info());
  }
}

static void parseURLParts(const char* text, korvoObjectURL& url) {
  url = korvoObjectURL();
  const char* p = text;
  if (takePrefix(p, "corbaloc:")) {
    url.scheme = korvoObjectURL::corbaloc;
  } else if (takePrefix(p, "corbaname:")) {
    url.scheme = korvoObjectURL::corbaname;
  } else {
    refuse("it begins with neither 'corbaloc:' nor 'corbaname:'");
  }
  const bool named = url.scheme == korvoObjectURL::corbaname;

  const char* end = p + std::strlen(p);
  const char* hash = named ? std::strchr(p, '#') : nullptr;
  const char* locEnd = hash ? hash : end;
  const char* slash = static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(locEnd - p)));
  if (!slash && !named) refuse("a corbaloc URL needs '/' and a key after its addresses");
  const char* listEnd = slash ? slash : locEnd;

  // The address list: comma-separated, none empty.
  bool rir = false;
  std::size_t count = 0;
  const char* a = p;
  while (true) {
    const char* comma = static_cast<const char*>(std::memchr(a, ',', static_cast<std::size_t>(listEnd - a)));
    const char* aEnd = comma ? comma : listEnd;
    if (aEnd == a) refuse("an address in the list is empty");
    parseAddress(a, aEnd, url, rir);
    ++count;
    if (!comma) break;
    a = comma + 1;
  }
  if (rir && count > 1) refuse("'rir:' stands alone, without other addresses");
  url.rir = rir;

  if (slash) url.key = unescape(slash + 1, locEnd);
  if (url.key.empty()) {
    // An empty key names nothing, except where a default applies.
    if (!named && !rir) refuse("the key after '/' is empty");
    url.key = "NameService";
  }
  if (hash) {
    url.hasName = true;
    url.name = unescape(hash + 1, end);
  }
}

korvoObject* objectFromURL(const korvoObjectURL& url, const char* typeId) {
  tcpSocketFactoryType::init();
  tcpSocketFactoryType* type = tcpSocketFactoryType::singleton();
  std::unique_ptr<IOP::TaggedProfileList> profiles(new (std::nothrow) IOP::TaggedProfileList);
  if (!profiles) _CORBA_new_operator_return_null();
  profiles->length(static_cast<CORBA::ULong>(url.addresses.size()));
  const auto* key = reinterpret_cast<const CORBA::Octet*>(url.key.data());
  for (CORBA::ULong i = 0; i < url.addresses.size(); ++i) {
    tcpSocketEndpoint endpoint(url.addresses[i].host.c_str(), url.addresses[i].port);
    type->encodeProfile(&endpoint, key, url.key.size(), (*profiles)[i], url.addresses[i].minor);
  }
  // Released: createObjRef owns the list whatever happens.
  return createObjRef(typeId, nullptr, profiles.release(), 1);
}

}  // namespace korvo
