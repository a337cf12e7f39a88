// NamingDirectory: the contexts and bindings a naming server serves, as
// the servants see them, with the value types they are made of.
//
// Every context is named by a 12-octet key, the object key under which the
// server offers it. A context maps name components (id and kind, compared as
// exact octets) to bindings. A binding names an object by its stringified
// reference, a context of this directory by its key, or a context of another
// server by its stringified reference.
#ifndef KORVO_SERVICES_NAMING_DIRECTORY_H
#define KORVO_SERVICES_NAMING_DIRECTORY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo_naming {

using ContextKey = std::array<std::uint8_t, 12>;

// Largest id or kind, and largest stringified reference, the graph accepts.
// They keep every stored change well inside the log's record limit.
constexpr std::size_t kMaxComponentOctets = 64 * 1024;
constexpr std::size_t kMaxReferenceOctets = 1024 * 1024;

struct NameComponent {
  std::string id;
  std::string kind;

  bool operator<(const NameComponent& o) const { return id != o.id ? id < o.id : kind < o.kind; }
  bool operator==(const NameComponent& o) const { return id == o.id && kind == o.kind; }
  bool operator!=(const NameComponent& o) const { return !(*this == o); }
};

enum class BindingType : std::uint8_t { object = 0, context = 1 };

// What a name is bound to. Objects are always held as reference text;
// contexts either as the key of a context of this graph (local) or as the
// reference text of a context served elsewhere.
struct BoundTarget {
  BindingType type = BindingType::object;
  bool local = false;
  ContextKey key{};
  std::string reference;

  static BoundTarget object(std::string reference);
  static BoundTarget local_context(const ContextKey& key);
  static BoundTarget remote_context(std::string reference);

  bool operator==(const BoundTarget& o) const;
  bool operator!=(const BoundTarget& o) const { return !(*this == o); }
};

// One entry of a list() snapshot.
struct BindingEntry {
  NameComponent name;
  BindingType type;
};

// Outcomes, with the CORBA exception each stands for at the interface.
enum class NamingStatus {
  ok,
  not_found,        // NotFound; see NamingResult::why
  already_bound,    // AlreadyBound
  not_empty,        // NotEmpty: destroy of a context that still holds bindings
  invalid_name,     // InvalidName: a component whose id and kind are both empty
  no_such_context,  // OBJECT_NOT_EXIST: the context addressed does not exist (or was destroyed)
  key_in_use,       // new_context given a key that already names a context: draw another
  root_context,     // NO_PERMISSION: the root context is never destroyed
  too_large,        // IMP_LIMIT: a component or reference beyond the limits above
  storage_failure,  // PERSIST_STORE: the change could not be made durable; nothing changed
  unavailable,      // TRANSIENT, COMPLETED_NO: the shared store cannot be reached; nothing changed
  outcome_unknown,  // TRANSIENT, COMPLETED_MAYBE: the shared store took the change but gave no answer
};

enum class NotFoundReason { missing_node = 0, not_context = 1, not_object = 2 };

struct NamingResult {
  NamingStatus status = NamingStatus::ok;
  NotFoundReason why = NotFoundReason::missing_node;  // meaningful for not_found

  bool ok() const { return status == NamingStatus::ok; }
  static NamingResult success() { return {}; }
  static NamingResult fail(NamingStatus s) { return {s, NotFoundReason::missing_node}; }
  static NamingResult not_found(NotFoundReason why) { return {NamingStatus::not_found, why}; }
};


// The operations the naming servants perform on one component of one
// context. NamingGraph holds the graph in this process (kept durable by its
// journal); EtcdDirectory keeps it in an etcd cluster shared by replicas.
// Semantics, outcomes and limits are the same whichever serves them; see
// NamingGraph for the rules of each operation. Implementations are safe to
// call from any number of threads at once.
class NamingDirectory {
 public:
  virtual ~NamingDirectory() = default;

  virtual const ContextKey& root() const = 0;
  virtual NamingResult bind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) = 0;
  virtual NamingResult rebind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) = 0;
  virtual NamingResult bind_context(const ContextKey& ctx, const NameComponent& n, const BoundTarget& context) = 0;
  virtual NamingResult rebind_context(const ContextKey& ctx, const NameComponent& n, const BoundTarget& context) = 0;
  virtual NamingResult resolve(const ContextKey& ctx, const NameComponent& n, BoundTarget* out) const = 0;
  virtual NamingResult unbind(const ContextKey& ctx, const NameComponent& n) = 0;
  virtual NamingResult new_context(const ContextKey& key) = 0;
  virtual NamingResult bind_new_context(const ContextKey& ctx, const NameComponent& n, const ContextKey& new_key) = 0;
  virtual NamingResult destroy(const ContextKey& key) = 0;
  virtual NamingResult list(const ContextKey& ctx, std::vector<BindingEntry>* out) const = 0;
  // False also when the answer cannot be had (a shared store out of reach).
  virtual bool has_context(const ContextKey& key) const = 0;
  // The contexts whose servants a server makes at start; a shared store
  // answers none and lets servants be made on first use.
  virtual std::vector<ContextKey> startup_contexts() const = 0;
};

const char* to_string(NamingStatus s);

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_DIRECTORY_H
