// The object loader hook: installation, removal and use from many threads.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvoORB/loader.h"

namespace {

// The hook's answers are only compared, never dereferenced, so two distinct
// addresses stand in for object references.
char forwardTarget;
std::atomic<int> calls{0};
std::mutex lastKeyLock;
korvoObjectKey lastKey;

CORBA::Object* knowsEveryKey(const korvoObjectKey& key) {
  ++calls;
  std::lock_guard<std::mutex> guard(lastKeyLock);
  lastKey = key;
  return reinterpret_cast<CORBA::Object*>(&forwardTarget);
}

CORBA::Object* knowsNoKey(const korvoObjectKey&) {
  ++calls;
  return nullptr;
}

class Loader : public ::testing::Test {
 protected:
  void TearDown() override { korvoORB::loader::set(nullptr); }
};

TEST_F(Loader, InitiallyNoneThenInstalledThenRemoved) {
  EXPECT_EQ(nullptr, korvoORB::loader::get());

  korvoORB::loader::set(knowsEveryKey);
  ASSERT_EQ(&knowsEveryKey, korvoORB::loader::get());
  korvoObjectKey key = korvoORB::nullkey();
  key.value(2, 42);
  EXPECT_EQ(reinterpret_cast<CORBA::Object*>(&forwardTarget), korvoORB::loader::get()(key));
  {
    std::lock_guard<std::mutex> guard(lastKeyLock);
    EXPECT_EQ(key, lastKey);
  }

  korvoORB::loader::set(knowsNoKey);
  EXPECT_EQ(nullptr, korvoORB::loader::get()(key));

  korvoORB::loader::set(nullptr);
  EXPECT_EQ(nullptr, korvoORB::loader::get());
}

// Workers consult the hook while another thread swaps it: each lookup sees
// one of the installed hooks (or none), never a torn value.
TEST_F(Loader, SwappedWhileConsulted) {
  calls = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> badAnswers{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      const korvoObjectKey key = korvoORB::nullkey();
      for (int i = 0; i < 20000 && !stop; ++i) {
        korvoORB::loader::mapKeyToObject_t hook = korvoORB::loader::get();
        if (!hook) continue;
        CORBA::Object* answer = hook(key);
        if (answer && answer != reinterpret_cast<CORBA::Object*>(&forwardTarget)) ++badAnswers;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    korvoORB::loader::set(i % 3 == 0 ? nullptr : i % 3 == 1 ? knowsEveryKey : knowsNoKey);
  }
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(0, badAnswers.load());
}

}  // namespace
