// The storage of CORBA::string_alloc: every size class and the sizes beside
// its edges, many strings alive at once (past a thread's budget, so blocks
// move to the shared lists and back), and strings freed by other threads than
// the ones that allocated them, also after those threads have ended. Each
// string is filled to its last octet and checked before it is freed, so a
// block handed out twice or too small shows as a changed string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/string.h"

namespace {

// The text string i of length len holds: its index, then a pattern.
std::string textFor(std::size_t i, std::size_t len) {
  std::string t = std::to_string(i) + ':';
  while (t.size() < len) t += static_cast<char>('a' + (t.size() + i) % 26);
  t.resize(len);
  return t;
}

struct Live {
  char* p;
  std::string text;
};

Live make(std::size_t i, std::size_t len) {
  Live l{CORBA::string_alloc(static_cast<CORBA::ULong>(len)), textFor(i, len)};
  EXPECT_NE(l.p, nullptr);
  if (l.p) std::memcpy(l.p, l.text.c_str(), len + 1);
  return l;
}

// Checks and frees every string.
void checkAndFree(std::vector<Live>& all) {
  for (Live& l : all) {
    EXPECT_EQ(std::string(l.p), l.text);
    CORBA::string_free(l.p);
  }
  all.clear();
}

// Lengths at and beside every size class edge, and beyond the largest class.
std::vector<std::size_t> edgeLengths() {
  std::vector<std::size_t> v{0, 1, 2};
  for (std::size_t edge = 8; edge <= 264; edge += 16)
    for (std::size_t d : {edge - 1, edge, edge + 1}) v.push_back(d);
  for (std::size_t big : {1000u, 4095u, 70000u}) v.push_back(big);
  return v;
}

TEST(StringPool, EverySizeHoldsItsOctetsWhileOthersLive) {
  std::vector<Live> all;
  std::size_t i = 0;
  for (int round = 0; round < 3; ++round)
    for (std::size_t len : edgeLengths()) all.push_back(make(i++, len));
  checkAndFree(all);
  // Freed blocks come back: the same lengths again, interleaved with frees.
  for (std::size_t len : edgeLengths()) {
    Live a = make(i++, len);
    Live b = make(i++, len);
    EXPECT_NE(a.p, b.p);
    std::vector<Live> one{a};
    checkAndFree(one);
    all.push_back(b);
  }
  checkAndFree(all);
}

TEST(StringPool, ManyStringsPastTheThreadBudgetComeBackIntact) {
  // 100,000 strings of 10 to 60 octets: more than one thread keeps.
  std::vector<Live> all;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < 100000; ++i) all.push_back(make(i, 10 + i % 51));
    // Free every other one first, then allocate into the holes.
    std::vector<Live> half;
    for (std::size_t i = 0; i < all.size(); i += 2) half.push_back(all[i]);
    checkAndFree(half);
    std::vector<Live> rest;
    for (std::size_t i = 1; i < all.size(); i += 2) rest.push_back(all[i]);
    for (std::size_t i = 0; i < 20000; ++i) rest.push_back(make(100000 + i, 10 + i % 51));
    checkAndFree(rest);
    all.clear();
  }
}

TEST(StringPool, StringsFreedByOtherThreadsAndAfterTheirThreadEnded) {
  constexpr int kThreads = 4;
  constexpr std::size_t kEach = 5000;
  // Each thread allocates its strings; the next thread frees them.
  std::vector<std::vector<Live>> made(kThreads);
  std::vector<std::thread> makers;
  for (int t = 0; t < kThreads; ++t)
    makers.emplace_back([&made, t] {
      for (std::size_t i = 0; i < kEach; ++i) made[t].push_back(make(t * kEach + i, 5 + i % 120));
    });
  for (std::thread& th : makers) th.join();
  // The allocating threads have ended; others free and allocate in turns.
  std::vector<std::thread> users;
  std::vector<std::vector<Live>> kept(kThreads);
  for (int t = 0; t < kThreads; ++t)
    users.emplace_back([&made, &kept, t] {
      std::vector<Live>& theirs = made[(t + 1) % kThreads];
      for (std::size_t i = 0; i < kEach; ++i) {
        kept[t].push_back(make(1000000 + t * kEach + i, 5 + i % 120));
        EXPECT_EQ(std::string(theirs[i].p), theirs[i].text);
        CORBA::string_free(theirs[i].p);
      }
      theirs.clear();
    });
  for (std::thread& th : users) th.join();
  for (std::vector<Live>& k : kept) checkAndFree(k);
}

TEST(StringPool, CopiesAndHoldersUseTheSameStorage) {
  for (std::size_t len : edgeLengths()) {
    const std::string text = textFor(len, len);
    CORBA::String_var v(CORBA::string_dup(text.c_str()));
    CORBA::String_member m;
    m = v.in();
    EXPECT_EQ(std::string(m.in()), text);
    v = CORBA::string_dup("");
    EXPECT_STREQ(v.in(), "");
  }
  EXPECT_EQ(CORBA::string_dup(nullptr), nullptr);
  CORBA::string_free(nullptr);
}

}  // namespace
