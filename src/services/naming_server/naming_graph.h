// NamingGraph: the naming server's graph of contexts and bindings, held in
// memory and changed one name component at a time.
//
// Every context is named by a 12-octet key, the object key under which the
// server offers it. A context maps name components (id and kind, compared as
// exact octets) to bindings. A binding names an object by its stringified
// reference, a context of this graph by its key, or a context of another
// server by its stringified reference. Walking a compound name across
// contexts, possibly remote ones, is the caller's business: the graph answers
// for one context and one component per call.
//
// Changes go through a NamingJournal when one is attached: the change is
// checked, handed to the journal, and applied only once the journal has made
// it durable. A change the journal cannot record is not applied and reports
// storage_failure.
//
// Locking: one korvo_mutex, pd_lock, guards the whole graph and is held for
// the length of every call, the journal's work included, so the journal sees
// changes in exactly the order they are applied. Reads take the same lock;
// list() hands out a copy so that callers may page through it unlocked.
#ifndef KORVO_SERVICES_NAMING_GRAPH_H
#define KORVO_SERVICES_NAMING_GRAPH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korvothread/korvothread.h"
#include "naming_server/naming_directory.h"

namespace korvo_naming {

// A change of the graph as the journal records it and replays it.
enum class NamingOp : std::uint8_t {
  new_context = 1,       // context: the new key
  destroy = 2,           // context: the key destroyed
  bind = 3,              // context, name, target (object or context)
  rebind = 4,            // context, name, target (object or context)
  unbind = 5,            // context, name
  bind_new_context = 6,  // context, name, new_key: creates and binds in one step
};

struct NamingMutation {
  NamingOp op = NamingOp::new_context;
  ContextKey context{};
  NameComponent name;
  BoundTarget target;
  ContextKey new_key{};
};

class NamingGraph;

// Durable storage behind a graph. Both calls are made with the graph's lock
// held. record() returns only once the change is durable, or false when it
// could not be made durable. applied() follows every applied change; the
// journal may read the graph there (to compact, say) but must not change it.
class NamingJournal {
 public:
  virtual ~NamingJournal() = default;
  virtual bool record(const NamingMutation& m) = 0;
  virtual void applied(const NamingGraph& graph) = 0;
};

class NamingGraph : public NamingDirectory {
 public:
  using Contents = std::map<ContextKey, std::map<NameComponent, BoundTarget>>;

  // A graph holding only the empty root context.
  explicit NamingGraph(const ContextKey& root);
  NamingGraph(const NamingGraph&) = delete;
  NamingGraph& operator=(const NamingGraph&) = delete;

  // Changes made from now on go through the journal, which the caller owns
  // and keeps alive while attached. Null detaches.
  void attach(NamingJournal* journal);

  const ContextKey& root() const override { return pd_root; }

  // The CosNaming operations, on one component of one context. Objects are
  // given as reference text; contexts as local keys or remote references.
  // bind and bind_context fail with already_bound on a bound name. rebind
  // keeps the kind of an existing binding: it fails with not_found and
  // not_object on a name bound to a context, rebind_context with not_found
  // and not_context on a name bound to an object, so that replacing a
  // binding never silently turns a context into an object or back.
  // A local context key is taken as given: bindings may name a context that
  // has since been destroyed, so the graph does not insist it exists.
  NamingResult bind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) override;
  NamingResult rebind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) override;
  NamingResult bind_context(const ContextKey& ctx, const NameComponent& n, const BoundTarget& context) override;
  NamingResult rebind_context(const ContextKey& ctx, const NameComponent& n, const BoundTarget& context) override;
  NamingResult resolve(const ContextKey& ctx, const NameComponent& n, BoundTarget* out) const override;
  NamingResult unbind(const ContextKey& ctx, const NameComponent& n) override;

  // Creates an empty context under a key the caller drew fresh.
  NamingResult new_context(const ContextKey& key) override;
  // Creates an empty context under new_key and binds it as n in ctx, in one
  // change, so a crash never leaves the new context unbound.
  NamingResult bind_new_context(const ContextKey& ctx, const NameComponent& n, const ContextKey& new_key) override;
  // Removes an empty context. Bindings elsewhere that name it are left in
  // place; they resolve to the key of a context that no longer exists.
  NamingResult destroy(const ContextKey& key) override;

  // A copy of the bindings of ctx, ordered by component.
  NamingResult list(const ContextKey& ctx, std::vector<BindingEntry>* out) const override;

  bool has_context(const ContextKey& key) const override;
  std::vector<ContextKey> startup_contexts() const override;
  std::size_t context_count() const;
  // A copy of the whole graph.
  Contents contents() const;
  // Calls emit with changes that rebuild the graph from a fresh root: first
  // every context other than the root, then every binding.
  void for_each_rebuild_step(const std::function<void(const NamingMutation&)>& emit) const;

  // Checks and applies a change read back from storage, without journaling.
  NamingResult restore(const NamingMutation& m);

 private:
  using Bindings = std::map<NameComponent, BoundTarget>;

  NamingResult perform(const NamingMutation& m);
  NamingResult check(const NamingMutation& m) const;
  void apply(const NamingMutation& m);

  mutable korvo_mutex pd_lock;
  const ContextKey pd_root;
  std::map<ContextKey, Bindings> pd_contexts;
  NamingJournal* pd_journal = nullptr;
};

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_GRAPH_H
