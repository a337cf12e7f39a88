/*
 * Keeps a naming graph as a map from context key to a map of bindings, and reduces each public
 * change to one NamingMutation handed to perform(). There check() decides the outcome without
 * touching the maps, the journal (if attached) records the change, and apply() carries it out, all
 * under one hold of pd_lock. Replay enters through restore(), which uses the same check() and
 * apply() but skips the journal. Reads look straight into the maps under the same lock and hand
 * back copies, so a caller never holds a pointer into the graph.
 */
#include "naming_server/naming_graph.h"

#include <utility>

namespace korvo_naming {

BoundTarget BoundTarget::object(std::string reference) {
  BoundTarget t;
  t.type = BindingType::object;
  t.reference = std::move(reference);
  return t;
}

// The reference stays empty: local is what tells readers to look at the key and not at the text.
BoundTarget BoundTarget::local_context(const ContextKey& key) {
  BoundTarget t;
  t.type = BindingType::context;
  t.local = true;
  t.key = key;
  return t;
}

BoundTarget BoundTarget::remote_context(std::string reference) {
  BoundTarget t;
  t.type = BindingType::context;
  t.reference = std::move(reference);
  return t;
}

// Only the field that local selects is compared, so a leftover value in the other one does not
// matter: two local targets with equal keys are equal whatever their reference texts hold.
bool BoundTarget::operator==(const BoundTarget& o) const {
  if (type != o.type || local != o.local) return false;
  return local ? key == o.key : reference == o.reference;
}

const char* to_string(NamingStatus s) {
  switch (s) {
    case NamingStatus::ok: return "ok";
    case NamingStatus::not_found: return "not found";
    case NamingStatus::already_bound: return "already bound";
    case NamingStatus::not_empty: return "context not empty";
    case NamingStatus::invalid_name: return "invalid name";
    case NamingStatus::no_such_context: return "no such context";
    case NamingStatus::key_in_use: return "context key already in use";
    case NamingStatus::root_context: return "the root context cannot be destroyed";
    case NamingStatus::too_large: return "name or reference too large";
    case NamingStatus::storage_failure: return "change could not be stored";
    case NamingStatus::unavailable: return "shared store unavailable";
    case NamingStatus::outcome_unknown: return "outcome of the change unknown";
  }
  // Reached only by a value that is none of the enumerators. With no default in the switch, a
  // compiler that checks enum switches can point out a new status that has no text.
  return "unknown status";
}

namespace {

// An empty id with an empty kind names nothing; an empty id alone is allowed.
bool valid_name(const NameComponent& n) { return !(n.id.empty() && n.kind.empty()); }

// The limits are inclusive and apply to id and kind separately: an id of 65536 octets passes, one
// of 65537 does not.
bool within_limits(const NameComponent& n) {
  return n.id.size() <= kMaxComponentOctets && n.kind.size() <= kMaxComponentOctets;
}

// bind_new_context is left out because its mutation carries only new_key; apply() builds the
// target from that.
bool has_target(NamingOp op) { return op == NamingOp::bind || op == NamingOp::rebind; }

// Forces the type to context whatever the caller set, and blanks the field that local makes
// meaningless, so that what is journaled and stored has one form for each target.
BoundTarget as_context(const BoundTarget& t) {
  BoundTarget c = t;
  c.type = BindingType::context;
  if (c.local)
    c.reference.clear();
  else
    c.key = ContextKey{};
  return c;
}

}  // namespace

// The root is present from the start and check() refuses to destroy it, so pd_contexts is never
// empty.
NamingGraph::NamingGraph(const ContextKey& root) : pd_root(root) { pd_contexts.emplace(root, Bindings{}); }

void NamingGraph::attach(NamingJournal* journal) {
  // perform() reads pd_journal both before and after applying a change. Taking the lock keeps a
  // swap from falling between the two, and means that once a detach returns no change is still
  // using the old journal.
  korvo_mutex_lock guard(pd_lock);
  pd_journal = journal;
}

// Expects pd_lock to be held and changes nothing, so a refused mutation leaves no trace. The order
// of the tests decides which status is reported when several would fit.
NamingResult NamingGraph::check(const NamingMutation& m) const {
  switch (m.op) {
    case NamingOp::new_context:
      return pd_contexts.count(m.context) ? NamingResult::fail(NamingStatus::key_in_use) : NamingResult::success();
    case NamingOp::destroy: {
      auto it = pd_contexts.find(m.context);
      if (it == pd_contexts.end()) return NamingResult::fail(NamingStatus::no_such_context);
      // Tested before emptiness, so destroying a root that holds bindings reports root_context and
      // not not_empty.
      if (m.context == pd_root) return NamingResult::fail(NamingStatus::root_context);
      if (!it->second.empty()) return NamingResult::fail(NamingStatus::not_empty);
      return NamingResult::success();
    }
    case NamingOp::bind:
    case NamingOp::rebind:
    case NamingOp::unbind:
    case NamingOp::bind_new_context:
      break;
  }
  auto ctx = pd_contexts.find(m.context);
  // The context comes first: an operation on a destroyed context reports no_such_context even if
  // the name is invalid too.
  if (ctx == pd_contexts.end()) return NamingResult::fail(NamingStatus::no_such_context);
  if (!valid_name(m.name)) return NamingResult::fail(NamingStatus::invalid_name);
  if (!within_limits(m.name)) return NamingResult::fail(NamingStatus::too_large);
  // A local target is a fixed-size key and has no text to measure.
  if (has_target(m.op) && !m.target.local && m.target.reference.size() > kMaxReferenceOctets)
    return NamingResult::fail(NamingStatus::too_large);
  // Objects are only ever held as reference text.
  if (has_target(m.op) && m.target.type == BindingType::object && m.target.local)
    return NamingResult::fail(NamingStatus::invalid_name);

  auto bound = ctx->second.find(m.name);
  switch (m.op) {
    case NamingOp::bind:
      return bound == ctx->second.end() ? NamingResult::success() : NamingResult::fail(NamingStatus::already_bound);
    case NamingOp::rebind:
      // An unbound name passes, so rebind also creates bindings. For a bound name the types must
      // agree: with the name bound to a context and an object as new target, the result is
      // not_found with not_object.
      if (bound != ctx->second.end() && bound->second.type != m.target.type)
        return NamingResult::not_found(m.target.type == BindingType::object ? NotFoundReason::not_object
                                                                             : NotFoundReason::not_context);
      return NamingResult::success();
    case NamingOp::unbind:
      return bound == ctx->second.end() ? NamingResult::not_found(NotFoundReason::missing_node)
                                        : NamingResult::success();
    case NamingOp::bind_new_context:
      if (bound != ctx->second.end()) return NamingResult::fail(NamingStatus::already_bound);
      // Since a taken name is reported first, key_in_use tells the caller that the name was free
      // and only another key is needed. Giving ctx itself as new_key also ends here, as that
      // context exists.
      if (pd_contexts.count(m.new_key)) return NamingResult::fail(NamingStatus::key_in_use);
      return NamingResult::success();
    default:
      return NamingResult::success();
  }
}

// Does no checking of its own and must follow a successful check() under the same hold of pd_lock.
// The operator[] lookups below would otherwise quietly create a context for an unknown key, even
// for an unbind.
void NamingGraph::apply(const NamingMutation& m) {
  switch (m.op) {
    case NamingOp::new_context:
      pd_contexts.emplace(m.context, Bindings{});
      break;
    case NamingOp::destroy:
      pd_contexts.erase(m.context);
      break;
    case NamingOp::bind:
    case NamingOp::rebind:
      pd_contexts[m.context][m.name] = m.target;
      break;
    case NamingOp::unbind:
      pd_contexts[m.context].erase(m.name);
      break;
    case NamingOp::bind_new_context:
      pd_contexts.emplace(m.new_key, Bindings{});
      pd_contexts[m.context][m.name] = BoundTarget::local_context(m.new_key);
      break;
  }
}

NamingResult NamingGraph::perform(const NamingMutation& m) {
  korvo_mutex_lock guard(pd_lock);
  NamingResult r = check(m);
  if (!r.ok()) return r;
  // Recording comes before applying, so a failed record leaves memory as it was and no reader sees
  // a change that is not durable.
  if (pd_journal && !pd_journal->record(m)) return NamingResult::fail(NamingStatus::storage_failure);
  apply(m);
  // Called after apply(), so the graph the journal is given already includes this change.
  if (pd_journal) pd_journal->applied(*this);
  return r;
}

// A replayed change has to pass the same checks as a live one; one that does not fit is skipped
// and its status returned, leaving the caller to decide whether to go on. Not journaling keeps
// replay from recording the same changes again.
NamingResult NamingGraph::restore(const NamingMutation& m) {
  korvo_mutex_lock guard(pd_lock);
  NamingResult r = check(m);
  if (r.ok()) apply(m);
  return r;
}

NamingResult NamingGraph::bind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) {
  NamingMutation m;
  m.op = NamingOp::bind;
  m.context = ctx;
  m.name = n;
  m.target = BoundTarget::object(reference);
  return perform(m);
}

NamingResult NamingGraph::rebind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) {
  NamingMutation m;
  m.op = NamingOp::rebind;
  m.context = ctx;
  m.name = n;
  m.target = BoundTarget::object(reference);
  return perform(m);
}

// Shares NamingOp::bind with bind(); the target's type alone tells the two apart in the journal
// and in check().
NamingResult NamingGraph::bind_context(const ContextKey& ctx, const NameComponent& n, const BoundTarget& context) {
  NamingMutation m;
  m.op = NamingOp::bind;
  m.context = ctx;
  m.name = n;
  m.target = as_context(context);
  return perform(m);
}

NamingResult NamingGraph::rebind_context(const ContextKey& ctx, const NameComponent& n, const BoundTarget& context) {
  NamingMutation m;
  m.op = NamingOp::rebind;
  m.context = ctx;
  m.name = n;
  m.target = as_context(context);
  return perform(m);
}

NamingResult NamingGraph::unbind(const ContextKey& ctx, const NameComponent& n) {
  NamingMutation m;
  m.op = NamingOp::unbind;
  m.context = ctx;
  m.name = n;
  return perform(m);
}

NamingResult NamingGraph::new_context(const ContextKey& key) {
  NamingMutation m;
  m.op = NamingOp::new_context;
  m.context = key;
  return perform(m);
}

NamingResult NamingGraph::bind_new_context(const ContextKey& ctx, const NameComponent& n, const ContextKey& new_key) {
  NamingMutation m;
  m.op = NamingOp::bind_new_context;
  m.context = ctx;
  m.name = n;
  m.new_key = new_key;
  return perform(m);
}

NamingResult NamingGraph::destroy(const ContextKey& key) {
  NamingMutation m;
  m.op = NamingOp::destroy;
  m.context = key;
  return perform(m);
}

// Answers with the stored target without following it, so a local key may name a context that is
// gone. On failure out is left untouched, and a null out just tests whether the name is bound.
// Size is not checked: an overlong name can never have been bound, so it comes out as
// missing_node, where unbind() reports too_large.
NamingResult NamingGraph::resolve(const ContextKey& ctx, const NameComponent& n, BoundTarget* out) const {
  korvo_mutex_lock guard(pd_lock);
  auto c = pd_contexts.find(ctx);
  if (c == pd_contexts.end()) return NamingResult::fail(NamingStatus::no_such_context);
  if (!valid_name(n)) return NamingResult::fail(NamingStatus::invalid_name);
  auto b = c->second.find(n);
  if (b == c->second.end()) return NamingResult::not_found(NotFoundReason::missing_node);
  if (out) *out = b->second;
  return NamingResult::success();
}

NamingResult NamingGraph::list(const ContextKey& ctx, std::vector<BindingEntry>* out) const {
  korvo_mutex_lock guard(pd_lock);
  auto c = pd_contexts.find(ctx);
  if (c == pd_contexts.end()) return NamingResult::fail(NamingStatus::no_such_context);
  // A null out only asks whether the context exists. Otherwise earlier contents are replaced, and
  // the entries follow the map's order, by id and then kind.
  if (out) {
    out->clear();
    out->reserve(c->second.size());
    for (const auto& [name, target] : c->second) out->push_back(BindingEntry{name, target.type});
  }
  return NamingResult::success();
}

bool NamingGraph::has_context(const ContextKey& key) const {
  korvo_mutex_lock guard(pd_lock);
  return pd_contexts.count(key) != 0;
}

// The root is among the keys, since it is stored like any other context.
std::vector<ContextKey> NamingGraph::startup_contexts() const {
  korvo_mutex_lock guard(pd_lock);
  std::vector<ContextKey> keys;
  keys.reserve(pd_contexts.size());
  for (const auto& entry : pd_contexts) keys.push_back(entry.first);
  return keys;
}

std::size_t NamingGraph::context_count() const {
  korvo_mutex_lock guard(pd_lock);
  return pd_contexts.size();
}

NamingGraph::Contents NamingGraph::contents() const {
  korvo_mutex_lock guard(pd_lock);
  return pd_contexts;
}

// Contexts go first because check() refuses a bind into a context that does not exist yet. A root
// and two contexts holding three bindings in all give five steps: two new_context, then three
// bind. emit runs with pd_lock held and gets the same mutation object refilled each time, so it
// must copy what it wants to keep.
void NamingGraph::for_each_rebuild_step(const std::function<void(const NamingMutation&)>& emit) const {
  korvo_mutex_lock guard(pd_lock);
  NamingMutation m;
  m.op = NamingOp::new_context;
  for (const auto& entry : pd_contexts) {
    // A fresh graph already holds its root, and a new_context for it would fail with key_in_use.
    if (entry.first == pd_root) continue;
    m.context = entry.first;
    emit(m);
  }
  // Plain bind serves for objects and contexts alike, as the stored target carries its type. A
  // binding to a destroyed context is rebuilt too, because check() does not look up a target's
  // key.
  m.op = NamingOp::bind;
  for (const auto& [key, bindings] : pd_contexts) {
    m.context = key;
    for (const auto& [name, target] : bindings) {
      m.name = name;
      m.target = target;
      emit(m);
    }
  }
}

}  // namespace korvo_naming
