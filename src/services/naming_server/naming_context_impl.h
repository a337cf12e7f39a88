// The naming server's contexts: NamingContext_i, the servant of one context
// of a NamingGraph, and NamingService, which owns the servants of one graph
// and its binding iterators.
//
// A compound name is walked one component at a time: through contexts of
// this graph locally, and at the first context bound from another server
// the operation is handed on to that context, with the rest of the name,
// through the client stubs. When the other server cannot be reached, or too
// many such hand-overs are already in progress, the caller gets
// CannotProceed naming that context and the rest, and can go on itself.
//
// Each context is served under its stored key, so references handed out
// survive restarts. Servants are made on first use: when a request names a
// stored context that has no servant yet, the loader hook (installLoader)
// makes one and forwards the client to it; activateAll makes them all at
// once, which a server does at start so that references to its own
// contexts received as arguments resolve as well.
//
// Locking: the service's pd_lock guards its servant map and is never held
// while the object tables are entered to dispose of a servant or while a
// remote call runs. The graph has its own lock. The service, its graph and
// the manager must outlive every request the servants serve.
#ifndef KORVO_SERVICES_NAMING_CONTEXT_IMPL_H
#define KORVO_SERVICES_NAMING_CONTEXT_IMPL_H

#include <atomic>
#include <cstddef>
#include <map>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "korvoORB/object_key.h"
#include "korvothread/korvothread.h"
#include "naming_server/binding_iterator_impl.h"
#include "naming_server/naming_directory.h"
#include "naming_server/replica_profiles.h"

class korvoObjectManager;

namespace korvo_naming {

ContextKey toContextKey(const korvoObjectKey& k);
korvoObjectKey toObjectKey(const ContextKey& k);
// A key drawn by the runtime's key generator, for a new root context.
ContextKey freshContextKey();

class NamingService;

class NamingContext_i : public CosNaming::_sk_NamingContext {
 public:
  // The servant of the context key of svc's graph, a local object of m
  // (null: the root manager) under that key.
  NamingContext_i(NamingService& svc, const ContextKey& key, korvoObjectManager* m);
  ~NamingContext_i() override;

  const ContextKey& contextKey() const { return pd_key; }
  NamingService& service() const { return pd_service; }

  // The CosNaming operations. Besides the user exceptions: a context that
  // was destroyed answers CORBA::OBJECT_NOT_EXIST; binding a nil context
  // CORBA::BAD_PARAM; a component or reference beyond the graph's limits
  // CORBA::IMP_LIMIT; a change the store could not make durable
  // CORBA::PERSIST_STORE; destroying the root CORBA::NO_PERMISSION (all
  // minor 0, COMPLETED_NO).
  void bind(const CosNaming::Name& n, CORBA::Object_ptr obj) override;
  void rebind(const CosNaming::Name& n, CORBA::Object_ptr obj) override;
  void bind_context(const CosNaming::Name& n, CosNaming::NamingContext_ptr nc) override;
  void rebind_context(const CosNaming::Name& n, CosNaming::NamingContext_ptr nc) override;
  CORBA::Object_ptr resolve(const CosNaming::Name& n) override;
  void unbind(const CosNaming::Name& n) override;
  CosNaming::NamingContext_ptr new_context() override;
  CosNaming::NamingContext_ptr bind_new_context(const CosNaming::Name& n) override;
  void destroy() override;

  // The generated skeleton's operations, and besides them those of the
  // extended context interface that work on names as text (a/b.kind/c,
  // korvoORB/name_text.h): resolve_str, to_name and to_string, so that
  // ORBs that resolve corbaname URLs with resolve_str reach the objects
  // bound here.
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) override;

 private:
  CORBA::Boolean PR_dispatchText(GIOP_S& s, const char* op, CORBA::Boolean response_expected);

  void _0KV__list(CORBA::ULong how_many, CosNaming::BindingList*& bl, CosNaming::BindingIterator_ptr& bi) override;

  NamingService& pd_service;
  const ContextKey pd_key;
};

struct NamingServiceOptions {
  // The manager whose endpoints the servants are reached through; null: the
  // root manager.
  korvoObjectManager* manager = nullptr;
  BindingIteratorLimits iterators;
  // Hand-overs to other servers in progress at once; beyond it
  // CannotProceed is answered at once.
  std::size_t max_forwards = 32;
  // Null: std::chrono::steady_clock::now.
  NamingClock clock;
  // The replicas that serve the same directory, this one among them. When
  // given, every context's reference carries one profile per replica (see
  // replica_profiles.h) instead of this server's own endpoints.
  std::vector<ReplicaAddress> replicas;
};

class NamingService {
 public:
  explicit NamingService(NamingDirectory& graph, NamingServiceOptions options = {});
  // Removes its loader hook and disposes of every servant and iterator.
  ~NamingService();
  NamingService(const NamingService&) = delete;
  NamingService& operator=(const NamingService&) = delete;

  NamingDirectory& graph() { return pd_graph; }
  const std::vector<ReplicaAddress>& replicas() const { return pd_options.replicas; }
  BindingIteratorRegistry& iterators() { return pd_iterators; }

  // The root context, with a reference for the caller.
  CosNaming::NamingContext_ptr root();
  // The servant of a stored context, made ready on first use, with a
  // reference for the caller; null when the graph holds no such context.
  NamingContext_i* servant(const ContextKey& key);
  // Makes a servant for every stored context that has none yet.
  void activateAll();
  // Servants alive now.
  std::size_t servants();

  // Installs the process's loader hooks for this service (one service per
  // process at a time): a request for a stored context without a servant
  // makes the servant and is forwarded to it, and one for the textual key
  // "NameService" (corbaloc::host:port/NameService) is forwarded to the
  // root context.
  void installLoader();
  void removeLoader();

  // Whether obj is a context of this service, with its key: one of its
  // servants, or a reference that leads back to this process (through the
  // loop-back connection) or names one of the replicas, with a stored
  // context's key or the textual key "NameService" of the root. Such a context is stored by key and walked
  // here, never called: a request thread calling its own server would wait
  // for connections its callers hold.
  bool ownContext(CORBA::Object_ptr obj, ContextKey* key);

  // Drops the servant of a destroyed context: it is disposed of.
  void forget(NamingContext_i* servant);

  // A slot for one hand-over to another server; false when all are taken.
  bool beginForward();
  void endForward();

 private:
  static CORBA::Object* PR_loaderHook(const korvoObjectKey& key);
  static CORBA::Object* PR_textKeyHook(const CORBA::Octet* key, CORBA::ULong length);

  NamingDirectory& pd_graph;
  const NamingServiceOptions pd_options;
  BindingIteratorRegistry pd_iterators;
  korvo_mutex pd_lock;
  std::map<ContextKey, NamingContext_i*> pd_servants;
  std::atomic<std::size_t> pd_forwards{0};
};

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_CONTEXT_IMPL_H
