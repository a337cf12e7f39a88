// CORBA::ORB::string_to_object with object URLs: the profiles a corbaloc URL
// becomes, the errors of malformed ones, and corbaloc:rir: through the
// initial references. (corbaname against a naming server is an integration
// test.)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"
#include "transport/endpoint.h"
#include "korvoORB/ior.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"
#include "support/arg_vector.h"

namespace {

// The tests turn text into references through one shared ORB and check what came out, either by
// taking the reference apart or by comparing it with another. decode stringifies a reference again
// and unpacks its profiles with the TCP factory, so the first two tests see the stored addresses
// and keys without contacting a server. ORB_init runs once, on the first call of theOrb(), and its
// arguments are static so that they outlive that call.
CORBA::ORB_ptr theOrb() {
  static CORBA::ORB_ptr orb = [] {
    static korvo_test::ArgVector args({"string_to_object_url_test"});
    return CORBA::ORB_init(args.argc, args.argv(), "korvoORB2");
  }();
  return orb;
}

struct Decoded {
  std::string id;
  struct Profile {
    std::string host;
    CORBA::UShort port;
    std::string key;
  };
  std::vector<Profile> profiles;
};

// A reference whose text cannot be parsed gives an empty Decoded, so callers check the number of
// profiles before they index them.
Decoded decode(CORBA::Object_ptr obj) {
  CORBA::String_var text = theOrb()->object_to_string(obj);
  char* rawId = nullptr;
  IOP::TaggedProfileList* rawList = nullptr;
  Decoded d;
  if (!korvo::stringToIor(text.in(), rawId, rawList)) return d;
  // stringToIor hands over both results as raw pointers; the holders free them on the way out.
  std::unique_ptr<char[]> id(rawId);
  std::unique_ptr<IOP::TaggedProfileList> list(rawList);
  d.id = id.get();
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    Endpoint* e = nullptr;
    CORBA::Octet* key = nullptr;
    std::size_t keysize = 0;
    // A profile the TCP factory cannot decode is skipped, and shows up as a wrong count in the
    // test.
    if (!tcpSocketFactoryType::singleton()->decodeProfile((*list)[i], e, key, keysize)) continue;
    std::unique_ptr<Endpoint> endpoint(e);
    std::unique_ptr<CORBA::Octet[]> keyHolder(key);
    auto* tcp = static_cast<tcpSocketEndpoint*>(e);
    // The key is copied by length because it may contain a NUL.
    d.profiles.push_back({tcp->host(), tcp->port(), std::string(reinterpret_cast<char*>(key), keysize)});
  }
  return d;
}

TEST(StringToObjectURL, AddressesBecomeProfilesInOrder) {
  // The first address names no protocol; the second gives a version but no port, so 2809 is
  // expected. Both share the key, where %00 and %2F decode to single octets: a, NUL, b, slash.
  CORBA::Object_var obj = theOrb()->string_to_object("corbaloc::127.0.0.1:4001,iiop:1.1@localhost/a%00b%2F");
  ASSERT_FALSE(CORBA::is_nil(obj));
  const Decoded d = decode(obj);
  EXPECT_EQ(d.id, "");
  ASSERT_EQ(d.profiles.size(), 2u);
  EXPECT_EQ(d.profiles[0].host, "127.0.0.1");
  EXPECT_EQ(d.profiles[0].port, 4001);
  EXPECT_EQ(d.profiles[1].host, "localhost");
  EXPECT_EQ(d.profiles[1].port, 2809);
  // The explicit length 4 is needed: built from the literal alone, the string would end at the NUL
  // and be just "a".
  for (const auto& p : d.profiles) EXPECT_EQ(p.key, std::string("a\0b/", 4));
}

// A corbaname URL without a name is the context itself, already typed.
TEST(StringToObjectURL, CorbanameWithoutANameIsTheContext) {
  CORBA::Object_var obj = theOrb()->string_to_object("corbaname::127.0.0.1:4003");
  const Decoded d = decode(obj);
  EXPECT_EQ(d.id, "IDL:omg.org/CosNaming/NamingContext:1.0");
  ASSERT_EQ(d.profiles.size(), 1u);
  EXPECT_EQ(d.profiles[0].key, "NameService");
  CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_narrow(obj);
  EXPECT_FALSE(CORBA::is_nil(ctx));
}

TEST(StringToObjectURL, MalformedTextRaisesItsException) {
  // BAD_PARAM is for texts with a known URL scheme and a bad part: port 0, no key, a broken
  // escape, an unregistered service. The two MARSHAL texts start with neither corbaloc: nor
  // corbaname:.
  const struct {
    const char* text;
    bool badParam;  // else MARSHAL
  } cases[] = {
      {"corbaloc::127.0.0.1:0/k", true}, {"corbaloc::127.0.0.1", true}, {"corbaname::h#a%zz", true},
      {"corbaloc:rir:/NoSuchService", true}, {"corbalocx:", false},   {"ior:00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      CORBA::Object_var obj = theOrb()->string_to_object(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const CORBA::BAD_PARAM& e) {
      EXPECT_TRUE(c.badParam);
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
    } catch (const CORBA::MARSHAL& e) {
      EXPECT_FALSE(c.badParam);
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
    }
  }
}

TEST(StringToObjectURL, RirNamesTheInitialReferences) {
  CORBA::Object_var target = theOrb()->string_to_object("corbaloc::127.0.0.1:4004/Target");
  // Must come before both rir lookups, which read this entry.
  _korvo_set_NameService(target);
  CORBA::Object_var viaRir = theOrb()->string_to_object("corbaloc:rir:/NameService");
  EXPECT_TRUE(viaRir->_is_equivalent(target));
  // With nothing after the slash, the key defaults to NameService.
  CORBA::Object_var viaDefault = theOrb()->string_to_object("corbaloc:rir:/");
  EXPECT_TRUE(viaDefault->_is_equivalent(target));
}

}  // namespace
