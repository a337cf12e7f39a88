// The etcd directory against a stand-in for etcd's JSON gateway: an HTTP
// server on a unix socket in a temporary folder that answers each request
// with the next body of a script. Answers whose fields have other types
// than etcd's are refused as failures of the store, with a log line that
// names the endpoint, never thrown out of the directory.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "naming_server/etcd_client.h"
#include "naming_server/etcd_directory.h"
#include "support/temp_dir.h"

namespace {

using korvo_naming::BoundTarget;
using korvo_naming::ContextKey;
using korvo_naming::EtcdDirectory;
using korvo_naming::EtcdEndpoint;
using korvo_naming::NameComponent;
using korvo_naming::NamingStatus;

// Answers the requests of one test, one body each, in order; the thread
// ends when the script is played or a second passes without a request.
class scriptedEtcd {
 public:
  explicit scriptedEtcd(std::vector<std::string> bodies) : pd_bodies(std::move(bodies)) {
    pd_path = pd_dir.path() + "/client";
    pd_listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, pd_path.c_str(), sizeof(a.sun_path) - 1);
    if (pd_listener < 0 || bind(pd_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        listen(pd_listener, 4) != 0)
      ADD_FAILURE() << "cannot listen on " << pd_path << ": " << std::strerror(errno);
    pd_thread = std::thread([this] { PR_serve(); });
  }
  ~scriptedEtcd() {
    pd_thread.join();
    if (pd_listener >= 0) close(pd_listener);
  }

  std::vector<EtcdEndpoint> endpoints() const {
    EtcdEndpoint e;
    e.socketPath = pd_path;
    return {e};
  }
  const std::string& path() const { return pd_path; }

 private:
  void PR_serve() {
    for (const std::string& body : pd_bodies) {
      pollfd p{pd_listener, POLLIN, 0};
      if (poll(&p, 1, 1000) != 1) return;
      const int fd = accept(pd_listener, nullptr, nullptr);
      if (fd < 0) return;
      PR_answer(fd, body);
      close(fd);
    }
  }
  // Reads the request's head and its Content-Length octets, then answers.
  static void PR_answer(int fd, const std::string& body) {
    std::string got;
    char buf[4096];
    std::size_t need = std::string::npos;
    for (int reads = 0; reads < 1000 && (need == std::string::npos || got.size() < need); ++reads) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) != 1) return;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
      const std::size_t head = got.find("\r\n\r\n");
      if (need == std::string::npos && head != std::string::npos) {
        const std::size_t at = got.find("Content-Length: ");
        need = head + 4 + (at != std::string::npos && at < head ? std::stoul(got.substr(at + 16)) : 0);
      }
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t n = write(fd, reply.data() + sent, reply.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  korvo_test::TempDir pd_dir;
  std::string pd_path;
  std::vector<std::string> pd_bodies;
  int pd_listener = -1;
  std::thread pd_thread;
};

// Standard error as written while it lives.
class capturedErrors {
 public:
  capturedErrors() : pd_old(std::cerr.rdbuf(pd_text.rdbuf())) {}
  ~capturedErrors() { std::cerr.rdbuf(pd_old); }
  std::string text() const { return pd_text.str(); }

 private:
  std::ostringstream pd_text;
  std::streambuf* pd_old;
};

const char kMadeRoot[] = R"({"succeeded":true})";
const ContextKey kRoot{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};

// A directory opened on the script's first answer, which makes the root.
std::unique_ptr<EtcdDirectory> opened(const scriptedEtcd& etcd) {
  std::string error;
  std::unique_ptr<EtcdDirectory> d = EtcdDirectory::open(etcd.endpoints(), "/t/", kRoot, &error);
  EXPECT_TRUE(d) << error;
  return d;
}

TEST(EtcdDirectory, WellFormedAnswersAreTheNamingOutcomes) {
  // "o" followed by the reference text, in base64.
  scriptedEtcd etcd({kMadeRoot, R"({"succeeded":true})", R"({"succeeded":false,"responses":[{"response_range":{"count":"1"}}]})",
                     R"({"responses":[{"response_range":{"count":"1"}},{"response_range":{"kvs":[{"key":"eA==","value":"b0lPUjp4","mod_revision":"7"}]}}]})"});
  std::unique_ptr<EtcdDirectory> d = opened(etcd);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bind(kRoot, NameComponent{"x", ""}, "IOR:x").status, NamingStatus::ok);
  EXPECT_EQ(d->bind(kRoot, NameComponent{"x", ""}, "IOR:x").status, NamingStatus::already_bound);
  BoundTarget t;
  ASSERT_EQ(d->resolve(kRoot, NameComponent{"x", ""}, &t).status, NamingStatus::ok);
  EXPECT_EQ(t, BoundTarget::object("IOR:x"));
}

TEST(EtcdDirectory, WronglyTypedAnswersAreStoreFailuresWithALogLine) {
  struct wrongCase {
    const char* what;
    const char* body;
    bool change;  // a bind, whose outcome is then unknown; else a resolve or a list
    NamingStatus expected;
  } cases[] = {
      {"succeeded as text", R"({"succeeded":"true"})", true, NamingStatus::outcome_unknown},
      {"a fractional count", R"({"succeeded":false,"responses":[{"response_range":{"count":1.5}}]})", true,
       NamingStatus::outcome_unknown},
      {"responses as an object", R"({"responses":{"a":1}})", false, NamingStatus::unavailable},
      {"a response as a number", R"({"responses":[3]})", false, NamingStatus::unavailable},
      {"kvs as an object", R"({"responses":[{"response_range":{"count":"1"}},{"response_range":{"kvs":{}}}]})",
       false, NamingStatus::unavailable},
      {"a value as a number",
       R"({"responses":[{"response_range":{"count":"1"}},{"response_range":{"kvs":[{"key":"eA==","value":7}]}}]})",
       false, NamingStatus::unavailable},
      {"a mod_revision as a number",
       R"({"responses":[{"response_range":{"count":"1"}},{"response_range":{"kvs":[{"key":"eA==","value":"bw==","mod_revision":12}]}}]})",
       false, NamingStatus::unavailable},
  };
  for (const wrongCase& c : cases) {
    scriptedEtcd etcd({kMadeRoot, c.body});
    std::unique_ptr<EtcdDirectory> d = opened(etcd);
    ASSERT_TRUE(d) << c.what;
    capturedErrors errors;
    NamingStatus got;
    if (c.change) {
      got = d->bind(kRoot, NameComponent{"x", ""}, "IOR:x").status;
    } else {
      BoundTarget t;
      got = d->resolve(kRoot, NameComponent{"x", ""}, &t).status;
    }
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_NE(errors.text().find("naming_server: etcd unix:" + etcd.path() + ": malformed answer"),
              std::string::npos)
        << c.what << ": " << errors.text();
  }
}

TEST(EtcdDirectory, AWronglyTypedAnswerAtTheStartRefusesToOpen) {
  scriptedEtcd etcd({R"({"succeeded":[]})"});
  capturedErrors errors;
  std::string error;
  EXPECT_FALSE(EtcdDirectory::open(etcd.endpoints(), "/t/", kRoot, &error));
  EXPECT_NE(error.find("cannot be reached"), std::string::npos) << error;
  EXPECT_NE(errors.text().find("malformed answer"), std::string::npos) << errors.text();
}

}  // namespace
