/*
 * Sends JSON requests to one etcd member after another until one gives a usable answer, and
 * supplies the base64 coding that keys and values need. A store URL is first parsed into
 * endpoints; each call then serializes its request once and walks the endpoints from the shared
 * preferred index. Every failure is sorted by whether the member may have acted on the request: a
 * read moves on regardless, a change only when it cannot have been applied. A 200 answer is
 * checked for field types before it is returned, so readers may convert its fields without
 * checking again.
 */
#include "naming_server/etcd_client.h"

#include <curl/curl.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

namespace korvo_naming {

namespace {

// Largest answer taken from etcd: a list of a context with its bindings at
// their size limits stays below it; more is refused as a failed request.
constexpr std::size_t kMaxAnswerOctets = 64 * 1024 * 1024;

struct curlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct slistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct answer {
  std::string text;
  bool tooLarge = false;
};

// libcurl hands over the answer in pieces. Returning less than the piece's size makes it abort the
// transfer with a write error, which call() treats like any failure after sending: a change comes
// back as unknown.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<answer*>(user);
  const size_t n = size * count;
  if (a->text.size() + n > kMaxAnswerOctets) {
    a->tooLarge = true;
    return 0;
  }
  a->text.append(data, n);
  return n;
}

void logFailure(const EtcdEndpoint& e, const std::string& what) {
  std::cerr << "naming_server: etcd " << e.text() << ": " << what << std::endl;
}

// An absent field passes because the gateway leaves out fields that hold their default value. The
// contains() test must come first: indexing a const object with a missing key is undefined.
bool stringOrAbsent(const nlohmann::json& o, const char* field) { return !o.contains(field) || o[field].is_string(); }

// Whether a 200 answer of the KV API has the types its readers rely on:
// "succeeded" a boolean, "responses" a list of objects, every range with
// its "kvs" a list of objects whose key, value and mod_revision are text,
// and its "count" text or a number. Null when it has; else what is wrong.
const char* malformedPart(const nlohmann::json& body) {
  if (body.contains("succeeded") && !body["succeeded"].is_boolean()) return "\"succeeded\" is not a boolean";
  if (!body.contains("responses")) return nullptr;
  const nlohmann::json& responses = body["responses"];
  if (!responses.is_array()) return "\"responses\" is not a list";
  for (const nlohmann::json& entry : responses) {
    if (!entry.is_object()) return "a response is not an object";
    // Answers to puts and deletes carry no range and are skipped.
    if (!entry.contains("response_range")) continue;
    const nlohmann::json& range = entry["response_range"];
    if (!range.is_object()) return "\"response_range\" is not an object";
    // Protobuf's JSON form writes 64-bit integers as text, so a count normally arrives as "1" and
    // not 1.
    if (range.contains("count") && !range["count"].is_string() && !range["count"].is_number_integer())
      return "\"count\" is neither text nor a number";
    if (!range.contains("kvs")) continue;
    if (!range["kvs"].is_array()) return "\"kvs\" is not a list";
    for (const nlohmann::json& kv : range["kvs"]) {
      if (!kv.is_object()) return "a key-value is not an object";
      if (!stringOrAbsent(kv, "key") || !stringOrAbsent(kv, "value") || !stringOrAbsent(kv, "mod_revision"))
        return "a key-value's key, value or mod_revision is not text";
    }
  }
  return nullptr;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string EtcdEndpoint::text() const {
  return socketPath.empty() ? host + ":" + std::to_string(port) : "unix:" + socketPath;
}

// Writes out only once every item has parsed, and error only on failure. An empty item, as after a
// trailing comma, is refused like any other bad endpoint.
bool parseEtcdStore(const std::string& url, std::vector<EtcdEndpoint>* out, std::string* error) {
  static const std::string scheme = "etcd://";
  if (url.compare(0, scheme.size(), scheme) != 0) {
    *error = "invalid store '" + url + "' (etcd://HOST:PORT[,HOST:PORT...])";
    return false;
  }
  std::vector<EtcdEndpoint> endpoints;
  std::size_t at = scheme.size();
  while (true) {
    const std::size_t comma = url.find(',', at);
    const std::string item = url.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    EtcdEndpoint e;
    // A bare "unix:" falls through to the HOST:PORT branch and fails there for want of a port.
    if (item.compare(0, 5, "unix:") == 0 && item.size() > 5) {
      e.socketPath = item.substr(5);
    } else {
      const std::size_t colon = item.rfind(':');
      // Splits at the last colon, so "::1:2379" gives host ::1 and port 2379. At most five digits
      // are let through, which keeps the sum below from overflowing; the range check then refuses
      // values such as 70000.
      bool good = colon != std::string::npos && colon > 0 && colon + 1 < item.size() && item.size() - colon - 1 <= 5;
      unsigned long port = 0;
      for (std::size_t i = colon + 1; good && i < item.size(); ++i) {
        good = item[i] >= '0' && item[i] <= '9';
        port = port * 10 + static_cast<unsigned long>(item[i] - '0');
      }
      good = good && port >= 1 && port <= 65535 && item.find_first_of("/ \t") == std::string::npos;
      if (!good) {
        *error = "invalid etcd endpoint '" + item + "' (HOST:PORT, the port 1 to 65535, or unix:PATH)";
        return false;
      }
      e.host = item.substr(0, colon);
      e.port = static_cast<std::uint16_t>(port);
    }
    endpoints.push_back(std::move(e));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  *out = std::move(endpoints);
  return true;
}

EtcdClient::EtcdClient(std::vector<EtcdEndpoint> endpoints, EtcdTimeouts timeouts)
    : pd_endpoints(std::move(endpoints)), pd_timeouts(timeouts) {
  // libcurl's global setup must come before the first handle and is wanted once per process,
  // however many clients are made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A default Result means not_sent, so each plain "return {}" reports that no change was made. For
// a read it also covers members that answered with an error.
EtcdClient::Result EtcdClient::call(const char* path, const nlohmann::json& request, bool change) const {
  const std::string body = request.dump();
  // Read once, so that another thread moving the preference cannot make this walk skip or repeat a
  // member. With three endpoints and first 2, the order is 2, 0, 1.
  const std::size_t first = pd_preferred.load();
  for (std::size_t k = 0; k < pd_endpoints.size(); ++k) {
    const std::size_t index = (first + k) % pd_endpoints.size();
    const EtcdEndpoint& e = pd_endpoints[index];
    std::unique_ptr<CURL, curlDeleter> curl(curl_easy_init());
    if (!curl) {
      logFailure(e, "cannot make an HTTP handle");
      return {};
    }
    std::string url;
    if (e.socketPath.empty()) {
      // A colon inside the host can only be an IPv6 address, which a URL needs in brackets to tell
      // it from the port.
      const bool v6 = e.host.find(':') != std::string::npos;
      url = "http://" + (v6 ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port) + path;
    } else {
      // The connection goes to the socket; the host name here only completes the URL.
      url = std::string("http://localhost") + path;
      curl_easy_setopt(curl.get(), CURLOPT_UNIX_SOCKET_PATH, e.socketPath.c_str());
    }
    // The gateway passes the second header on as the request's "hasleader"
    // metadata: a member that has lost its leader then refuses the request
    // at once ("no leader"), before proposing anything, instead of holding
    // it until the timeout with its outcome unknown.
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    // A failed append returns null and leaves the old list as it was, so list is replaced only on
    // success and stays owned either way.
    if (curl_slist* more = list ? curl_slist_append(list, "Grpc-Metadata-hasleader: true") : nullptr) list = more;
    std::unique_ptr<curl_slist, slistDeleter> headers(list);
    answer got;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps only the pointer, so body must stay alive and unchanged until the transfer
    // ends.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with many
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, pd_timeouts.connect_ms);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, pd_timeouts.request_ms);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &got);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) {
      // Before a connection stood, nothing can have reached the member.
      curl_off_t connected = 0;
      curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connected);
      // A timeout counts as unsent only if the connect time is still 0. One that strikes after
      // connecting may have hit while the member was already applying the change.
      const bool unsent = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                          (rc == CURLE_OPERATION_TIMEDOUT && connected == 0);
      logFailure(e, std::string(curl_easy_strerror(rc)) + (unsent ? "" : change ? " (outcome unknown)" : ""));
      if (change && !unsent) return {Outcome::unknown, {}};
      continue;
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Parsing without exceptions: text that is not JSON gives a discarded value, which is no
    // object and so ends in the HTTP status message below.
    nlohmann::json parsed = nlohmann::json::parse(got.text, nullptr, false);
    if (status == 200 && parsed.is_object()) {
      if (const char* wrong = malformedPart(parsed)) {
        // The member answered, so a change may have been applied; a read
        // goes on to the next member.
        logFailure(e, std::string("malformed answer: ") + wrong + (change ? " (outcome unknown)" : ""));
        if (change) return {Outcome::unknown, {}};
        continue;
      }
      // Threads may overwrite each other here; the index only decides where the next call starts.
      pd_preferred.store(index);
      return {Outcome::ok, std::move(parsed)};
    }
    const std::string message =
        parsed.is_object() && parsed.contains("error") && parsed["error"].is_string() ? parsed["error"].get<std::string>()
                                                                                        : "HTTP status " + std::to_string(status);
    // A member without a leader refuses the request before proposing it.
    const bool refused = message.find("no leader") != std::string::npos;
    logFailure(e, message + (change && !refused ? " (outcome unknown)" : ""));
    if (change && !refused) return {Outcome::unknown, {}};
  }
  return {};
}

// Every three octets become four characters of six bits each: "Man" is 0x4D616E, whose groups 19,
// 22, 5 and 46 give "TWFu".
std::string base64Encode(const std::string& octets) {
  std::string out;
  out.reserve((octets.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < octets.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(octets[i]) << 16 | static_cast<unsigned char>(octets[i + 1]) << 8 |
                       static_cast<unsigned char>(octets[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two octets are left. They are padded with zero bits, and '=' stands for each missing
  // octet: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < octets.size()) {
    const bool two = i + 1 < octets.size();
    const unsigned v = static_cast<unsigned char>(octets[i]) << 16 | (two ? static_cast<unsigned char>(octets[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Accepts only whole groups of four; empty text decodes to an empty string. On failure out is left
// as it was.
bool base64Decode(const std::string& text, std::string* out) {
  if (text.size() % 4) return false;
  std::string result;
  result.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      unsigned d = 0;
      // Padding may stand only in the last two places of the last group. Elsewhere '=' ends in one
      // of the refusing branches, as does a character that follows padding, such as the A in
      // "TQ=A".
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
      } else if (pad) {
        return false;
      } else if (c >= 'A' && c <= 'Z') {
        d = static_cast<unsigned>(c - 'A');
      } else if (c >= 'a' && c <= 'z') {
        d = static_cast<unsigned>(c - 'a' + 26);
      } else if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0' + 52);
      } else if (c == '+') {
        d = 62;
      } else if (c == '/') {
        d = 63;
      } else {
        return false;
      }
      v = v << 6 | d;
    }
    // Each '=' drops one octet from the end: "TQ==" gives 0x4D0000 with two pads, so only 0x4D,
    // "M", is kept.
    result += static_cast<char>(v >> 16);
    if (pad < 2) result += static_cast<char>((v >> 8) & 255);
    if (pad < 1) result += static_cast<char>(v & 255);
  }
  *out = std::move(result);
  return true;
}

}  // namespace korvo_naming
