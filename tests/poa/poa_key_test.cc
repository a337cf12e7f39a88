// The POA's object keys: the layout a reference carries, and keys from the
// wire that are cut short or claim more than they hold, which name nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/adapter_key.h"
#include "poa/poa_key.h"

namespace {

const korvo::poaMark kMark = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

bool parse(const std::string& key, korvo::poaKey& out) {
  return korvo::parsePoaKey(reinterpret_cast<const CORBA::Octet*>(key.data()), key.size(), out);
}

TEST(PoaKey, RoundTripsMarkPathAndId) {
  const std::string prefix = korvo::poaKeyPrefix(false, kMark, {"outer", "", "inner"});
  const std::string key = prefix + std::string("id\0with\0nuls", 12);
  EXPECT_EQ(key.substr(0, 5), std::string("\0KVPT", 5));
  EXPECT_TRUE(korvo::isAdapterKey(reinterpret_cast<const CORBA::Octet*>(key.data()), key.size()));
  korvo::poaKey parsed;
  ASSERT_TRUE(parse(key, parsed));
  EXPECT_FALSE(parsed.persistent);
  EXPECT_EQ(parsed.mark, kMark);
  EXPECT_EQ(parsed.path, (std::vector<std::string>{"outer", "", "inner"}));
  EXPECT_EQ(parsed.objectId, std::string("id\0with\0nuls", 12));

  // The RootPOA's key with an empty id is the shortest: never 12 octets.
  const std::string shortest = korvo::poaKeyPrefix(true, korvo::poaMark{}, {});
  EXPECT_EQ(shortest.size(), 21u);
  ASSERT_TRUE(parse(shortest, parsed));
  EXPECT_TRUE(parsed.persistent);
  EXPECT_TRUE(parsed.path.empty());
  EXPECT_TRUE(parsed.objectId.empty());
}

TEST(PoaKey, MalformedKeysNameNothing) {
  const std::string good = korvo::poaKeyPrefix(false, kMark, {"a"}) + "id";
  std::string wrongKind = good;
  wrongKind[4] = 'X';
  std::string hugeCount = good;
  hugeCount[17] = '\x7f';  // component count 0x7f000001
  std::string longName = good;
  longName[24] = '\x10';  // the name claims 16 octets, 3 are left
  std::string wrongMark = good;
  wrongMark[1] = 'k';
  const struct {
    const char* what;
    std::string key;
  } cases[] = {
      {"empty", ""},
      {"the mark alone", std::string("\0KVP", 4)},
      {"cut inside the POA mark", good.substr(0, 10)},
      {"cut inside the count", good.substr(0, 19)},
      {"cut inside a component length", good.substr(0, 23)},
      {"cut inside a component name", good.substr(0, 25)},
      {"another lifespan octet", wrongKind},
      {"a count beyond the key", hugeCount},
      {"a name beyond the key", longName},
      {"another mark", wrongMark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    korvo::poaKey parsed;
    EXPECT_FALSE(parse(c.key, parsed));
  }
}

}  // namespace
