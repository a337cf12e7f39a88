// Object keys: wire layout, generation, seeding and the bucket hash.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvoORB/object_key.h"

namespace {

using Words = std::array<CORBA::ULong, 3>;

// Copies the words as stored, with no conversion to host order. That is enough for equality and
// for ordering in a set, but not for comparing magnitudes.
Words wordsOf(const korvoObjectKey& k) { return {k.words[0], k.words[1], k.words[2]}; }

CORBA::ULong nowSeconds() {
  using namespace std::chrono;
  return static_cast<CORBA::ULong>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// Resetting first makes the next generated key draw a new seed, so the key returned here has
// serial 1 and the seed words tests want to compare.
korvoObjectKey freshlySeededKey() {
  korvo::resetKeySeed();
  korvoObjectKey k;
  korvoORB::generateNewKey(k);
  return k;
}

TEST(ObjectKey, WordsAreStoredMostSignificantOctetFirst) {
  korvoObjectKey k = korvoORB::nullkey();
  // value() takes and returns host-order numbers while the stored octets are big-endian, so the
  // check goes through octets() rather than words[], whose numeric value depends on the host.
  k.value(0, 0x01020304u);
  k.value(1, 0xA0B0C0D0u);
  k.value(2, 0x00000002u);
  const CORBA::Octet expected[12] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 2};
  EXPECT_EQ(0, std::memcmp(k.octets(), expected, 12));
  EXPECT_EQ(0xA0B0C0D0u, k.value(1));

  korvoObjectKey back = korvoObjectKey::fromOctets(expected);
  EXPECT_EQ(k, back);
  // Octet 11 is the low octet of the last word. Writing it through octets() changes the key
  // itself, and the comparison must notice even this last octet.
  back.octets()[11] = 3;
  EXPECT_NE(k, back);
}

TEST(ObjectKey, NullKeyIsThreeZeroWords) {
  const korvoObjectKey k = korvoORB::nullkey();
  EXPECT_EQ((Words{0, 0, 0}), wordsOf(k));
}

TEST(ObjectKey, FreshSeedCarriesTimeAndProcessAndCountsFromOne) {
  // The two clock readings bracket both key generations, so the seeding second must fall between
  // them, apart from the slack allowed below.
  const CORBA::ULong before = nowSeconds();
  korvoObjectKey first = freshlySeededKey();
  korvoObjectKey second;
  korvoORB::generateNewKey(second);
  const CORBA::ULong after = nowSeconds();

  // Earlier tests may reseed faster than once a millisecond, which moves
  // the seeding time a little ahead of the clock.
  EXPECT_GE(first.value(0), before);
  EXPECT_LE(first.value(0), after + 2);
  // Word 1 is the process id plus a millisecond part. With pid 4000 and a word of 4250 this gives
  // 250; a word below the pid would wrap to a huge unsigned value and fail the bound.
  const CORBA::ULong millis = first.value(1) - static_cast<CORBA::ULong>(getpid());
  EXPECT_LT(millis, 1000u);

  EXPECT_EQ(1u, first.value(2));
  EXPECT_EQ(first.words[0], second.words[0]);
  EXPECT_EQ(first.words[1], second.words[1]);
  // The serial occupies octets 8 to 11, after the two seed words, and is big-endian like them.
  const CORBA::Octet serial2[4] = {0, 0, 0, 2};
  EXPECT_EQ(0, std::memcmp(second.octets() + 8, serial2, 4));
  // The seed holds the last key generated.
  EXPECT_EQ(second, korvoORB::seed);
}

TEST(ObjectKey, EveryReseedGivesNewSeedWordsEvenWithinOneMillisecond) {
  std::set<std::pair<CORBA::ULong, CORBA::ULong>> seeds;
  for (int i = 0; i < 200; ++i) {
    korvoObjectKey k = freshlySeededKey();
    EXPECT_EQ(1u, k.value(2));
    // insert() reports false in second when the pair is already present, so a repeated seed is
    // caught at the reseed that produced it.
    EXPECT_TRUE(seeds.insert({k.words[0], k.words[1]}).second) << "reseed " << i << " repeated a seed";
  }
}

TEST(ObjectKey, ClearingSeedWordsDirectlyReseedsToo) {
  korvoObjectKey old = freshlySeededKey();
  korvoORB::generateNewKey(old);
  // Zero has the same octets in either byte order, so the raw words can be assigned directly. The
  // serial is left at 2, which makes the 1 expected below proof that it was restarted.
  korvoORB::seed.words[0] = 0;
  korvoORB::seed.words[1] = 0;
  korvoObjectKey k;
  korvoORB::generateNewKey(k);
  EXPECT_EQ(1u, k.value(2));
  EXPECT_NE(std::make_pair(old.words[0], old.words[1]), std::make_pair(k.words[0], k.words[1]));
}

TEST(ObjectKey, SerialWrapDrawsNewSeedInsteadOfRepeatingKeys) {
  korvoObjectKey last = freshlySeededKey();
  // The seed holds the last key handed out, so 0xFFFFFFFE makes the next serial 0xFFFFFFFF. The
  // one after that would wrap, and must come from a new seed with serial 1.
  korvoORB::seed.value(2, 0xFFFFFFFEu);
  korvoORB::generateNewKey(last);
  EXPECT_EQ(0xFFFFFFFFu, last.value(2));

  korvoObjectKey next;
  korvoORB::generateNewKey(next);
  EXPECT_EQ(1u, next.value(2));
  EXPECT_NE(std::make_pair(last.words[0], last.words[1]), std::make_pair(next.words[0], next.words[1]));
}

// Keys drawn by many threads at once, with and without reseeds in between,
// never repeat; each thread sees its own keys from one seed in rising order.
TEST(ObjectKey, UniqueAcrossThreadsAndReseeds) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 20000;
  for (bool reseeding : {false, true}) {
    SCOPED_TRACE(reseeding ? "with reseeds" : "one seed");
    korvo::resetKeySeed();
    std::vector<std::vector<korvoObjectKey>> perThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while threads run. perThread already
      // has its final size, so each thread can fill its own vector without a lock.
      threads.emplace_back([&, t] {
        auto& mine = perThread[t];
        mine.resize(kKeys);
        for (int i = 0; i < kKeys; ++i) {
          // Thread 0 reseeds 200 times over its 20000 keys while the others keep drawing.
          if (reseeding && t == 0 && i % 100 == 0) korvo::resetKeySeed();
          korvoORB::generateNewKey(mine[i]);
        }
      });
    }
    for (auto& th : threads) th.join();

    std::set<Words> all;
    for (const auto& mine : perThread) {
      for (std::size_t i = 0; i < mine.size(); ++i) {
        all.insert(wordsOf(mine[i]));
        // Serials are comparable only under one seed, since a reseed restarts them at 1. value(2)
        // is used for the order because raw words need not sort numerically.
        if (i > 0 && mine[i].words[0] == mine[i - 1].words[0] && mine[i].words[1] == mine[i - 1].words[1]) {
          EXPECT_GT(mine[i].value(2), mine[i - 1].value(2));
        }
      }
    }
    // The set drops duplicates, so a single repeated key leaves it short of 160000.
    EXPECT_EQ(static_cast<std::size_t>(kThreads) * kKeys, all.size());
  }
}

// The table size is a global, so each test's change is undone afterwards to keep it from reaching
// other tests.
class HashTableSize : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = korvoORB::hash_table_size; }
  void TearDown() override { korvoORB::hash_table_size = saved_; }
  CORBA::ULong saved_ = 0;
};

TEST_F(HashTableSize, SumOfHostOrderWordsModuloTableSize) {
  struct Case {
    CORBA::ULong size;
    Words words;
    CORBA::ULong bucket;
  } cases[] = {
      {103, {0, 0, 0}, 0},
      {103, {100, 100, 6}, 0},  // sums to 206
      {103, {100, 100, 7}, 1},
      {103, {0xFFFFFFFFu, 2, 0}, 1},  // the sum wraps to 1
      {103, {0x80000000u, 0, 0}, 0x80000000u % 103},
      {7, {1, 2, 3}, 6},
      {1, {12345, 678, 9}, 0},
      {0, {100, 100, 6}, 0},  // zero counts as the default of 103
      {0, {1, 1, 1}, 3},
  };
  for (const auto& c : cases) {
    korvoORB::hash_table_size = c.size;
    korvoObjectKey k;
    // The numbers go into words[] unconverted, and hash() adds them as stored: 100 + 100 + 7 is
    // 207, and 207 % 103 is 1.
    std::copy(c.words.begin(), c.words.end(), k.words);
    EXPECT_EQ(c.bucket, korvoORB::hash(k)) << "size " << c.size << " words " << c.words[0] << "," << c.words[1]
                                           << "," << c.words[2];
  }
}

// The keys of one seed differ only in their serial; they must still spread
// over all buckets rather than pile up in a few.
TEST_F(HashTableSize, GeneratedKeysSpreadOverAllBuckets) {
  korvoORB::hash_table_size = 103;
  constexpr int kPerBucket = 50;
  for (int round = 0; round < 3; ++round) {
    korvo::resetKeySeed();
    std::vector<int> counts(103, 0);
    for (int i = 0; i < 103 * kPerBucket; ++i) {
      korvoObjectKey k;
      korvoORB::generateNewKey(k);
      ++counts[korvoORB::hash(k)];
    }
    // 5150 keys over 103 buckets average 50 each. The limits accept an uneven spread, from 1 up to
    // 150, but no empty bucket.
    EXPECT_GT(*std::min_element(counts.begin(), counts.end()), 0);
    EXPECT_LE(*std::max_element(counts.begin(), counts.end()), 3 * kPerBucket);
  }
}

}  // namespace
