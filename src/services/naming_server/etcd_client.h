// EtcdClient: the naming server's client of an etcd cluster, through the
// JSON gateway of etcd's v3 API (POST /v3/kv/range, /v3/kv/txn; keys and
// values travel in base64), over HTTP with libcurl.
//
// Endpoints are tried in turn, starting from the last one that answered:
// a request that provably never reached a member (no connection, or the
// member reports it has no leader) goes on to the next; a change whose
// request was sent but got no answer is not repeated, since etcd may have
// applied it, and comes back as unknown. Every request is bounded by a
// connect timeout and a total timeout. An answer whose fields have other
// types than the KV API's counts as a failed one (a change's outcome is
// then unknown). Each failure writes one line on standard error naming the
// endpoint and the cause.
//
// Thread safety: call() may be made from any number of threads at once;
// each call uses its own HTTP handle. The preferred endpoint is an atomic.
#ifndef KORVO_SERVICES_NAMING_ETCD_CLIENT_H
#define KORVO_SERVICES_NAMING_ETCD_CLIENT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvo_naming {

// One member's client address: TCP HOST:PORT, or a unix socket path.
struct EtcdEndpoint {
  std::string host;
  std::uint16_t port = 0;
  std::string socketPath;  // non-empty: a unix socket

  std::string text() const;
};

// Parses etcd://ITEM[,ITEM...], each ITEM HOST:PORT (PORT 1 to 65535) or
// unix:PATH. False with a message for anything else.
bool parseEtcdStore(const std::string& url, std::vector<EtcdEndpoint>* out, std::string* error);

struct EtcdTimeouts {
  long connect_ms = 1000;
  long request_ms = 3000;
};

class EtcdClient {
 public:
  enum class Outcome {
    ok,       // body holds etcd's answer
    not_sent, // no member took the request: nothing was done
    unknown,  // a change was sent and not answered: it may have been done
  };
  struct Result {
    Outcome outcome = Outcome::not_sent;
    nlohmann::json body;
  };

  EtcdClient(std::vector<EtcdEndpoint> endpoints, EtcdTimeouts timeouts = {});
  EtcdClient(const EtcdClient&) = delete;
  EtcdClient& operator=(const EtcdClient&) = delete;

  // POSTs request to path (e.g. "/v3/kv/txn"). change: the request may
  // change the store, so it is not repeated once sent.
  Result call(const char* path, const nlohmann::json& request, bool change) const;

 private:
  const std::vector<EtcdEndpoint> pd_endpoints;
  const EtcdTimeouts pd_timeouts;
  mutable std::atomic<std::size_t> pd_preferred{0};
};

std::string base64Encode(const std::string& octets);
// False when text is not base64.
bool base64Decode(const std::string& text, std::string* out);

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_ETCD_CLIENT_H
