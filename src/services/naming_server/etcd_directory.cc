/*
 * Keeps a naming graph in etcd so that several replicas can share it. A context is a key with an
 * empty value, and each of its bindings is a key of its own under a prefix made from the context's
 * key. Each operation sends its preconditions and its reads or writes as transactions, so that
 * nothing can change between the check and the write. When the preconditions fail, most changes
 * read counts in the same transaction to learn which one it was. No graph state is cached here
 * except the root's key, which is fixed when the directory is opened.
 */
#include "naming_server/etcd_directory.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "naming_server/etcd_client.h"

namespace korvo_naming {

namespace {

using nlohmann::json;

// Attempts of a rebind whose binding another replica changed between its
// read and its write.
constexpr int kRebindAttempts = 16;

// The digits contain neither '/' nor '.', so both can serve as separators in key names whatever
// octets a name holds.
std::string hex(const std::string& octets) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(octets.size() * 2);
  for (unsigned char c : octets) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes only the lower-case digits that hex() writes. Empty text is valid and gives an empty
// string, as an empty kind needs; on failure out is unchanged.
bool unhex(const std::string& text, std::string* out) {
  if (text.size() % 2) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string result;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    result += static_cast<char>(hi << 4 | lo);
  }
  *out = std::move(result);
  return true;
}

std::string keyOctets(const ContextKey& k) { return std::string(reinterpret_cast<const char*>(k.data()), k.size()); }

// The first key after every key that starts with prefix.
std::string prefixEnd(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  // Raising the last octet gives the exclusive end of the range: "b/12/" becomes "b/120", since
  // '0' follows '/'. Trailing 0xff octets were dropped first because they cannot be raised.
  if (!prefix.empty()) prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

// In etcd a key that does not exist has version 0 and an existing one at least 1, so comparing
// with 0 tests for existence. The number is text, as in protobuf's JSON form of 64-bit integers.
json versionIs(const std::string& key, const char* result) {
  return {{"key", base64Encode(key)}, {"target", "VERSION"}, {"result", result}, {"version", "0"}};
}
json exists(const std::string& key) { return versionIs(key, "GREATER"); }
json absent(const std::string& key) { return versionIs(key, "EQUAL"); }
// With a range_end the comparison must hold for every key in the range. A single existing key has
// a version above 0 and makes it fail; an empty range passes.
json noneUnder(const std::string& prefix) {
  json c = absent(prefix);
  c["range_end"] = base64Encode(prefixEnd(prefix));
  return c;
}
// Holds only while the key's last change is still the one that was read; any write or delete in
// between makes it fail.
json modIs(const std::string& key, const std::string& revision) {
  return {{"key", base64Encode(key)}, {"target", "MOD"}, {"result", "EQUAL"}, {"mod_revision", revision}};
}
json put(const std::string& key, const std::string& value) {
  return {{"request_put", {{"key", base64Encode(key)}, {"value", base64Encode(value)}}}};
}
json del(const std::string& key) { return {{"request_delete_range", {{"key", base64Encode(key)}}}}; }
json get(const std::string& key) { return {{"request_range", {{"key", base64Encode(key)}}}}; }
// Asks for the number of matches without their contents. With no range_end it concerns one key, so
// the count is 0 or 1.
json count(const std::string& key) { return {{"request_range", {{"key", base64Encode(key)}, {"count_only", true}}}}; }
json getUnder(const std::string& prefix) {
  return {{"request_range", {{"key", base64Encode(prefix)}, {"range_end", base64Encode(prefixEnd(prefix))}}}};
}

// An answered transaction. The client refuses answers whose fields have
// the wrong types; parts missing read as empty ranges and no success,
// which callers never take for a change done.
struct txnAnswer {
  EtcdClient::Outcome outcome = EtcdClient::Outcome::not_sent;
  json body;

  // Says that etcd ran the transaction, not that its comparisons held; succeeded() tells that.
  // Check this first: on the null body of a failed call, succeeded() would throw.
  bool answered() const { return outcome == EtcdClient::Outcome::ok; }
  bool succeeded() const { return body.value("succeeded", false); }
  // i is the position of the request within the branch that ran, success or failure. The reference
  // points into body, or to a shared empty object, so it must not outlive this answer.
  const json& range(std::size_t i) const {
    static const json none = json::object();
    if (!body.contains("responses") || !body["responses"].is_array() || i >= body["responses"].size()) return none;
    const json& entry = body["responses"][i];
    if (!entry.is_object() || !entry.contains("response_range") || !entry["response_range"].is_object()) return none;
    return entry["response_range"];
  }
  // The count a count_only range reported.
  long long counted(std::size_t i) const {
    // The count may come as text or as a number; a missing one reads as 0, which callers take as
    // "does not exist".
    const json& r = range(i);
    if (!r.contains("count")) return 0;
    const json& c = r["count"];
    if (c.is_string()) return std::strtoll(c.get<std::string>().c_str(), nullptr, 10);
    return c.is_number_integer() ? c.get<long long>() : 0;
  }
  // The key-values a range returned (none: an empty array).
  json kvs(std::size_t i) const {
    const json& r = range(i);
    if (!r.contains("kvs") || !r["kvs"].is_array()) return json::array();
    return r["kvs"];
  }
};

// etcd applies one of the two lists as a unit: success when all comparisons hold, otherwise
// failure. With no comparisons success always runs, which is why plain reads put their requests
// there. change must be true whenever either list can write, or a request that may have been
// applied would be sent again.
txnAnswer transact(const EtcdClient& client, json compare, json success, json failure, bool change) {
  json request = {{"compare", std::move(compare)}, {"success", std::move(success)}, {"failure", std::move(failure)}};
  EtcdClient::Result r = client.call("/v3/kv/txn", request, change);
  return {r.outcome, std::move(r.body)};
}

// For unanswered transactions only. Reads never come back as unknown, so outcome_unknown can arise
// only from a change.
NamingResult failed(const txnAnswer& a) {
  return NamingResult::fail(a.outcome == EtcdClient::Outcome::unknown ? NamingStatus::outcome_unknown
                                                                       : NamingStatus::unavailable);
}

// The gateway leaves out an empty value, so a missing field is read as an empty string and not as
// an error.
bool decodeValue(const json& kv, std::string* value) {
  if (!kv.contains("value")) {
    value->clear();
    return true;
  }
  return kv["value"].is_string() && base64Decode(kv["value"].get<std::string>(), value);
}

// A stored binding value as a target; false when it is none of the forms.
bool decodeTarget(const std::string& value, BoundTarget* out) {
  if (value.empty()) return false;
  const std::string rest = value.substr(1);
  switch (value[0]) {
    case 'o':
      *out = BoundTarget::object(rest);
      return true;
    case 'r':
      *out = BoundTarget::remote_context(rest);
      return true;
    case 'c': {
      // The length is checked before the copy, as the stored value may have any size.
      if (rest.size() != sizeof(ContextKey)) return false;
      ContextKey k;
      std::memcpy(k.data(), rest.data(), k.size());
      *out = BoundTarget::local_context(k);
      return true;
    }
    default:
      return false;
  }
}

// The first octet tells the form: 'o' an object reference, 'r' a remote context's reference, 'c'
// the raw octets of a local context's key. decodeTarget() is the inverse, so the two must change
// together, and values already stored depend on these letters.
std::string encodeTarget(const BoundTarget& t) {
  if (t.type == BindingType::object) return "o" + t.reference;
  return t.local ? "c" + keyOctets(t.key) : "r" + t.reference;
}

// One of the two parts may be empty, but not both.
bool validName(const NameComponent& n) { return !n.id.empty() || !n.kind.empty(); }
bool withinLimits(const NameComponent& n) {
  return n.id.size() <= kMaxComponentOctets && n.kind.size() <= kMaxComponentOctets;
}

// The checks every operation on a component makes before it goes to etcd.
bool checkComponent(const NameComponent& n, NamingResult* r) {
  if (!validName(n)) {
    *r = NamingResult::fail(NamingStatus::invalid_name);
    return false;
  }
  if (!withinLimits(n)) {
    *r = NamingResult::fail(NamingStatus::too_large);
    return false;
  }
  return true;
}

}  // namespace

// Key names, relative to the prefix.
namespace {
std::string contextName(const std::string& p, const ContextKey& k) { return p + "c/" + hex(keyOctets(k)); }
// The closing '/' ends the context's part of the name, so a range over this prefix covers this
// context's bindings and no others.
std::string bindingsOf(const std::string& p, const ContextKey& k) { return p + "b/" + hex(keyOctets(k)) + "/"; }
// With id "a" and an empty kind the name ends in "61.". The dot is written even then, and list()
// relies on it to split the two parts.
std::string bindingName(const std::string& p, const ContextKey& k, const NameComponent& n) {
  return bindingsOf(p, k) + hex(n.id) + "." + hex(n.kind);
}
}  // namespace

EtcdDirectory::EtcdDirectory(std::unique_ptr<EtcdClient> client, std::string prefix, const ContextKey& root)
    : pd_client(std::move(client)), pd_prefix(std::move(prefix)), pd_root(root) {}

EtcdDirectory::~EtcdDirectory() = default;

// Replicas may start at the same time: the transaction lets only one of them write the root, and
// the others read that key in the failure branch and drop their fresh one. The root's context is
// written together with the root key, so a root never appears without its context.
std::unique_ptr<EtcdDirectory> EtcdDirectory::open(const std::vector<EtcdEndpoint>& endpoints,
                                                   const std::string& prefix, const ContextKey& fresh,
                                                   std::string* error) {
  auto client = std::make_unique<EtcdClient>(endpoints);
  const std::string rootName = prefix + "root";
  // Either this replica makes the graph, or it reads the root another made.
  const txnAnswer a = transact(*client, json::array({absent(rootName)}),
                               json::array({put(rootName, keyOctets(fresh)), put(contextName(prefix, fresh), "")}),
                               json::array({get(rootName)}), true);
  if (!a.answered()) {
    *error = "etcd cannot be reached or has no quorum (see the lines above)";
    return nullptr;
  }
  if (a.succeeded()) return std::unique_ptr<EtcdDirectory>(new EtcdDirectory(std::move(client), prefix, fresh));
  const json kvs = a.kvs(0);
  std::string value;
  // The size must match before the copy below, since the key may hold anything.
  if (kvs.size() != 1 || !decodeValue(kvs[0], &value) || value.size() != sizeof(ContextKey)) {
    *error = "the key " + rootName + " in etcd does not hold a context key";
    return nullptr;
  }
  ContextKey root;
  std::memcpy(root.data(), value.data(), root.size());
  return std::unique_ptr<EtcdDirectory>(new EtcdDirectory(std::move(client), prefix, root));
}

// The context must exist and the name must be free. If either fails, the count of the context,
// taken in the same transaction, tells which: 0 means no such context, and otherwise the binding
// was in the way. A missing context is reported first.
NamingResult EtcdDirectory::PR_bind(const ContextKey& ctx, const NameComponent& n, const std::string& value) {
  NamingResult r;
  if (!checkComponent(n, &r)) return r;
  const std::string c = contextName(pd_prefix, ctx);
  const std::string b = bindingName(pd_prefix, ctx, n);
  const txnAnswer a = transact(*pd_client, json::array({exists(c), absent(b)}), json::array({put(b, value)}),
                               json::array({count(c)}), true);
  if (!a.answered()) return failed(a);
  if (a.succeeded()) return NamingResult::success();
  return NamingResult::fail(a.counted(0) == 0 ? NamingStatus::no_such_context : NamingStatus::already_bound);
}

// Needs two transactions, because etcd cannot compare the type inside a stored value: the first
// reads the old binding, the second writes on condition that it is still the same. If another
// replica got in between, the loop reads again, and the type is checked afresh.
NamingResult EtcdDirectory::PR_rebind(const ContextKey& ctx, const NameComponent& n, BindingType type,
                                      const std::string& value) {
  NamingResult r;
  if (!checkComponent(n, &r)) return r;
  const std::string c = contextName(pd_prefix, ctx);
  const std::string b = bindingName(pd_prefix, ctx, n);
  for (int attempt = 0; attempt < kRebindAttempts; ++attempt) {
    // Read the binding, then replace it only if nobody changed it since:
    // the kind of an existing binding is kept, as in the local graph.
    const txnAnswer seen = transact(*pd_client, json::array(), json::array({count(c), get(b)}), json::array(), false);
    if (!seen.answered()) return failed(seen);
    if (seen.counted(0) == 0) return NamingResult::fail(NamingStatus::no_such_context);
    const json kvs = seen.kvs(1);
    json guard;
    if (kvs.empty()) {
      // There was nothing to replace, so the write requires that the name is still free.
      guard = absent(b);
    } else {
      std::string old;
      BoundTarget t;
      // The type is compared only when the old value can be decoded; an unreadable one is simply
      // replaced.
      if (decodeValue(kvs[0], &old) && decodeTarget(old, &t) && t.type != type)
        return NamingResult::not_found(type == BindingType::object ? NotFoundReason::not_object
                                                                   : NotFoundReason::not_context);
      guard = modIs(b, kvs[0].value("mod_revision", std::string("0")));
    }
    const txnAnswer a =
        transact(*pd_client, json::array({exists(c), guard}), json::array({put(b, value)}), json::array(), true);
    if (!a.answered()) return failed(a);
    if (a.succeeded()) return NamingResult::success();
  }
  // Each attempt lost to another change, so nothing was written.
  return NamingResult::fail(NamingStatus::unavailable);
}

NamingResult EtcdDirectory::bind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) {
  // The limit applies to the reference itself; the type letter comes on top of it.
  if (reference.size() > kMaxReferenceOctets) return NamingResult::fail(NamingStatus::too_large);
  return PR_bind(ctx, n, encodeTarget(BoundTarget::object(reference)));
}

NamingResult EtcdDirectory::rebind(const ContextKey& ctx, const NameComponent& n, const std::string& reference) {
  if (reference.size() > kMaxReferenceOctets) return NamingResult::fail(NamingStatus::too_large);
  return PR_rebind(ctx, n, BindingType::object, encodeTarget(BoundTarget::object(reference)));
}

NamingResult EtcdDirectory::bind_context(const ContextKey& ctx, const NameComponent& n, const BoundTarget& context) {
  // A local context is stored as its key, which has a fixed size, so only a remote one has a
  // reference to measure.
  if (!context.local && context.reference.size() > kMaxReferenceOctets)
    return NamingResult::fail(NamingStatus::too_large);
  return PR_bind(ctx, n, encodeTarget(context));
}

NamingResult EtcdDirectory::rebind_context(const ContextKey& ctx, const NameComponent& n,
                                           const BoundTarget& context) {
  if (!context.local && context.reference.size() > kMaxReferenceOctets)
    return NamingResult::fail(NamingStatus::too_large);
  return PR_rebind(ctx, n, BindingType::context, encodeTarget(context));
}

// Both reads belong to one transaction and so see the same state of the graph. The context's count
// separates a missing context from a missing name, and a value that cannot be decoded is reported
// as unavailable.
NamingResult EtcdDirectory::resolve(const ContextKey& ctx, const NameComponent& n, BoundTarget* out) const {
  NamingResult r;
  if (!checkComponent(n, &r)) return r;
  const txnAnswer a =
      transact(*pd_client, json::array(),
               json::array({count(contextName(pd_prefix, ctx)), get(bindingName(pd_prefix, ctx, n))}), json::array(),
               false);
  if (!a.answered()) return failed(a);
  if (a.counted(0) == 0) return NamingResult::fail(NamingStatus::no_such_context);
  const json kvs = a.kvs(1);
  if (kvs.empty()) return NamingResult::not_found(NotFoundReason::missing_node);
  std::string value;
  if (!decodeValue(kvs[0], &value) || !decodeTarget(value, out)) return NamingResult::fail(NamingStatus::unavailable);
  return NamingResult::success();
}

// Deleting an absent key is no error in etcd, so the binding's existence is made a condition;
// otherwise a missing name would look like success.
NamingResult EtcdDirectory::unbind(const ContextKey& ctx, const NameComponent& n) {
  NamingResult r;
  if (!checkComponent(n, &r)) return r;
  const std::string c = contextName(pd_prefix, ctx);
  const std::string b = bindingName(pd_prefix, ctx, n);
  const txnAnswer a =
      transact(*pd_client, json::array({exists(c), exists(b)}), json::array({del(b)}), json::array({count(c)}), true);
  if (!a.answered()) return failed(a);
  if (a.succeeded()) return NamingResult::success();
  if (a.counted(0) == 0) return NamingResult::fail(NamingStatus::no_such_context);
  return NamingResult::not_found(NotFoundReason::missing_node);
}

// Creates the context without binding it anywhere. With a single condition, a transaction that did
// not succeed can only mean that the key is taken.
NamingResult EtcdDirectory::new_context(const ContextKey& key) {
  const std::string c = contextName(pd_prefix, key);
  const txnAnswer a = transact(*pd_client, json::array({absent(c)}), json::array({put(c, "")}), json::array(), true);
  if (!a.answered()) return failed(a);
  return a.succeeded() ? NamingResult::success() : NamingResult::fail(NamingStatus::key_in_use);
}

// Context and binding are written together, so neither is ever left without the other. On failure
// the counts are tried in order: no parent context, then the name already bound; if neither
// explains it, the new key must be in use.
NamingResult EtcdDirectory::bind_new_context(const ContextKey& ctx, const NameComponent& n,
                                             const ContextKey& new_key) {
  NamingResult r;
  if (!checkComponent(n, &r)) return r;
  const std::string c = contextName(pd_prefix, ctx);
  const std::string b = bindingName(pd_prefix, ctx, n);
  const std::string made = contextName(pd_prefix, new_key);
  const txnAnswer a = transact(*pd_client, json::array({exists(c), absent(b), absent(made)}),
                               json::array({put(made, ""), put(b, encodeTarget(BoundTarget::local_context(new_key)))}),
                               json::array({count(c), count(b)}), true);
  if (!a.answered()) return failed(a);
  if (a.succeeded()) return NamingResult::success();
  if (a.counted(0) == 0) return NamingResult::fail(NamingStatus::no_such_context);
  return NamingResult::fail(a.counted(1) != 0 ? NamingStatus::already_bound : NamingStatus::key_in_use);
}

NamingResult EtcdDirectory::destroy(const ContextKey& key) {
  const std::string c = contextName(pd_prefix, key);
  // The root is never deleted. This branch only reads, to tell a root that is missing from one
  // that is there and refused.
  if (key == pd_root) {
    const txnAnswer a = transact(*pd_client, json::array(), json::array({count(c)}), json::array(), false);
    if (!a.answered()) return failed(a);
    return NamingResult::fail(a.counted(0) == 0 ? NamingStatus::no_such_context : NamingStatus::root_context);
  }
  // Emptiness is tested in the transaction that deletes. Since a bind requires the context to
  // exist, it comes either before, and the context is not empty, or after, and finds no context;
  // no binding is left behind.
  const txnAnswer a = transact(*pd_client, json::array({exists(c), noneUnder(bindingsOf(pd_prefix, key))}),
                               json::array({del(c)}), json::array({count(c)}), true);
  if (!a.answered()) return failed(a);
  if (a.succeeded()) return NamingResult::success();
  return NamingResult::fail(a.counted(0) == 0 ? NamingStatus::no_such_context : NamingStatus::not_empty);
}

// The whole listing comes from one read, so it is a single state of the context. One entry that
// cannot be decoded fails the call, and out is written only when all were good.
NamingResult EtcdDirectory::list(const ContextKey& ctx, std::vector<BindingEntry>* out) const {
  const std::string under = bindingsOf(pd_prefix, ctx);
  const txnAnswer a = transact(*pd_client, json::array(),
                               json::array({count(contextName(pd_prefix, ctx)), getUnder(under)}), json::array(), false);
  if (!a.answered()) return failed(a);
  if (a.counted(0) == 0) return NamingResult::fail(NamingStatus::no_such_context);
  std::vector<BindingEntry> entries;
  for (const json& kv : a.kvs(1)) {
    std::string key, value, id, kind;
    BoundTarget t;
    if (!kv.contains("key") || !kv["key"].is_string() || !base64Decode(kv["key"].get<std::string>(), &key) ||
        key.compare(0, under.size(), under) != 0)
      return NamingResult::fail(NamingStatus::unavailable);
    const std::string name = key.substr(under.size());
    // The first dot is the separator: "61." gives id "a" and an empty kind. A second dot is no hex
    // digit and makes unhex() refuse the name.
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || !unhex(name.substr(0, dot), &id) || !unhex(name.substr(dot + 1), &kind) ||
        !decodeValue(kv, &value) || !decodeTarget(value, &t))
      return NamingResult::fail(NamingStatus::unavailable);
    // Only the type is kept; the target was decoded to learn it.
    entries.push_back(BindingEntry{NameComponent{std::move(id), std::move(kind)}, t.type});
  }
  *out = std::move(entries);
  return NamingResult::success();
}

bool EtcdDirectory::has_context(const ContextKey& key) const {
  const txnAnswer a =
      transact(*pd_client, json::array(), json::array({count(contextName(pd_prefix, key))}), json::array(), false);
  // Without an answer the context is taken to exist, so false is returned only when etcd itself
  // reported a count of 0.
  return !a.answered() || a.counted(0) != 0;
}

}  // namespace korvo_naming
