#include "korvoORB/scavenger.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "korvoORB/rope.h"
#include "korvoORB/strand.h"
#include "korvothread/korvothread.h"
#include "transport/rope_factory.h"
#include "transport/rope_iterator.h"
#include "transport/scavenger_control.h"
#include "transport/strand_iterator.h"

namespace korvo {

namespace {

// How long a stop waits for a thread to leave its body. A scan never blocks
// on a busy connection, so only a lock held for that long elsewhere gets
// near it; exit must not hang on it.
constexpr unsigned long kStopBoundSecs = 10;

// What differs between the two kinds.
struct scavengerKind {
  const char* name;
  const char* startText;
  const char* pokeText;
  const char* scanText;
  const char* exitText;
  void (*scanAll)();
  // Atomic so that the thread may read it while another thread sets it.
  std::atomic<CORBA::ULong> period;
};

void scanIncomingFactories();
void scanOutgoingFactories();

scavengerKind incomingKind{"inScavenger",
                           "inScavenger: start.\n",
                           "inScavenger: woken by poke()\n",
                           "inScavenger: scanning for idle incoming connections\n",
                           "inScavenger: exit.\n",
                           &scanIncomingFactories,
                           {30}};
scavengerKind outgoingKind{"outScavenger",
                           "outScavenger: start.\n",
                           "outScavenger: woken by poke()\n",
                           "outScavenger: scanning for idle outgoing connections\n",
                           "outScavenger: exit.\n",
                           &scanOutgoingFactories,
                           {30}};

void trace(CORBA::ULong level, const char* text) {
  if (korvoORB::traceLevel >= level) {
    korvoORB::log << text;
    korvoORB::log.flush();
  }
}

}  // namespace

// The common part of both scavenger threads: the exit flag, the mutex and the
// condition the thread waits on between scans. Pokes are remembered until the
// thread looks, so one that arrives during a scan is not lost. The mutex
// guards the three flags and both conditions.
class _Scavenger : public korvo_thread {
 public:
  // Wakes the thread for an immediate scan.
  void poke() {
    korvo_mutex_lock g(pd_mutex);
    pd_poked = 1;
    pd_cond.signal();
  }

  // Sets the exit flag, wakes the thread and waits (bounded) for its body to
  // end; joins and deletes it if it did. False when it did not end in time:
  // it is then left to finish on its own.
  bool stop() {
    bool finished;
    {
      korvo_mutex_lock g(pd_mutex);
      pd_exit = 1;
      pd_cond.signal();
      unsigned long s, ns;
      korvo_thread::get_time(&s, &ns, kStopBoundSecs);
      bool timedOut = false;
      while (!pd_finished && !timedOut) timedOut = pd_doneCond.timedwait(s, ns) == 0;
      finished = pd_finished;
    }
    if (finished) join(nullptr);
    return finished;
  }

  // Starts the joinable thread once the object is complete, so the derived
  // body runs; a thread the system refuses leaves the object deleted.
  static _Scavenger* launch(_Scavenger* t) {
    try {
      t->start_undetached();
    } catch (const korvo_thread_fatal&) {
      delete t;
      return nullptr;
    }
    return t;
  }

 protected:
  _Scavenger() : pd_exit(0), pd_cond(&pd_mutex), pd_poked(0), pd_finished(false), pd_doneCond(&pd_mutex) {}
  ~_Scavenger() override = default;

  void run_detached(void*) override {}
  void* run_joinable(void*) override { return nullptr; }

  // The thread body of kind k.
  void* body(scavengerKind& k);

 private:
  CORBA::Boolean pd_exit;
  korvo_mutex pd_mutex;
  korvo_condition pd_cond;
  CORBA::Boolean pd_poked;
  bool pd_finished;
  // Signalled once the body has finished with the object.
  korvo_condition pd_doneCond;
};

void* _Scavenger::body(scavengerKind& k) {
  trace(15, k.startText);
  pd_mutex.lock();
  while (!pd_exit) {
    bool timedOut = false;
    if (!pd_poked) {
      const CORBA::ULong period = k.period.load(std::memory_order_relaxed);
      if (period == 0) {
        pd_cond.wait();
      } else {
        unsigned long s, ns;
        korvo_thread::get_time(&s, &ns, period);
        timedOut = pd_cond.timedwait(s, ns) == 0;
      }
    }
    if (pd_exit) break;
    const bool poked = pd_poked;
    pd_poked = 0;
    if (poked) trace(15, k.pokeText);
    // A wake-up that is neither a poke nor the end of the period waits again;
    // so does any wake-up while scanning is disabled, the poke of setting the
    // period to 0 included.
    if ((!poked && !timedOut) || k.period.load(std::memory_order_relaxed) == 0) continue;
    pd_mutex.unlock();
    trace(11, k.scanText);
    try {
      k.scanAll();
    } catch (const CORBA::Exception&) {
      // A transport failing in shutdown() ends this scan only; the next one
      // starts afresh.
      if (korvoORB::traceLevel >= 1) {
        korvoORB::log << k.name << ": scan abandoned after an exception.\n";
        korvoORB::log.flush();
      }
    }
    pd_mutex.lock();
  }
  pd_mutex.unlock();
  trace(15, k.exitText);
  korvo_mutex_lock g(pd_mutex);
  pd_finished = true;
  pd_doneCond.signal();
  return nullptr;
}

class inScavenger_t : public _Scavenger {
 protected:
  void* run_joinable(void*) override { return body(incomingKind); }
};

class outScavenger_t : public _Scavenger {
 protected:
  void* run_joinable(void*) override { return body(outgoingKind); }
};

namespace {

// The incoming factories to scan, given by the registration of the root
// object manager; read by the incoming thread at each scan.
std::atomic<ropeFactoryList*> incomingFactories{nullptr};

// Guards the two thread pointers and the exit state. Made on first use and
// never destroyed: the exit handler and the static destructors run in an
// order that is not this file's to choose.
korvo_mutex& controlLock() {
  static korvo_mutex* const lock = new korvo_mutex;
  return *lock;
}
inScavenger_t* inScavenger = nullptr;
outScavenger_t* outScavenger = nullptr;
// Set once the exit handler has run: no thread is started after it.
bool closed = false;
bool exitHandlerInstalled = false;
// The process that installed the handler; a forked child inherits the
// handler but not the threads.
pid_t ownerPid = 0;

void stopLocked(_Scavenger*& t, const char* name) {
  if (!t) return;
  if (!t->stop() && korvoORB::traceLevel >= 1) {
    korvoORB::log << "Warning: " << name << " did not finish in time and is left running.\n";
    korvoORB::log.flush();
  }
  t = nullptr;
}

// Runs at exit, and when the library is unloaded, before the static objects
// made before the first start are destroyed: the factory lists and the
// factories the threads walk are among them.
void stopAllAtExit() {
  if (::getpid() != ownerPid) {
    // Only the forking thread lives on in a child: there is nothing to
    // join, and the control lock may have been held by a thread now gone.
    closed = true;
    return;
  }
  korvo_mutex_lock g(controlLock());
  closed = true;
  _Scavenger* in = inScavenger;
  _Scavenger* out = outScavenger;
  stopLocked(in, "inScavenger");
  stopLocked(out, "outScavenger");
  inScavenger = nullptr;
  outScavenger = nullptr;
}

template <class T>
void startLocked(T*& t, const scavengerKind& k) {
  if (t || closed || k.period.load(std::memory_order_relaxed) == 0) return;
  if (!exitHandlerInstalled) {
    if (std::atexit(&stopAllAtExit) != 0) {
      // Without the handler a running thread would race with the static
      // destructors at exit; no thread is better.
      if (korvoORB::traceLevel >= 1) {
        korvoORB::log << "Warning: " << k.name << " not started: no exit handler.\n";
        korvoORB::log.flush();
      }
      return;
    }
    exitHandlerInstalled = true;
    ownerPid = ::getpid();
  }
  t = static_cast<T*>(_Scavenger::launch(new T));
  if (!t && korvoORB::traceLevel >= 1) {
    korvoORB::log << "Warning: " << k.name << " not started: the system refused a thread.\n";
    korvoORB::log.flush();
  }
}

template <class T>
void stopKind(T*& t, const char* name) {
  korvo_mutex_lock g(controlLock());
  _Scavenger* s = t;
  stopLocked(s, name);
  t = nullptr;
}

// Stores the period, then wakes the kind's thread or, when there is none,
// starts one. The store comes before the poke takes the thread's mutex, so a
// thread that sees no poke yet reads the new period.
template <class T>
void setPeriod(T*& t, scavengerKind& k, CORBA::ULong seconds) {
  korvo_mutex_lock g(controlLock());
  k.period.store(seconds, std::memory_order_relaxed);
  if (t)
    t->poke();
  else
    startLocked(t, k);
}

void scanIncomingFactories() {
  // With no adapter there is nothing to scan.
  ropeFactoryList* l = incomingFactories.load(std::memory_order_acquire);
  if (!l) return;
  ropeFactory_iterator next(l);
  while (ropeFactory* f = next()) scanIdleConnections(f, incomingKind.name);
}

void scanOutgoingFactories() {
  ropeFactory_iterator next(outgoingRopeFactories);
  while (ropeFactory* f = next()) scanIdleConnections(f, outgoingKind.name);
}

}  // namespace

void incomingScavengerFactories(ropeFactoryList* l) { incomingFactories.store(l, std::memory_order_release); }

void startIncomingScavenger() {
  korvo_mutex_lock g(controlLock());
  startLocked(inScavenger, incomingKind);
}

void startOutgoingScavenger() {
  korvo_mutex_lock g(controlLock());
  startLocked(outScavenger, outgoingKind);
}

void stopIncomingScavenger() { stopKind(inScavenger, incomingKind.name); }

void stopOutgoingScavenger() { stopKind(outScavenger, outgoingKind.name); }

CORBA::Boolean scavengerRunning(korvoORB::idleConnType t) {
  korvo_mutex_lock g(controlLock());
  return t == korvoORB::idleConnIncoming ? inScavenger != nullptr : outScavenger != nullptr;
}

void scanIdleConnections(ropeFactory* f, const char* name) {
  Rope_iterator nextRope(f);
  while (Rope* r = nextRope()) {
    Strand_iterator nextStrand(r);
    while (Strand* s = nextStrand()) {
      if (s->_strandIsDying()) continue;
      // Only a try under the rope lock: a wait would let the lock go while
      // this scan holds no reference, and the strand could be deleted under
      // it. A strand in use, or about to be, is skipped.
      CORBA::Boolean mark = 1;
      if (!Strand::Sync::WrTryLock(s, mark)) continue;
      // Released before the shutdown so that a server-side strand finds its
      // write lock free and can tell its client; the rope lock, still held,
      // keeps any writer out meanwhile.
      Strand::Sync::WrUnlock(s);
      if (!mark) continue;
      if (korvoORB::traceLevel >= 11) {
        korvoORB::log << name << ": shutting down idle connection\n";
        korvoORB::log.flush();
      }
      s->shutdown();
    }
  }
}

}  // namespace korvo

namespace korvoORB {

CORBA::ULong idleConnectionScanPeriod(idleConnType t) {
  const auto& k = t != idleConnIncoming ? korvo::outgoingKind : korvo::incomingKind;
  return k.period.load(std::memory_order_relaxed);
}

void idleConnectionScanPeriod(idleConnType t, CORBA::ULong seconds) {
  if (t == idleConnIncoming)
    korvo::setPeriod(korvo::inScavenger, korvo::incomingKind, seconds);
  else if (t == idleConnOutgoing)
    korvo::setPeriod(korvo::outScavenger, korvo::outgoingKind, seconds);
}

}  // namespace korvoORB
