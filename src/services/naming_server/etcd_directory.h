// EtcdDirectory: a naming directory kept in an etcd cluster, so that any
// number of naming servers (replicas) serve one graph.
//
// Layout under the prefix P (default "/korvo/naming/"):
//   P root                         the root context's 12-octet key
//   P c/HEX(context)               one key per context, empty value
//   P b/HEX(context)/HEX(id).HEX(kind)
//                                  one key per binding; the value is 'o' and
//                                  an object's reference text, 'c' and the
//                                  12-octet key of a context of the graph, or
//                                  'r' and a remote context's reference text
// Hex keeps the bindings of a context in the order of their components.
//
// Every change is one etcd transaction whose compare carries the naming
// rule (bind only if absent, unbind only if present, destroy only of an
// empty context, bind_new_context makes the context and its binding
// together), so a change acknowledged by one replica is seen by every
// replica's next read. Reads are etcd's linearizable reads: no answer is
// served from a stale view. When etcd cannot be reached, or has no quorum,
// operations answer unavailable (nothing was written) or outcome_unknown (a
// change was sent and its outcome never came back); the client logs the
// endpoint and the cause.
//
// Thread safety: every call is independent; the object holds no mutable
// state besides its client's.
#ifndef KORVO_SERVICES_NAMING_ETCD_DIRECTORY_H
#define KORVO_SERVICES_NAMING_ETCD_DIRECTORY_H

#include <memory>
#include <string>
#include <vector>

#include "naming_server/naming_directory.h"

namespace korvo_naming {

class EtcdClient;
struct EtcdEndpoint;

class EtcdDirectory : public NamingDirectory {
 public:
  // Joins the graph kept under prefix at endpoints: reads its root key, or,
  // when the graph is new, stores fresh as the root (one transaction, so
  // replicas starting together agree on one root). Null with a message when
  // etcd cannot be reached or holds something else under the prefix.
  static std::unique_ptr<EtcdDirectory> open(const std::vector<EtcdEndpoint>& endpoints, const std::string& prefix,
                                             const ContextKey& fresh, std::string* error);
  ~EtcdDirectory() override;

  const ContextKey& root() const override { return pd_root; }
  NamingResult bind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) override;
  NamingResult rebind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) override;
  NamingResult bind_context(const ContextKey& ctx, const NameComponent& n, const BoundTarget& context) override;
  NamingResult rebind_context(const ContextKey& ctx, const NameComponent& n, const BoundTarget& context) override;
  NamingResult resolve(const ContextKey& ctx, const NameComponent& n, BoundTarget* out) const override;
  NamingResult unbind(const ContextKey& ctx, const NameComponent& n) override;
  NamingResult new_context(const ContextKey& key) override;
  NamingResult bind_new_context(const ContextKey& ctx, const NameComponent& n, const ContextKey& new_key) override;
  NamingResult destroy(const ContextKey& key) override;
  NamingResult list(const ContextKey& ctx, std::vector<BindingEntry>* out) const override;
  // True also when etcd cannot answer: the servant is made, and its
  // operations report the store's state themselves.
  bool has_context(const ContextKey& key) const override;
  std::vector<ContextKey> startup_contexts() const override { return {pd_root}; }

 private:
  EtcdDirectory(std::unique_ptr<EtcdClient> client, std::string prefix, const ContextKey& root);

  NamingResult PR_bind(const ContextKey& ctx, const NameComponent& n, const std::string& value);
  NamingResult PR_rebind(const ContextKey& ctx, const NameComponent& n, BindingType type, const std::string& value);

  std::unique_ptr<EtcdClient> pd_client;
  const std::string pd_prefix;
  ContextKey pd_root{};
};

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_ETCD_DIRECTORY_H
