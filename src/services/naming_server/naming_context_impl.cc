#include "naming_server/naming_context_impl.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvoORB/call_timeout.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/idl_support.h"
#include "korvoORB/invocation.h"
#include "korvoORB/ior.h"
#include "korvoORB/loader.h"
#include "korvoORB/name_text.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"

namespace korvo_naming {

using CosNaming::Name;
using CosNaming::NamingContext;
using CosNaming::NamingContext_ptr;
using CosNaming::NamingContext_var;

// Copies the raw octets, c.size() of them; the static_assert below ties that count to the size of
// an object key, so the copy cannot run past either side.
ContextKey toContextKey(const korvoObjectKey& k) {
  ContextKey c;
  std::memcpy(c.data(), k.octets(), c.size());
  return c;
}

korvoObjectKey toObjectKey(const ContextKey& k) { return korvoObjectKey::fromOctets(k.data()); }

ContextKey freshContextKey() {
  korvoObjectKey k;
  korvoORB::generateNewKey(k);
  return toContextKey(k);
}

namespace {

static_assert(sizeof(ContextKey) == korvoObjectKey::size, "context keys are object keys");

// Keys drawn for one new context before giving up: the generator repeats
// no key within a process, so only keys stored by earlier runs can clash.
constexpr int kKeyAttempts = 16;

// The textual key under which the root is reached (corbaloc::HOST:PORT/NameService).
constexpr char kNameService[] = "NameService";

// The service whose loader hook is installed.
std::atomic<NamingService*> loaderService{nullptr};

// A null id or kind becomes an empty string, so a component with a null part and one with an empty
// part find the same graph entry.
NameComponent component(const CosNaming::NameComponent& c) {
  return NameComponent{c.id.in() ? c.id.in() : "", c.kind.in() ? c.kind.in() : ""};
}

// The components from index i on: the part of the name not yet resolved.
Name tail(const Name& n, CORBA::ULong i) {
  // For a/b/c and i = 1 the result is b/c. i may equal the length, which gives an empty name, but
  // must not exceed it, since the subtraction is unsigned.
  Name rest;
  rest.length(n.length() - i);
  for (CORBA::ULong k = i; k < n.length(); ++k) rest[k - i] = n[k];
  return rest;
}

void checkName(const Name& n) {
  // A name without components is refused before the graph is touched; walk depends on this when it
  // computes length() - 1.
  if (n.length() == 0) throw NamingContext::InvalidName();
  for (CORBA::ULong i = 0; i < n.length(); ++i) {
    const char* id = n[i].id.in();
    const char* kind = n[i].kind.in();
    // One empty part is allowed, so a component with only a kind passes. Null counts as empty
    // here, in line with component().
    if ((!id || !*id) && (!kind || !*kind)) throw NamingContext::InvalidName();
  }
}

// The failure of a graph operation on component i of n, as the interface
// raises it. own: the context addressed is the servant's own, whose loss
// is the target's non-existence rather than a broken path.
[[noreturn]] void raise(const NamingResult& r, const Name& n, CORBA::ULong i, bool own) {
  switch (r.status) {
    case NamingStatus::not_found:
      throw NamingContext::NotFound(static_cast<NamingContext::NotFoundReason>(r.why), tail(n, i));
    case NamingStatus::already_bound:
      throw NamingContext::AlreadyBound();
    case NamingStatus::not_empty:
      throw NamingContext::NotEmpty();
    case NamingStatus::invalid_name:
      throw NamingContext::InvalidName();
    case NamingStatus::no_such_context:
      if (own) throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
      // A binding that names a context destroyed since.
      throw NamingContext::NotFound(NamingContext::missing_node, tail(n, i));
    case NamingStatus::root_context:
      throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
    case NamingStatus::too_large:
      throw CORBA::IMP_LIMIT(0, CORBA::COMPLETED_NO);
    case NamingStatus::storage_failure:
      throw CORBA::PERSIST_STORE(0, CORBA::COMPLETED_NO);
    case NamingStatus::unavailable:
      throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
    case NamingStatus::outcome_unknown:
      throw CORBA::TRANSIENT(0, CORBA::COMPLETED_MAYBE);
    case NamingStatus::key_in_use:
    case NamingStatus::ok:
      break;
  }
  throw CORBA::INTERNAL(0, CORBA::COMPLETED_NO);
}

std::string referenceText(CORBA::Object_ptr obj) {
  // A nil object goes on as a null pointer, so a nil object is not refused here, while
  // contextTarget refuses a nil context.
  const korvoObject* core = obj ? obj->PR_getobj() : nullptr;
  CORBA::String_var text(korvo::objectToString(core));
  return std::string(text.in());
}

// The inverse of referenceText. The result belongs to the caller: remoteContext puts it in a _var,
// and resolve passes it on to its own caller.
CORBA::Object_ptr objectOf(const std::string& text) {
  korvoObject* core = korvo::stringToObject(text.c_str());
  if (!core) return CORBA::Object::_nil();
  return static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr));
}

// The longest a request handed to a context of another server may take.
// Servers whose contexts are bound in each other in a cycle hand a long
// name back and forth, each hand-over holding a connection until the
// connections between them run out; the timeout ends that wait, and the
// caller gets CannotProceed.
constexpr CORBA::ULong kForwardTimeoutMs = 10000;

// The handlers of a context of another server that a request is handed to:
// the request's own thread waits on it, so a server that is gone must not
// keep it retrying. One new attempt after a transient failure (a connection
// that the other server closed meanwhile), none after anything else.
CORBA::Boolean retryOnce(void*, CORBA::ULong n, const CORBA::TRANSIENT&) { return n < 1; }
CORBA::Boolean neverRetry(void*, CORBA::ULong, const CORBA::COMM_FAILURE&) { return 0; }
CORBA::Boolean neverRetrySystem(void*, CORBA::ULong, const CORBA::SystemException&) { return 0; }

void boundRetries(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj) || !obj->PR_getobj()->is_proxy()) return;
  korvoORB::installTransientExceptionHandler(obj, nullptr, retryOnce);
  korvoORB::installCommFailureExceptionHandler(obj, nullptr, neverRetry);
  korvoORB::installSystemExceptionHandler(obj, nullptr, neverRetrySystem);
  korvoORB::setCallTimeout(obj, kForwardTimeoutMs);
}

// Where a walk over all components but the last ended.
struct WalkEnd {
  ContextKey context{};        // the local context holding the last component
  NamingContext_var remote;    // or the context of another server, to take
  CORBA::ULong from = 0;       // n[from..] on from there
  // When this is true, context still names the local context that holds the binding to remote, and
  // the final step must go through forward instead of the graph.
  bool isRemote() const { return !CORBA::is_nil(remote); }
};

}  // namespace

// ---------------------------------------------------------------- servant

NamingContext_i::NamingContext_i(NamingService& svc, const ContextKey& key, korvoObjectManager* m)
    : korvoObject(m), _sk_NamingContext(toObjectKey(key)), pd_service(svc), pd_key(key) {
  // Not yet ready, so no other thread sees the profiles change.
  if (!svc.replicas().empty()) PR_setProfiles(replicaProfiles(svc.replicas(), key));
}

NamingContext_i::~NamingContext_i() = default;

namespace {

class walker {
 public:
  walker(NamingService& svc, const ContextKey& own) : pd_svc(svc), pd_own(own) {}

  // Resolves every component but the last, locally as far as the contexts
  // are this graph's.
  WalkEnd walk(const Name& n) {
    checkName(n);
    WalkEnd end;
    end.context = pd_own;
    const CORBA::ULong last = n.length() - 1;
    for (CORBA::ULong i = 0; i < last; ++i) {
      BoundTarget t;
      const NamingResult r = pd_svc.graph().resolve(end.context, component(n[i]), &t);
      if (!r.ok()) raise(r, n, i, end.context == pd_own && i == 0);
      if (t.type == BindingType::object) throw NamingContext::NotFound(NamingContext::not_context, tail(n, i));
      if (t.local) {
        end.context = t.key;
        continue;
      }
      ContextKey own{};
      end.remote = remoteContext(t.reference, end.context, n, i, &own);
      if (CORBA::is_nil(end.remote)) {
        end.context = own;
        continue;
      }
      end.from = i + 1;
      return end;
    }
    end.from = last;
    return end;
  }

  // The final step's failure: own when it is the servant's context.
  [[noreturn]] void fail(const NamingResult& r, const Name& n, const WalkEnd& end) {
    raise(r, n, end.from, end.context == pd_own);
  }

  // Hands the operation over to the context of another server with the
  // rest of the name. Its user exceptions pass on as they are; when it
  // cannot be reached, or no slot is free, the caller is told to go on
  // there itself.
  template <class Op>
  auto forward(const Name& n, const WalkEnd& end, Op&& op) {
    // This holds at least one component, because walk stops at a remote context only before the
    // last one.
    const Name rest = tail(n, end.from);
    // Thrown before the guard below exists, so a slot that was never taken is not given back.
    if (!pd_svc.beginForward()) throw NamingContext::CannotProceed(end.remote, rest);
    // Gives the slot back on a normal return as well as when op throws.
    struct slot {
      NamingService& svc;
      ~slot() { svc.endForward(); }
    } held{pd_svc};
    try {
      // User exceptions need no translation. They carry the unresolved end of the name, and that
      // end is the same seen from here: if a/b/c is handed over after a and c is missing, the
      // other context reports c, which is also right for the first caller.
      return op(end.remote.in(), rest);
    } catch (const CORBA::SystemException&) {
      throw NamingContext::CannotProceed(end.remote, rest);
    }
  }

 private:
  // The context of another server that text names, ready to be called;
  // nil, with its key in own, when it names a context of this service,
  // which is walked here instead.
  NamingContext_ptr remoteContext(const std::string& text, const ContextKey& holder, const Name& n,
                                  CORBA::ULong i, ContextKey* own) {
    try {
      CORBA::Object_var obj(objectOf(text));
      if (pd_svc.ownContext(obj, own)) return NamingContext::_nil();
      // Narrowing a reference without a type asks its server.
      boundRetries(obj);
      NamingContext_var nc(NamingContext::_narrow(obj));
      if (!CORBA::is_nil(nc)) {
        boundRetries(nc);
        return nc._retn();
      }
    } catch (const CORBA::SystemException&) {
    }
    // The stored reference cannot be used from here: the caller may try
    // from the context that holds it.
    NamingContext_ptr holderServant = pd_svc.servant(holder);
    NamingContext_var here(holderServant ? holderServant : NamingContext::_nil());
    throw NamingContext::CannotProceed(here, tail(n, i));
  }

  NamingService& pd_svc;
  const ContextKey pd_own;
};

}  // namespace

// The walk and the graph call take the graph lock separately. If the context is destroyed in
// between, the graph call finds it missing and w.fail turns that into the fitting exception, so no
// lock has to span both.
void NamingContext_i::bind(const Name& n, CORBA::Object_ptr obj) {
  walker w(pd_service, pd_key);
  const WalkEnd end = w.walk(n);
  if (end.isRemote()) {
    w.forward(n, end, [&](NamingContext_ptr nc, const Name& rest) { nc->bind(rest, obj); });
    return;
  }
  const NamingResult r = pd_service.graph().bind(end.context, component(n[end.from]), referenceText(obj));
  if (!r.ok()) w.fail(r, n, end);
}

// Adds the name if it is free and replaces an object bound there. If the name is bound to a
// context, the graph refuses and the client gets NotFound with not_object.
void NamingContext_i::rebind(const Name& n, CORBA::Object_ptr obj) {
  walker w(pd_service, pd_key);
  const WalkEnd end = w.walk(n);
  if (end.isRemote()) {
    w.forward(n, end, [&](NamingContext_ptr nc, const Name& rest) { nc->rebind(rest, obj); });
    return;
  }
  const NamingResult r = pd_service.graph().rebind(end.context, component(n[end.from]), referenceText(obj));
  if (!r.ok()) w.fail(r, n, end);
}

namespace {

// How a context given to bind_context is stored: by key when it is a
// context of the same graph, else by its reference.
BoundTarget contextTarget(NamingService& svc, NamingContext_ptr nc) {
  if (CORBA::is_nil(nc)) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  ContextKey own{};
  if (svc.ownContext(nc, &own)) return BoundTarget::local_context(own);
  return BoundTarget::remote_context(referenceText(nc));
}

}  // namespace

// nc is examined only after the walk: with a broken path and a nil context the client sees
// NotFound, not BAD_PARAM. After a hand-over the check is left to the other server.
void NamingContext_i::bind_context(const Name& n, NamingContext_ptr nc) {
  walker w(pd_service, pd_key);
  const WalkEnd end = w.walk(n);
  if (end.isRemote()) {
    w.forward(n, end, [&](NamingContext_ptr remote, const Name& rest) { remote->bind_context(rest, nc); });
    return;
  }
  const NamingResult r =
      pd_service.graph().bind_context(end.context, component(n[end.from]), contextTarget(pd_service, nc));
  if (!r.ok()) w.fail(r, n, end);
}

// A context that loses its binding here stays in the graph and can still be reached by its
// reference; it goes away only through destroy.
void NamingContext_i::rebind_context(const Name& n, NamingContext_ptr nc) {
  walker w(pd_service, pd_key);
  const WalkEnd end = w.walk(n);
  if (end.isRemote()) {
    w.forward(n, end, [&](NamingContext_ptr remote, const Name& rest) { remote->rebind_context(rest, nc); });
    return;
  }
  const NamingResult r =
      pd_service.graph().rebind_context(end.context, component(n[end.from]), contextTarget(pd_service, nc));
  if (!r.ok()) w.fail(r, n, end);
}

CORBA::Object_ptr NamingContext_i::resolve(const Name& n) {
  walker w(pd_service, pd_key);
  const WalkEnd end = w.walk(n);
  if (end.isRemote())
    return w.forward(n, end, [&](NamingContext_ptr nc, const Name& rest) { return nc->resolve(rest); });
  BoundTarget t;
  const NamingResult r = pd_service.graph().resolve(end.context, component(n[end.from]), &t);
  if (!r.ok()) w.fail(r, n, end);
  // A local context is answered with its servant, and the reference added by servant() passes to
  // the caller.
  if (t.type == BindingType::context && t.local) {
    NamingContext_i* s = pd_service.servant(t.key);
    // Destroying a context leaves the bindings that name it in place, so a binding can be found
    // while its context is gone.
    if (!s) throw NamingContext::NotFound(NamingContext::missing_node, tail(n, end.from));
    return static_cast<CORBA::Object_ptr>(s);
  }
  // Covers objects and contexts of other servers. As this is the last component, a remote context
  // is itself the result and no hand-over takes place.
  return objectOf(t.reference);
}

// Removes just the entry. A context bound under the name keeps its contents and its servant.
void NamingContext_i::unbind(const Name& n) {
  walker w(pd_service, pd_key);
  const WalkEnd end = w.walk(n);
  if (end.isRemote()) {
    w.forward(n, end, [&](NamingContext_ptr nc, const Name& rest) { nc->unbind(rest); });
    return;
  }
  const NamingResult r = pd_service.graph().unbind(end.context, component(n[end.from]));
  if (!r.ok()) w.fail(r, n, end);
}

NamingContext_ptr NamingContext_i::new_context() {
  // The graph call below does not look at pd_key, so a destroyed context would otherwise still
  // create new ones.
  if (!pd_service.graph().has_context(pd_key)) throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
  for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
    const ContextKey key = freshContextKey();
    const NamingResult r = pd_service.graph().new_context(key);
    // Nothing was stored for this key, so another can be tried, up to kKeyAttempts times.
    if (r.status == NamingStatus::key_in_use) continue;
    // No name is involved, so an empty one is passed. What remains is a change that could not be
    // stored, raised as PERSIST_STORE.
    if (!r.ok()) raise(r, Name(), 0, false);
    NamingContext_i* s = pd_service.servant(key);
    // Destroyed by another client before it could be handed out.
    if (!s) throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_YES);
    return s;
  }
  throw CORBA::NO_RESOURCES(0, CORBA::COMPLETED_NO);
}

NamingContext_ptr NamingContext_i::bind_new_context(const Name& n) {
  walker w(pd_service, pd_key);
  const WalkEnd end = w.walk(n);
  if (end.isRemote())
    return w.forward(n, end, [&](NamingContext_ptr nc, const Name& rest) { return nc->bind_new_context(rest); });
  // The graph tests the name before the key. A name already bound therefore ends the loop at once
  // with AlreadyBound, and key_in_use means that a new key alone can help.
  for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
    const ContextKey key = freshContextKey();
    const NamingResult r = pd_service.graph().bind_new_context(end.context, component(n[end.from]), key);
    if (r.status == NamingStatus::key_in_use) continue;
    if (!r.ok()) w.fail(r, n, end);
    NamingContext_i* s = pd_service.servant(key);
    // COMPLETED_YES, because the context was created and bound before someone else destroyed it.
    if (!s) throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_YES);
    return s;
  }
  throw CORBA::NO_RESOURCES(0, CORBA::COMPLETED_NO);
}

CORBA::Boolean NamingContext_i::dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  // The text operations are picked out by name before the skeleton sees the request. A null op
  // skips the comparisons and goes to the skeleton.
  if (op && (std::strcmp(op, "resolve_str") == 0 || std::strcmp(op, "to_name") == 0 ||
             std::strcmp(op, "to_string") == 0))
    return PR_dispatchText(s, op, response_expected);
  return CosNaming::_sk_NamingContext::dispatch(s, op, response_expected);
}

CORBA::Boolean NamingContext_i::PR_dispatchText(GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  using NC = CosNaming::NamingContext;
  // dispatch lets three names through, so whatever is neither to_string nor to_name below is
  // resolve_str.
  const bool toString = std::strcmp(op, "to_string") == 0;
  Name n;
  CORBA::String_var text;
  // to_string takes a name and the other two take a string. The argument has to be read in full
  // before RequestReceived, which ends the input side of the call.
  if (toString) n <<= s;
  else text = korvo::cdr_get_terminated_string(s, CORBA::COMPLETED_NO);
  s.RequestReceived();
  // Only the result of the operation is written here; its user exceptions
  // become USER_EXCEPTION replies below, system exceptions pass on.
  auto run = [&]() {
    // In each branch InitialiseReply comes after the work that can fail. Once it has run, the
    // reply is marked NO_EXCEPTION and a user exception could no longer be sent.
    if (toString) {
      if (n.length() == 0) throw NC::InvalidName();
      // Only null parts are refused here; a component whose id and kind are both empty strings
      // passes this check.
      for (CORBA::ULong i = 0; i < n.length(); ++i)
        if (!n[i].id.in() || !n[i].kind.in()) throw NC::InvalidName();
      CORBA::String_var result(korvoORB::nameToString(n));
      if (!response_expected) return;
      // The length is used twice, for the announced message size and for the writing, and the two
      // must agree.
      const std::size_t len = korvo::cdr_string_length(result.in());
      s.InitialiseReply(GIOP::NO_EXCEPTION, korvo::stringArgSize(GIOP_S::ReplyHeaderSize(), len));
      korvo::cdr_put_string(result.in(), len, s);
      return;
    }
    std::unique_ptr<Name> name(korvoORB::stringToName(text.in()));
    if (std::strcmp(op, "to_name") == 0) {
      if (!response_expected) return;
      // The size is counted from the end of the reply header, because CDR alignment depends on the
      // position in the message.
      s.InitialiseReply(GIOP::NO_EXCEPTION, korvo::idlCheckedSize(name->NP_alignedSize(GIOP_S::ReplyHeaderSize())));
      *name >>= s;
      return;
    }
    // The same resolve as for the binary operation, including hand-overs to other servers. The
    // _var drops the reference once the result is marshalled or an exception leaves.
    CORBA::Object_var result(resolve(*name));
    if (!response_expected) return;
    s.InitialiseReply(GIOP::NO_EXCEPTION,
                      korvo::idlCheckedSize(CORBA::Object::NP_alignedSize(result.in(), GIOP_S::ReplyHeaderSize())));
    CORBA::Object::marshalObjRef(result.in(), s);
  };
  if (!response_expected) {
    // The caller waits for nothing: what the operation raises goes nowhere.
    try {
      run();
    } catch (const CORBA::Exception&) {
    }
    s.ReplyCompleted();
    return 1;
  }
  try {
    // resolve raises just these three user exceptions. Returning 1 tells the caller that the
    // operation was known and has been answered.
    run();
  } catch (const NC::NotFound& e) {
    korvo::idlReplyUserException(s, CosNaming_NamingContext_NotFound_IntfRepoID,
                                 sizeof(CosNaming_NamingContext_NotFound_IntfRepoID), e);
    return 1;
  } catch (const NC::CannotProceed& e) {
    korvo::idlReplyUserException(s, CosNaming_NamingContext_CannotProceed_IntfRepoID,
                                 sizeof(CosNaming_NamingContext_CannotProceed_IntfRepoID), e);
    return 1;
  } catch (const NC::InvalidName& e) {
    korvo::idlReplyUserException(s, CosNaming_NamingContext_InvalidName_IntfRepoID,
                                 sizeof(CosNaming_NamingContext_InvalidName_IntfRepoID), e);
    return 1;
  }
  s.ReplyCompleted();
  return 1;
}

void NamingContext_i::destroy() {
  // The graph decides first: if it refuses, for the root or a context with bindings, the servant
  // stays in service. Once the key is gone from the graph, servant() cannot make a new servant for
  // it.
  const NamingResult r = pd_service.graph().destroy(pd_key);
  if (!r.ok()) raise(r, Name(), 0, true);
  // Comes last because it disposes of this very servant.
  pd_service.forget(this);
}

void NamingContext_i::_0KV__list(CORBA::ULong how_many, CosNaming::BindingList*& bl,
                                 CosNaming::BindingIterator_ptr& bi) {
  std::vector<BindingEntry> entries;
  // Copies the bindings in one locked step, so the list and the iterator show the same moment even
  // if the context changes later.
  const NamingResult r = pd_service.graph().list(pd_key, &entries);
  if (!r.ok()) raise(r, Name(), 0, true);
  // Held by a unique_ptr until the end, so the list is freed if creating the iterator throws.
  std::unique_ptr<CosNaming::BindingList> first(bindingListOf(entries, 0, how_many, replyBindingBudget()));
  CosNaming::BindingIterator_ptr rest = CosNaming::BindingIterator::_nil();
  // The length actually produced decides, not how_many. With 10 entries and 4 in the first list,
  // the other 6 move to an iterator; if everything fits, the client gets a nil iterator.
  if (first->length() < entries.size()) {
    entries.erase(entries.begin(), entries.begin() + first->length());
    rest = pd_service.iterators().create(std::move(entries));
  }
  bl = first.release();
  bi = rest;
}

// ---------------------------------------------------------------- service

NamingService::NamingService(NamingDirectory& graph, NamingServiceOptions options)
    : pd_graph(graph), pd_options(std::move(options)),
      pd_iterators(pd_options.iterators, pd_options.clock, pd_options.manager, pd_options.replicas) {}

NamingService::~NamingService() {
  // The hooks go first, so that loader calls arriving from now on no longer find this service.
  removeLoader();
  std::vector<NamingContext_i*> all;
  {
    korvo_mutex_lock guard(pd_lock);
    // The pointers are moved out under the lock and disposed of after it is released, as pd_lock
    // must not be held while the object tables are entered.
    for (auto& entry : pd_servants) all.push_back(entry.second);
    pd_servants.clear();
  }
  for (NamingContext_i* s : all) korvo::disposeObject(s);
}

NamingContext_ptr NamingService::root() {
  NamingContext_i* s = servant(pd_graph.root());
  // The graph is built with its root and refuses to destroy it, so a missing servant here is an
  // internal error.
  if (!s) throw CORBA::INTERNAL(0, CORBA::COMPLETED_NO);
  return s;
}

NamingContext_i* NamingService::servant(const ContextKey& key) {
  // Held from the lookup to the insertion, so two threads cannot make two servants for one key.
  // The graph lock is taken inside pd_lock by has_context; code running under the graph lock must
  // therefore not call back into the service.
  korvo_mutex_lock guard(pd_lock);
  auto at = pd_servants.find(key);
  if (at == pd_servants.end()) {
    if (!pd_graph.has_context(key)) return nullptr;
    auto made = std::make_unique<NamingContext_i>(*this, key, pd_options.manager);
    korvo::objectIsReady(made.get());
    at = pd_servants.emplace(key, made.release()).first;
  }
  // Counted while the lock is still held: otherwise forget could dispose of the servant between
  // the lookup and this line. The reference is the caller's to release; the map keeps its own.
  korvo::objectDuplicate(at->second);
  return at->second;
}

bool NamingService::ownContext(CORBA::Object_ptr obj, ContextKey* key) {
  if (CORBA::is_nil(obj)) return false;
  if (auto* local = dynamic_cast<NamingContext_i*>(obj)) {
    if (&local->service() != this) return false;
    *key = local->contextKey();
    return true;
  }
  korvoObject* core = obj->PR_getobj();
  if (!core || !core->is_proxy()) return false;
  korvoObjectManager* manager = pd_options.manager ? pd_options.manager : korvoObjectManager::root(1);
  if (!manager) return false;
  korvoRopeAndKey rk;
  core->getRopeAndKey(rk);
  // Every replica serves every context of the graph under its key: a
  // reference to any of them is as good as one to this server.
  bool here = false;
  if (const IOP::TaggedProfileList* profiles = core->iopProfiles()) {
    for (CORBA::ULong i = 0; i < profiles->length() && !here; ++i)
      here = namesReplica((*profiles)[i], pd_options.replicas);
  }
  try {
    here = here || (rk.rope() && manager->loopBackRope() == rk.rope());
  } catch (const CORBA::SystemException&) {
    // No loop-back connection: nothing leads here through it.
  }
  if (!here) return false;
  ContextKey k{};
  if (rk.keysize() == k.size()) {
    std::memcpy(k.data(), rk.key(), k.size());
  } else if (rk.keysize() == sizeof(kNameService) - 1 && std::memcmp(rk.key(), kNameService, rk.keysize()) == 0) {
    k = pd_graph.root();
  } else {
    return false;
  }
  if (!pd_graph.has_context(k)) return false;
  *key = k;
  return true;
}

void NamingService::activateAll() {
  for (const ContextKey& k : pd_graph.startup_contexts()) {
    if (NamingContext_i* s = servant(k)) korvo::objectRelease(s);
  }
}

std::size_t NamingService::servants() {
  korvo_mutex_lock guard(pd_lock);
  return pd_servants.size();
}

void NamingService::forget(NamingContext_i* s) {
  bool found = false;
  {
    korvo_mutex_lock guard(pd_lock);
    auto at = pd_servants.find(s->contextKey());
    // The pointer is compared as well as the key, so a servant no longer in the map is not
    // disposed of a second time.
    if (at != pd_servants.end() && at->second == s) {
      pd_servants.erase(at);
      found = true;
    }
  }
  if (found) korvo::disposeObject(s);
}

bool NamingService::beginForward() {
  std::size_t n = pd_forwards.load();
  do {
    // The limit is tested before counting, so the count never passes it, even briefly. With a
    // limit of 32 and 31 taken, two threads may both read 31; one succeeds, the other's exchange
    // fails, reloads 32 into n and returns false.
    if (n >= pd_options.max_forwards) return false;
  } while (!pd_forwards.compare_exchange_weak(n, n + 1));
  return true;
}

// Must follow exactly one successful beginForward; the counter is unsigned and would wrap below
// zero.
void NamingService::endForward() { pd_forwards.fetch_sub(1); }

void NamingService::installLoader() {
  // Stored before the hooks are set, so a hook called right away finds the service.
  loaderService.store(this);
  korvoORB::loader::set(&NamingService::PR_loaderHook);
  korvoORB::loader::setAnyKey(&NamingService::PR_textKeyHook);
}

void NamingService::removeLoader() {
  // A copy is needed because a failed exchange overwrites its first argument. The exchange fails
  // if another service has installed itself since, and then that service's hooks stay in place.
  NamingService* self = this;
  if (loaderService.compare_exchange_strong(self, nullptr)) {
    korvoORB::loader::set(nullptr);
    korvoORB::loader::setAnyKey(nullptr);
  }
}

CORBA::Object* NamingService::PR_loaderHook(const korvoObjectKey& key) {
  NamingService* svc = loaderService.load();
  if (!svc) return CORBA::Object::_nil();
  NamingContext_i* s = svc->servant(toContextKey(key));
  // Nil tells the loader that no context is stored under this key.
  if (!s) return CORBA::Object::_nil();
  return static_cast<CORBA::Object*>(s);
}

CORBA::Object* NamingService::PR_textKeyHook(const CORBA::Octet* key, CORBA::ULong length) {
  NamingService* svc = loaderService.load();
  if (!svc || length != sizeof(kNameService) - 1 || std::memcmp(key, kNameService, length) != 0)
    return CORBA::Object::_nil();
  return svc->root();
}

}  // namespace korvo_naming
