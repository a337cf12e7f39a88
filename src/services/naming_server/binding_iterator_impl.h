// The naming server's binding iterators: BindingIterator_i, the servant that
// pages through the rest of one list() snapshot, and
// BindingIteratorRegistry, which owns the live ones and keeps their number
// bounded, so that clients that never destroy their iterators cannot grow
// the server without limit: at most max_live exist (making one more
// reclaims the oldest), and one unused for idle_limit is reclaimed by the
// next sweep (run whenever an iterator is made, or by reclaimIdle). A
// reclaimed iterator is disposed of: later requests for it get
// CORBA::OBJECT_NOT_EXIST. Iterators live in the server that made them;
// where replicas serve one graph, an iterator's reference names every
// replica as a context's does, so that once its own replica is gone a
// client reaches another, which knows no such iterator and answers
// CORBA::OBJECT_NOT_EXIST.
//
// Locking: the registry's pd_lock guards its list; each iterator's pd_lock
// guards its position. Neither is held while the object tables are entered
// to dispose of an iterator, nor while the other is taken. The registry must
// outlive every request its iterators serve.
#ifndef KORVO_SERVICES_BINDING_ITERATOR_IMPL_H
#define KORVO_SERVICES_BINDING_ITERATOR_IMPL_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "korvoORB/object_key.h"
#include "korvothread/korvothread.h"
#include "naming_server/naming_graph.h"
#include "naming_server/replica_profiles.h"

class korvoObjectManager;

namespace korvo_naming {

using NamingClock = std::function<std::chrono::steady_clock::time_point()>;

// The bindings of entries[from, from + n) in wire form, where n is at most
// how_many and stops before the list would take more than budget octets
// (always at least one binding when any is asked for and left).
CosNaming::BindingList* bindingListOf(const std::vector<BindingEntry>& entries, std::size_t from,
                                      CORBA::ULong how_many, std::size_t budget);
// The octets one reply may spend on bindings: half the message limit, so
// that the header and a reference always fit beside them.
std::size_t replyBindingBudget();

class BindingIteratorRegistry;

class BindingIterator_i : public CosNaming::_sk_BindingIterator {
 public:
  // Over rest, owned by registry; a local object of m (null: the root
  // manager) under key, its reference naming every replica of replicas
  // (none: this server's own endpoints).
  BindingIterator_i(BindingIteratorRegistry& registry, std::vector<BindingEntry> rest, korvoObjectManager* m,
                    const korvoObjectKey& key, const std::vector<ReplicaAddress>& replicas);
  ~BindingIterator_i() override;

  // Disposes of this iterator through its registry.
  void destroy() override;

  // When it was made or last used.
  std::chrono::steady_clock::time_point lastUsed() const;

 private:
  // Bindings are handed out one by one, or in lists cut to the reply
  // budget; the result is whether any was handed out. next_n with how_many
  // 0 asks for nothing that could be told apart from the end:
  // CORBA::BAD_PARAM(0, COMPLETED_NO).
  CORBA::Boolean _0KV__next_one(CosNaming::Binding*& b) override;
  CORBA::Boolean _0KV__next_n(CORBA::ULong how_many, CosNaming::BindingList*& bl) override;
  void PR_touch();

  BindingIteratorRegistry& pd_registry;
  korvo_mutex pd_lock;
  std::vector<BindingEntry> pd_rest;
  std::size_t pd_next = 0;
  std::atomic<std::chrono::steady_clock::rep> pd_lastUsed;
};

struct BindingIteratorLimits {
  std::size_t max_live = 256;
  std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(60);
};

class BindingIteratorRegistry {
 public:
  // clock: null for std::chrono::steady_clock::now. m: the manager of the
  // iterators (null: the root manager). replicas: the replicas their
  // references name (none: this server alone).
  BindingIteratorRegistry(BindingIteratorLimits limits, NamingClock clock, korvoObjectManager* m,
                          std::vector<ReplicaAddress> replicas = {});
  // Disposes of every live iterator.
  ~BindingIteratorRegistry();
  BindingIteratorRegistry(const BindingIteratorRegistry&) = delete;
  BindingIteratorRegistry& operator=(const BindingIteratorRegistry&) = delete;

  // A new ready iterator over rest, with a reference for the caller.
  // Sweeps idle iterators first and reclaims the oldest beyond the limit.
  CosNaming::BindingIterator_ptr create(std::vector<BindingEntry> rest);
  // Forgets and disposes of it; nothing when it was reclaimed already.
  void remove(BindingIterator_i* it);
  // Disposes of the iterators idle for the limit or longer; their number.
  std::size_t reclaimIdle();
  std::size_t live();

  std::chrono::steady_clock::time_point now() const;

 private:
  // Moves the idle iterators out of the list; under pd_lock.
  void PR_takeIdle(std::vector<BindingIterator_i*>& out);
  static void PR_dispose(const std::vector<BindingIterator_i*>& its);

  const BindingIteratorLimits pd_limits;
  const NamingClock pd_clock;
  korvoObjectManager* const pd_manager;
  const std::vector<ReplicaAddress> pd_replicas;
  korvo_mutex pd_lock;
  std::list<BindingIterator_i*> pd_live;  // oldest first
};

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_BINDING_ITERATOR_IMPL_H
