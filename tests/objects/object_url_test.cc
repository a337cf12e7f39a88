// The object URL parser: the valid corbaloc and corbaname forms with what
// they parse to, and malformed URLs with their BAD_PARAM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvoORB/exceptions.h"
#include "objects/object_url.h"

namespace {

struct Addr {
  int minor;
  std::string host;
  int port;
};

struct ValidCase {
  const char* url;
  korvoObjectURL::Scheme scheme;
  bool rir;
  std::vector<Addr> addresses;
  std::string key;
  bool hasName;
  std::string name;
};

TEST(ObjectURL, ValidFormsParse) {
  using S = korvoObjectURL;
  const ValidCase cases[] = {
      {"corbaloc:iiop:1.0@127.0.0.1:2809/key", S::corbaloc, false, {{0, "127.0.0.1", 2809}}, "key", false, ""},
      {"corbaloc::localhost:7001/NameService", S::corbaloc, false, {{0, "localhost", 7001}}, "NameService", false, ""},
      // The default port, the protocol without version, any case of the
      // scheme and protocol.
      {"corbaloc::127.0.0.1/x", S::corbaloc, false, {{0, "127.0.0.1", 2809}}, "x", false, ""},
      {"CorbaLoc:IIOP:127.0.0.1:1/x", S::corbaloc, false, {{0, "127.0.0.1", 1}}, "x", false, ""},
      {"corbaloc:iiop:1.2@host-a.b_c:65535/x", S::corbaloc, false, {{2, "host-a.b_c", 65535}}, "x", false, ""},
      // Several addresses, in order.
      {"corbaloc::127.0.0.1:1,iiop:127.0.0.2,:localhost:3/k",
       S::corbaloc,
       false,
       {{0, "127.0.0.1", 1}, {0, "127.0.0.2", 2809}, {0, "localhost", 3}},
       "k",
       false,
       ""},
      // Escapes of any octet, either case of hex digits; the plain
      // characters URLs allow.
      {"corbaloc::127.0.0.1/%00%ff%2F%2fa%20b", S::corbaloc, false, {{0, "127.0.0.1", 2809}},
       std::string("\0\xff//a b", 7), false, ""},
      {"corbaloc::h/a;b:c?d@e&f=g+h$i,j-k_l.m!n~o*p'q(r)s/t", S::corbaloc, false, {{0, "h", 2809}},
       "a;b:c?d@e&f=g+h$i,j-k_l.m!n~o*p'q(r)s/t", false, ""},
      {"corbaloc:rir:/NameService", S::corbaloc, true, {}, "NameService", false, ""},
      {"corbaloc:rir:/", S::corbaloc, true, {}, "NameService", false, ""},
      // corbaname: the key defaults to NameService, the name is optional.
      {"corbaname::127.0.0.1:5000#test.my_context/Echo.Object", S::corbaname, false, {{0, "127.0.0.1", 5000}},
       "NameService", true, "test.my_context/Echo.Object"},
      {"corbaname::127.0.0.1:5000/Other#a%2Fb", S::corbaname, false, {{0, "127.0.0.1", 5000}}, "Other", true,
       "a/b"},
      {"corbaname::127.0.0.1", S::corbaname, false, {{0, "127.0.0.1", 2809}}, "NameService", false, ""},
      {"corbaname::127.0.0.1#", S::corbaname, false, {{0, "127.0.0.1", 2809}}, "NameService", true, ""},
      {"corbaname:rir:#a/b", S::corbaname, true, {}, "NameService", true, "a/b"},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.url);
    korvoObjectURL url;
    ASSERT_NO_THROW(korvo::parseObjectURL(c.url, url));
    EXPECT_TRUE(korvo::isObjectURL(c.url));
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.rir, c.rir);
    ASSERT_EQ(url.addresses.size(), c.addresses.size());
    for (std::size_t i = 0; i < c.addresses.size(); ++i) {
      EXPECT_EQ(url.addresses[i].major, 1);
      EXPECT_EQ(url.addresses[i].minor, c.addresses[i].minor);
      EXPECT_EQ(url.addresses[i].host, c.addresses[i].host);
      EXPECT_EQ(url.addresses[i].port, c.addresses[i].port);
    }
    EXPECT_EQ(url.key, c.key);
    EXPECT_EQ(url.hasName, c.hasName);
    EXPECT_EQ(url.name, c.name);
  }
}

TEST(ObjectURL, MalformedURLsAreBadParam) {
  const char* const cases[] = {
      "corbaloc:",                         // nothing
      "corbaloc::127.0.0.1:2809",          // no key
      "corbaloc::127.0.0.1:2809/",         // empty key
      "corbaloc:/key",                     // no address
      "corbaloc:,:h/key",                  // empty address
      "corbaloc::h,/key",                  // empty last address
      "corbaloc:atm:h/key",                // unknown protocol
      "corbaloc:h:2809/key",               // no protocol
      "corbaloc::/key",                    // no host
      "corbaloc::h:/key",                  // empty port
      "corbaloc::h:0/key",                 // port 0
      "corbaloc::h:65536/key",             // port too large
      "corbaloc::h:123456/key",            // too many digits
      "corbaloc::h:28a9/key",              // not a number
      "corbaloc::h:-1/key",                // signed
      "corbaloc::[::1]:2809/key",          // IPv6
      "corbaloc::h st/key",                // blank in the host
      "corbaloc::h%41/key",                // escape in the host
      "corbaloc:iiop:2.0@h/key",           // another major version
      "corbaloc:iiop:1@h/key",             // version without minor
      "corbaloc:iiop:1.x@h/key",           // minor not a number
      "corbaloc:iiop:1.256@h/key",         // minor too large
      "corbaloc:iiop:@h/key",              // empty version
      "corbaloc::h/k%",                    // cut escape
      "corbaloc::h/k%4",                   // half an escape
      "corbaloc::h/k%zz",                  // not hex
      "corbaloc::h/a b",                   // blank in the key
      "corbaloc::h/a\"b",                  // quote in the key
      "corbaloc::h/a#b",                   // '#' in a corbaloc key
      "corbaloc::h/\x7f",                  // control character
      "corbaloc::h/\xc3\xa9",              // not ASCII
      "corbaloc:rir:x/key",                // rir with an address
      "corbaloc:rir:,:h/key",              // rir with another address
      "corbaloc:rir:,rir:/key",            // rir twice
      "corbaname:",                        // nothing
      "corbaname::h#a#b",                  // '#' in the name
      "corbaname::h#a%",                   // cut escape in the name
      "corbaname::h:99999#a",              // bad port
      "corbaname:#a",                      // no address
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    korvoObjectURL url;
    try {
      korvo::parseObjectURL(c, url);
      ADD_FAILURE() << "accepted";
    } catch (const CORBA::BAD_PARAM& e) {
      EXPECT_EQ(e.minor(), korvoORB::minorBadURL);
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
      EXPECT_EQ(std::string(e._info()).rfind(std::string("malformed URL '") + c + "': ", 0), 0u) << e._info();
    }
  }
}

TEST(ObjectURL, TheDetailSaysWhichPartIsMalformed) {
  const struct {
    const char* url;
    const char* detail;
  } cases[] = {
      {"corbaloc::h:0/key", "the port must be a number from 1 to 65535"},
      {"corbaloc::h", "a corbaloc URL needs '/' and a key after its addresses"},
      {"corbaloc::h/k%zz", "a '%' escape needs two hex digits"},
      {"corbaloc:iiop:2.0@h/key", "only IIOP versions 1.x are taken"},
      {"corbaloc:http:h/key", "an address must begin with 'iiop:', ':' or be 'rir:'"},
      {"corbaloc::h,,:h/key", "an address in the list is empty"},
      {"corbaloc::h st/key", "the host holds a character a host name cannot have"},
  };
  for (const auto& c : cases) {
    korvoObjectURL url;
    try {
      korvo::parseObjectURL(c.url, url);
      ADD_FAILURE() << c.url << " accepted";
    } catch (const CORBA::BAD_PARAM& e) {
      EXPECT_EQ(std::string("malformed URL '") + c.url + "': " + c.detail, e._info());
    }
  }
}

TEST(ObjectURL, OnlyTheTwoSchemesAreURLs) {
  const char* const cases[] = {"IOR:00", "corbaloc", "corbalo:x", "corba:x", "", "http://h/"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(korvo::isObjectURL(c));
    korvoObjectURL url;
    EXPECT_THROW(korvo::parseObjectURL(c, url), CORBA::BAD_PARAM);
  }
  EXPECT_FALSE(korvo::isObjectURL(nullptr));
}

}  // namespace
