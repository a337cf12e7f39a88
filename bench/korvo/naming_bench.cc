// The naming service's figures, against a running naming_server (a local
// store or replicas of a graph in etcd):
//
//   naming_bench ops SECONDS THREADS IOR [IOR...]
//     THREADS client threads, thread k through the k-th reference (round
//     robin), sharing the connections the runtime opens (at most
//     maxTcpConnectionPerServer per server): binds of distinct new names for
//     SECONDS, then resolves of the names it bound for SECONDS. Prints one
//     line per operation:
//       RESULT op=bind threads=T ops=N ops_per_s=R p50_us=A p99_us=B
//   naming_bench failover IOR PID
//     Resolves one name through IOR (a reference naming every replica),
//     kills PID (the replica the client is using, SIGKILL) and resolves
//     again until an answer comes: the time from the kill to that answer.
//       RESULT op=failover ms=M failed=F
//
// Every wait is bounded; exit status 1 when an operation fails (with the
// exception on standard error), 2 for a bad command line.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"

namespace {

using clock_type = std::chrono::steady_clock;

CosNaming::Name nameOf(const std::string& id) {
  CosNaming::Name n;
  n.length(1);
  n[0].id = id.c_str();
  n[0].kind = "bench";
  return n;
}

CosNaming::NamingContext_ptr contextOf(CORBA::ORB_ptr orb, const char* ior) {
  CORBA::Object_var obj = orb->string_to_object(ior);
  return CosNaming::NamingContext::_narrow(obj);
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

void report(const char* op, int threads, std::vector<double>& us, double seconds) {
  const std::size_t n = us.size();
  const double p50 = percentile(us, 0.50);
  const double p99 = percentile(us, 0.99);
  std::printf("RESULT op=%s threads=%d ops=%zu ops_per_s=%.0f p50_us=%.0f p99_us=%.0f\n", op, threads, n,
              static_cast<double>(n) / seconds, p50, p99);
}

struct threadResult {
  std::vector<double> bindUs, resolveUs;
  std::string error;
};

// One client thread: binds for seconds, waits for every thread at the
// barrier, then resolves what it bound for seconds.
void clientThread(CORBA::ORB_ptr orb, const char* ior, int index, double seconds, std::atomic<int>& barrier,
                  int threads, threadResult& out) {
  try {
    CosNaming::NamingContext_var root = contextOf(orb, ior);
    if (CORBA::is_nil(root)) {
      out.error = "not a naming context";
      return;
    }
    CORBA::Object_var target = orb->string_to_object("corbaloc::127.0.0.1:1/bench");
    const std::string prefix = "t" + std::to_string(index) + "_" + std::to_string(::getpid()) + "_";
    const auto window = std::chrono::duration<double>(seconds);
    long bound = 0;
    for (auto end = clock_type::now() + window; clock_type::now() < end; ++bound) {
      const CosNaming::Name n = nameOf(prefix + std::to_string(bound));
      const auto t0 = clock_type::now();
      root->bind(n, target);
      out.bindUs.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
    barrier.fetch_add(1);
    if (bound == 0) {
      out.error = "no bind within the window";
      return;
    }
    for (int i = 0; i < 100000 && barrier.load() < threads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    long i = 0;
    for (auto end = clock_type::now() + window; clock_type::now() < end; ++i) {
      const CosNaming::Name n = nameOf(prefix + std::to_string(i % bound));
      const auto t0 = clock_type::now();
      CORBA::Object_var got = root->resolve(n);
      out.resolveUs.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
  } catch (const CORBA::Exception& e) {
    out.error = e._rep_id();
    barrier.fetch_add(1);
  }
}

int ops(CORBA::ORB_ptr orb, double seconds, int threads, const std::vector<const char*>& iors) {
  std::vector<threadResult> results(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  std::atomic<int> barrier{0};
  for (int k = 0; k < threads; ++k)
    running.emplace_back(clientThread, orb, iors[static_cast<std::size_t>(k) % iors.size()], k, seconds,
                         std::ref(barrier), threads, std::ref(results[static_cast<std::size_t>(k)]));
  for (std::thread& t : running) t.join();
  std::vector<double> bindUs, resolveUs;
  for (threadResult& r : results) {
    if (!r.error.empty()) {
      std::fprintf(stderr, "naming_bench: a client failed: %s\n", r.error.c_str());
      return 1;
    }
    bindUs.insert(bindUs.end(), r.bindUs.begin(), r.bindUs.end());
    resolveUs.insert(resolveUs.end(), r.resolveUs.begin(), r.resolveUs.end());
  }
  report("bind", threads, bindUs, seconds);
  report("resolve", threads, resolveUs, seconds);
  return 0;
}

int failover(CORBA::ORB_ptr orb, const char* ior, pid_t victim) {
  CosNaming::NamingContext_var root = contextOf(orb, ior);
  if (CORBA::is_nil(root)) return 1;
  const std::string id = "failover_" + std::to_string(::getpid());
  CORBA::Object_var target = orb->string_to_object("corbaloc::127.0.0.1:1/bench");
  root->bind(nameOf(id), target);
  for (int i = 0; i < 200; ++i) CORBA::Object_var got = root->resolve(nameOf(id));
  const auto killed = clock_type::now();
  if (::kill(victim, SIGKILL) != 0) {
    std::perror("naming_bench: kill");
    return 1;
  }
  int failed = 0;
  for (auto end = killed + std::chrono::seconds(30); clock_type::now() < end;) {
    try {
      CORBA::Object_var got = root->resolve(nameOf(id));
      const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - killed).count();
      std::printf("RESULT op=failover ms=%.2f failed=%d\n", ms, failed);
      return 0;
    } catch (const CORBA::SystemException&) {
      // The call the kill cut short; the next one goes on to another replica.
      ++failed;
    }
  }
  std::fprintf(stderr, "naming_bench: no answer within 30 s of the kill\n");
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: naming_bench ops SECONDS THREADS IOR [IOR...]\n"
               "       naming_bench failover IOR PID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  try {
    if (mode == "ops" && argc >= 5) {
      const double seconds = std::atof(argv[2]);
      const int threads = std::atoi(argv[3]);
      if (seconds <= 0 || threads <= 0 || threads > 256) return usage();
      return ops(orb, seconds, threads, std::vector<const char*>(argv + 4, argv + argc));
    }
    if (mode == "failover" && argc == 4) {
      const long pid = std::atol(argv[3]);
      if (pid <= 0) return usage();
      return failover(orb, argv[2], static_cast<pid_t>(pid));
    }
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "naming_bench: %s\n", e._rep_id());
    return 1;
  }
  return usage();
}
