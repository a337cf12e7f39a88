// A strand and rope pair for exercising the connection model without a
// network: testStrand's only I/O is a receive that blocks until the strand is
// shut down, the way a socket read is released by a connection shutdown.
// Every object records its life in a process-wide registry so tests can ask
// which strands and ropes still exist.
#ifndef KORVO_TESTS_SUPPORT_TEST_CONNECTION_H
#define KORVO_TESTS_SUPPORT_TEST_CONNECTION_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "korvoORB/exceptions.h"
#include "korvoORB/rope.h"
#include "korvoORB/strand.h"
#include "transport/anchor.h"
#include "transport/strand_iterator.h"

namespace korvotest {

// Which test objects are alive, by id.
class connRegistry {
 public:
  static connRegistry& get() {
    static connRegistry r;
    return r;
  }
  int born(bool strand) {
    std::lock_guard<std::mutex> g(pd_m);
    int id = ++pd_nextId;
    (strand ? pd_strands : pd_ropes).insert(id);
    return id;
  }
  void died(bool strand, int id) {
    std::lock_guard<std::mutex> g(pd_m);
    (strand ? pd_strands : pd_ropes).erase(id);
  }
  bool strandAlive(int id) {
    std::lock_guard<std::mutex> g(pd_m);
    return pd_strands.count(id) != 0;
  }
  bool ropeAlive(int id) {
    std::lock_guard<std::mutex> g(pd_m);
    return pd_ropes.count(id) != 0;
  }
  int strandsAlive() {
    std::lock_guard<std::mutex> g(pd_m);
    return static_cast<int>(pd_strands.size());
  }
  void shutDown(int id) {
    std::lock_guard<std::mutex> g(pd_m);
    pd_shutDown.insert(id);
  }
  bool wasShutDown(int id) {
    std::lock_guard<std::mutex> g(pd_m);
    return pd_shutDown.count(id) != 0;
  }

 private:
  std::mutex pd_m;
  int pd_nextId = 0;
  std::set<int> pd_strands, pd_ropes, pd_shutDown;
};

// Polls pred until it holds or a generous bound passes; the bound only
// keeps a broken build from hanging.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class testStrand : public Strand {
 public:
  explicit testStrand(Rope* r, CORBA::Boolean heap = 1)
      : Strand(r, heap), pd_id(connRegistry::get().born(true)) {}
  ~testStrand() override { connRegistry::get().died(true, pd_id); }

  int id() const { return pd_id; }
  // Touched only by the holder of the write (read) lock: a data race on them
  // means the lock let two holders in.
  long underWrite = 0;
  long underRead = 0;

  int shutdowns() {
    std::lock_guard<std::mutex> g(pd_m);
    return pd_shutdowns;
  }
  int blockedReaders() {
    std::lock_guard<std::mutex> g(pd_m);
    return pd_blocked;
  }

  // The protected state, read under the rope lock.
  int rdState() { return underLock([this] { return pd_rd_nwaiting; }); }
  int wrState() { return underLock([this] { return pd_wr_nwaiting; }); }
  int refs() { return underLock([this] { return pd_refcount; }); }
  CORBA::Boolean idleMark() { return underLock([this] { return pd_idleMark; }); }
  void setIdleMark(CORBA::Boolean m) {
    underLock([&] { return pd_idleMark = m; });
  }

  std::size_t MaxMessageSize() override { return 4294967295u; }
  // Blocks until the connection is shut down, then fails as a transport does.
  StrandBuffer receive(std::size_t, CORBA::Boolean, unsigned int, CORBA::Boolean) override {
    std::unique_lock<std::mutex> g(pd_m);
    ++pd_blocked;
    pd_cv.wait_for(g, std::chrono::seconds(20), [this] { return pd_shutdowns > 0; });
    --pd_blocked;
    _setStrandIsDying();
    throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
  }
  void giveback_received(std::size_t) override {}
  std::size_t receive_limit() override { return 8192; }
  void receive_into(StrandBuffer, CORBA::Boolean) override {}
  void skip(std::size_t, CORBA::Boolean) override {}
  StrandBuffer reserve(std::size_t, CORBA::Boolean, unsigned int, CORBA::Boolean,
                       CORBA::Boolean) override {
    return {nullptr, 0};
  }
  StrandBuffer reserve_new_message(std::size_t, CORBA::Boolean, unsigned int, CORBA::Boolean,
                                   CORBA::Boolean) override {
    return {nullptr, 0};
  }
  void giveback_reserved(std::size_t, CORBA::Boolean, CORBA::Boolean) override {}
  std::size_t reserve_limit() override { return 8192; }
  void send_from(StrandBuffer, CORBA::Boolean, CORBA::Boolean) override {}
  void shutdown() override {
    _setStrandIsDying();
    connRegistry::get().shutDown(pd_id);
    std::lock_guard<std::mutex> g(pd_m);
    ++pd_shutdowns;
    pd_cv.notify_all();
  }

 private:
  template <class F>
  auto underLock(F f) -> decltype(f()) {
    korvo_mutex_lock g(rope()->pd_lock);
    return f();
  }

  int pd_id;
  std::mutex pd_m;
  std::condition_variable pd_cv;
  int pd_shutdowns = 0;
  int pd_blocked = 0;
};

class testRope : public Rope {
 public:
  testRope(Anchor* a, unsigned int maxStrands, CORBA::Boolean heap = 1)
      : Rope(a, maxStrands, heap), pd_anchorOf(a), pd_id(connRegistry::get().born(false)) {}
  ~testRope() override { connRegistry::get().died(false, pd_id); }

  int id() const { return pd_id; }
  int refs() {
    korvo_mutex_lock g(pd_anchorOf->pd_lock);
    return pd_refcount;
  }
  int made() {
    korvo_mutex_lock g(pd_lock);
    return pd_made;
  }
  void failNextMake() {
    korvo_mutex_lock g(pd_lock);
    pd_failMake = true;
  }
  // The strands an iteration over the rope yields (it collects dead ones).
  std::set<Strand*> strands() {
    std::set<Strand*> all;
    Strand_iterator it(this);
    while (Strand* s = it()) all.insert(s);
    return all;
  }

  CORBA::Boolean isIncomingRope() override { return 0; }
  CORBA::Boolean isOutgoingRope() override { return 1; }
  CORBA::Boolean remoteEndpoint(Endpoint*&) override { return 0; }
  CORBA::Boolean localEndpoint(Endpoint*&) override { return 0; }

 protected:
  Strand* makeStrand() override {
    if (pd_failMake) {
      pd_failMake = false;
      throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
    }
    ++pd_made;
    return new testStrand(this);
  }

 private:
  Anchor* pd_anchorOf;
  int pd_id;
  int pd_made = 0;
  bool pd_failMake = false;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_TEST_CONNECTION_H
