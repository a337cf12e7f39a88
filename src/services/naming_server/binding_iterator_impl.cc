/*
 * Pages through a vector of bindings that each iterator owns, one at a time or in lists cut to a
 * size budget. The registry makes an iterator ready and appends it to a list kept in creation
 * order; a request then moves that iterator's position and refreshes its last-use time, which
 * later sweeps compare with the idle limit. An iterator leaves the list under the registry's lock,
 * and the path that took it out disposes of it after releasing the lock, so two paths never
 * dispose of the same one.
 */
#include "naming_server/binding_iterator_impl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "korvoORB/object_table.h"
#include "korvoORB/tunables.h"

namespace korvo_naming {

namespace {

void fill(CosNaming::Binding& b, const BindingEntry& e) {
  b.binding_name.length(1);
  b.binding_name[0].id = e.name.id.c_str();
  b.binding_name[0].kind = e.name.kind.c_str();
  b.binding_type = e.type == BindingType::context ? CosNaming::ncontext : CosNaming::nobject;
}

// Octets of one binding of one component anywhere in a list: the worst
// padding, two lengths and strings, the name count and the type.
std::size_t wireSize(const BindingEntry& e) { return 4 + 4 + 4 + e.name.id.size() + 1 + 3 + 4 + e.name.kind.size() + 1 + 3 + 4; }

}  // namespace

std::size_t replyBindingBudget() { return korvoORB::MaxMessageSize() / 2; }

CosNaming::BindingList* bindingListOf(const std::vector<BindingEntry>& entries, std::size_t from,
                                      CORBA::ULong how_many, std::size_t budget) {
  // The 4 is the list's own length field. A binding with a two-octet id and an empty kind counts
  // as 30, so with a budget of 70 the total runs 34, 64, 94 and the list stops at two.
  std::size_t n = 0;
  std::size_t octets = 4;
  while (from + n < entries.size() && n < how_many) {
    octets += wireSize(entries[from + n]);
    // The first binding goes in even when it alone exceeds the budget. Otherwise next_n would
    // return an empty list, which means the end, and never get past that binding.
    if (n > 0 && octets > budget) break;
    ++n;
  }
  std::unique_ptr<CosNaming::BindingList> list(new CosNaming::BindingList);
  list->length(static_cast<CORBA::ULong>(n));
  for (std::size_t i = 0; i < n; ++i) fill((*list)[static_cast<CORBA::ULong>(i)], entries[from + i]);
  return list.release();
}

// ---------------------------------------------------------------- iterator

BindingIterator_i::BindingIterator_i(BindingIteratorRegistry& registry, std::vector<BindingEntry> rest,
                                     korvoObjectManager* m, const korvoObjectKey& key,
                                     const std::vector<ReplicaAddress>& replicas)
    : korvoObject(m), _sk_BindingIterator(key), pd_registry(registry), pd_rest(std::move(rest)),
      pd_lastUsed(registry.now().time_since_epoch().count()) {
  // Not yet ready, so no other thread sees the profiles change.
  if (!replicas.empty()) {
    ContextKey k;
    std::memcpy(k.data(), key.octets(), k.size());
    PR_setProfiles(replicaProfiles(replicas, k));
  }
}

BindingIterator_i::~BindingIterator_i() = default;

// Requests write the time without the registry's lock while a sweep reads it, hence the atomic.
// Relaxed order is enough because no other data is published through it.
void BindingIterator_i::PR_touch() {
  pd_lastUsed.store(pd_registry.now().time_since_epoch().count(), std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point BindingIterator_i::lastUsed() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(pd_lastUsed.load(std::memory_order_relaxed)));
}

// At the end b still receives a Binding, an empty one, and only the result of 0 tells the caller
// that nothing was handed out.
CORBA::Boolean BindingIterator_i::_0KV__next_one(CosNaming::Binding*& b) {
  PR_touch();
  std::unique_ptr<CosNaming::Binding> out(new CosNaming::Binding);
  CORBA::Boolean more = 0;
  {
    korvo_mutex_lock guard(pd_lock);
    if (pd_next < pd_rest.size()) {
      fill(*out, pd_rest[pd_next++]);
      more = 1;
    }
  }
  b = out.release();
  return more;
}

CORBA::Boolean BindingIterator_i::_0KV__next_n(CORBA::ULong how_many, CosNaming::BindingList*& bl) {
  if (how_many == 0) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  PR_touch();
  // Held from reading the position to advancing it, so that two requests at once cannot hand out
  // the same bindings.
  korvo_mutex_lock guard(pd_lock);
  CosNaming::BindingList* list = bindingListOf(pd_rest, pd_next, how_many, replyBindingBudget());
  pd_next += list->length();
  bl = list;
  return list->length() > 0;
}

void BindingIterator_i::destroy() { pd_registry.remove(this); }

// ---------------------------------------------------------------- registry

BindingIteratorRegistry::BindingIteratorRegistry(BindingIteratorLimits limits, NamingClock clock,
                                                 korvoObjectManager* m, std::vector<ReplicaAddress> replicas)
    : pd_limits(limits), pd_clock(std::move(clock)), pd_manager(m), pd_replicas(std::move(replicas)) {}

BindingIteratorRegistry::~BindingIteratorRegistry() {
  std::vector<BindingIterator_i*> all;
  {
    korvo_mutex_lock guard(pd_lock);
    all.assign(pd_live.begin(), pd_live.end());
    pd_live.clear();
  }
  PR_dispose(all);
}

std::chrono::steady_clock::time_point BindingIteratorRegistry::now() const {
  return pd_clock ? pd_clock() : std::chrono::steady_clock::now();
}

// Walks the whole list, since it is ordered by creation and not by use: an idle iterator may stand
// behind an older one still in use. Idle for exactly idle_limit already counts.
void BindingIteratorRegistry::PR_takeIdle(std::vector<BindingIterator_i*>& out) {
  const auto t = now();
  for (auto it = pd_live.begin(); it != pd_live.end();) {
    if (t - (*it)->lastUsed() >= pd_limits.idle_limit) {
      out.push_back(*it);
      it = pd_live.erase(it);
    } else {
      ++it;
    }
  }
}

void BindingIteratorRegistry::PR_dispose(const std::vector<BindingIterator_i*>& its) {
  for (BindingIterator_i* it : its) korvo::disposeObject(it);
}

CosNaming::BindingIterator_ptr BindingIteratorRegistry::create(std::vector<BindingEntry> rest) {
  std::vector<BindingIterator_i*> drop;
  korvoObjectKey key;
  korvoORB::generateNewKey(key);
  auto* it = new BindingIterator_i(*this, std::move(rest), pd_manager, key, pd_replicas);
  try {
    korvo::objectIsReady(it);
  } catch (...) {
    // Not yet in the list, so nothing else would free it.
    delete it;
    throw;
  }
  // The caller's reference, taken before the iterator is visible to sweeps.
  korvo::objectDuplicate(it);
  {
    korvo_mutex_lock guard(pd_lock);
    PR_takeIdle(drop);
    // Leaves room for the new iterator: with max_live 256 the list is cut to 255 before the
    // append. A max_live of 0 still keeps the new one, as the list is cut before it is added.
    const std::size_t keep = pd_limits.max_live > 0 ? pd_limits.max_live - 1 : 0;
    while (pd_live.size() > keep) {
      drop.push_back(pd_live.front());
      pd_live.pop_front();
    }
    pd_live.push_back(it);
  }
  PR_dispose(drop);
  return it;
}

// The pointer is only compared with the list until it is found there, so a call that comes after a
// sweep took the iterator does nothing.
void BindingIteratorRegistry::remove(BindingIterator_i* it) {
  bool found = false;
  {
    korvo_mutex_lock guard(pd_lock);
    auto at = std::find(pd_live.begin(), pd_live.end(), it);
    if (at != pd_live.end()) {
      pd_live.erase(at);
      found = true;
    }
  }
  if (found) korvo::disposeObject(it);
}

std::size_t BindingIteratorRegistry::reclaimIdle() {
  std::vector<BindingIterator_i*> drop;
  {
    korvo_mutex_lock guard(pd_lock);
    PR_takeIdle(drop);
  }
  PR_dispose(drop);
  return drop.size();
}

std::size_t BindingIteratorRegistry::live() {
  korvo_mutex_lock guard(pd_lock);
  return pd_live.size();
}

}  // namespace korvo_naming
