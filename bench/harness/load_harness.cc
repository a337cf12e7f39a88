/*
 * Drives a benchmark from command line to result line, and gives the servers their argument
 * parsing and address file. parseOptions fills the Options that runLoad works from. runLoad starts
 * the threads, lets each build its Caller through the factory, holds them at a gate until all are
 * ready, then opens it and joins them. Each thread writes to its own ThreadResult, so the mutex
 * guards only the gate and the window times. Bad arguments and unusable address files end the
 * process with status 2, while a failed call is carried back as text and makes runLoad return 1.
 */
#include "harness/load_harness.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Latency samples kept per thread; later calls are still counted.
constexpr std::size_t kMaxSamplesPerThread = 2'000'000;
// How long threads may take to connect before the run is abandoned.
constexpr auto kSetupLimit = std::chrono::seconds(60);

// Being noreturn, it lets callers go on as if their check had passed.
[[noreturn]] void usage(const char* prog, const std::string& why) {
  std::fprintf(stderr,
               "%s: %s\n"
               "usage: %s --target ADDR [--size N] [--threads N] [--seconds S] [--warmup S]\n"
               "          [--calls N] [--warmup-calls N] [--start-at REALTIME_NS] [--conn-per-thread]\n"
               "          [--any] [--any-after-long] [--structs] [--items N]\n"
               "          [--sizes] [--quit] [--req-bytes N] [--rep-bytes N] [--tag TEXT]\n",
               prog, why.c_str(), prog);
  std::exit(2);
}

// Accepts text only if the whole of it is one number within lo to hi, both inclusive.
template <class T>
T parseNumber(const char* prog, const std::string& name, const char* text, T lo, T hi) {
  std::istringstream in(text);
  T v{};
  in >> v;
  // eof() holds only if extraction reached the end of the text: 10x stops at x and is refused, as
  // is 1.5 for an integer type.
  if (!in || !in.eof() || v < lo || v > hi) usage(prog, "bad value for " + name + ": " + text);
  return v;
}

// Filled by one client thread and read by runLoad only after the join, so it needs no lock. A
// non-empty error voids the whole run.
struct ThreadResult {
  std::vector<std::uint64_t> samplesNs;
  long calls = 0;
  Clock::time_point start, end;
  std::string error;
};

// Picks the element at rank p * size, without interpolation, and converts ns to us. With 4
// samples, 0.50 gives index 2 and 0.99 gives index 3 (3.96 cut down); the min keeps p = 1 in
// range. nth_element reorders v, which does not disturb a later call. No samples give 0.
double percentileUs(std::vector<std::uint64_t>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]) / 1000.0;
}

// Lets several client processes begin together by waiting for a shared wall-clock instant. Zero, a
// past instant or one 120 s or more ahead returns at once.
void sleepUntilRealtime(std::int64_t ns) {
  if (ns <= 0) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  const std::int64_t wait = ns - nowNs;
  // A start far in the future is a mistake, not something to wait for.
  if (wait > 0 && wait < 120'000'000'000) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}

}  // namespace

Options parseOptions(int argc, char** argv) {
  Options o;
  const char* prog = argc > 0 ? argv[0] : "bench";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the value it returns, so the loop does not take that value for an option. It
    // must be called at most once per option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(prog, "missing value for " + a);
      return argv[++i];
    };
    if (a == "--size") o.size = parseNumber<std::size_t>(prog, a, value(), 0, 64u << 20);
    else if (a == "--threads") o.threads = parseNumber<int>(prog, a, value(), 1, 1024);
    else if (a == "--seconds") o.seconds = parseNumber<double>(prog, a, value(), 0.01, 600);
    else if (a == "--warmup") o.warmup = parseNumber<double>(prog, a, value(), 0, 60);
    else if (a == "--calls") o.calls = parseNumber<long>(prog, a, value(), 1, 100'000'000);
    else if (a == "--warmup-calls") o.warmupCalls = parseNumber<long>(prog, a, value(), 0, 100'000'000);
    else if (a == "--start-at") o.startAtNs = parseNumber<std::int64_t>(prog, a, value(), 0, INT64_MAX);
    else if (a == "--conn-per-thread") o.connPerThread = true;
    else if (a == "--any") o.anyArg = true;
    else if (a == "--any-after-long") o.anyArg = o.anyAfterLong = true;
    else if (a == "--structs") o.structsArg = true;
    else if (a == "--items") o.items = parseNumber<int>(prog, a, value(), 1, 1000000);
    else if (a == "--sizes") o.sizesOnly = true;
    else if (a == "--quit") o.quit = true;
    else if (a == "--req-bytes") o.reqBytes = parseNumber<std::size_t>(prog, a, value(), 12, 80u << 20);
    else if (a == "--rep-bytes") o.repBytes = parseNumber<std::size_t>(prog, a, value(), 12, 80u << 20);
    else if (a == "--target") o.target = value();
    else if (a == "--tag") o.tag = value();
    else usage(prog, "unknown option " + a);
  }
  if (o.target.empty() && !o.sizesOnly) usage(prog, "--target is required");
  return o;
}

std::string makePayload(std::size_t size) {
  std::string s(size, 'a');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

ServerArgs parseServerArgs(int argc, char** argv, const char* fileOption) {
  ServerArgs args;
  // Arguments are read in pairs: an unknown option is skipped along with its value, and a last
  // option without a value is ignored. Non-numeric lifetime text becomes 0 and is refused below.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], fileOption) == 0) args.addressFile = argv[i + 1];
    else if (std::strcmp(argv[i], "--lifetime") == 0) args.lifetime = std::strtol(argv[i + 1], nullptr, 10);
  }
  if (args.addressFile.empty() || args.lifetime <= 0) {
    std::fprintf(stderr, "usage: %s %s PATH [--lifetime SECONDS]\n", argv[0], fileOption);
    std::exit(2);
  }
  return args;
}

void publishAddress(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  const bool written = f && std::fprintf(f, "%s\n", text.c_str()) >= 0;
  // Buffered text may reach the disk only at fclose, so a failure there counts as a failed write
  // and prevents the rename.
  if (f && std::fclose(f) != 0) f = nullptr;
  if (!written || !f || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  // An empty file is an error too, as is more than 1 MiB of text after trimming.
  if (!in || s.empty() || s.size() > (1u << 20)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return s;
}

long long heapAllocations() {
  using Fn = unsigned long long (*)();
  // Looked up once, on the first call; the symbol is found only if a loaded library exports it.
  static const Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "bench_heap_allocations"));
  return fn ? static_cast<long long>(fn()) : -1;
}

int runLoad(const char* system, const Options& opts, const CallerFactory& factory) {
  const std::string payload = makePayload(opts.size);
  const int n = opts.threads;
  std::vector<ThreadResult> results(static_cast<std::size_t>(n));

  std::mutex m;
  std::condition_variable cv;
  int ready = 0;
  bool go = false;
  bool abandon = false;
  Clock::time_point warmupEnd, windowEnd;
  long long allocBefore = -1, allocAfter = -1;

  // Runs on each client thread. Exceptions are turned into r.error, since one leaving a thread
  // function would terminate the process.
  auto body = [&](int index) {
    ThreadResult& r = results[static_cast<std::size_t>(index)];
    std::unique_ptr<Caller> caller;
    try {
      caller = factory(index, payload);
    } catch (const std::exception& e) {
      r.error = std::string("setup: ") + e.what();
    } catch (...) {
      r.error = "setup: unknown exception";
    }
    {
      std::unique_lock<std::mutex> lk(m);
      // A thread whose factory failed still counts as ready; otherwise the main thread would wait
      // out the whole setup limit before reporting the error.
      ++ready;
      cv.notify_all();
      // The extra 130 s outlasts the longest sleep of sleepUntilRealtime, just under 120 s, which
      // the main thread may take after its own setup wait.
      if (!cv.wait_for(lk, kSetupLimit + std::chrono::seconds(130), [&] { return go || abandon; }) || abandon) return;
    }
    if (!caller) return;
    try {
      if (opts.calls > 0) {
        for (long i = 0; i < opts.warmupCalls; ++i) caller->call();
        const auto t0 = Clock::now();
        // The allocation counter covers the whole process and these two variables are shared by
        // the threads, so they are used only with a single client thread.
        if (n == 1) allocBefore = heapAllocations();
        for (long i = 0; i < opts.calls; ++i) caller->call();
        if (n == 1) allocAfter = heapAllocations();
        r.calls = opts.calls;
        r.start = t0;
        r.end = Clock::now();
        return;
      }
      while (Clock::now() < warmupEnd) caller->call();
      // Reserved before t0 to keep this allocation out of the window.
      r.samplesNs.reserve(std::min<std::size_t>(kMaxSamplesPerThread, 1u << 16));
      const auto t0 = Clock::now();
      auto last = t0;
      while (last < windowEnd) {
        caller->call();
        const auto t = Clock::now();
        // Each sample runs from the previous clock reading to this one, so one reading per call
        // suffices. The call in progress when the window closes is still counted, and r.end moves
        // with it.
        if (r.samplesNs.size() < kMaxSamplesPerThread)
          r.samplesNs.push_back(static_cast<std::uint64_t>(std::chrono::nanoseconds(t - last).count()));
        last = t;
        ++r.calls;
      }
      r.start = t0;
      r.end = last;
    } catch (const std::exception& e) {
      r.error = e.what();
    } catch (...) {
      r.error = "unknown exception (a CORBA system exception?)";
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  // body refers to locals of runLoad, so every path from here must reach the joins below.
  for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
  {
    std::unique_lock<std::mutex> lk(m);
    if (!cv.wait_for(lk, kSetupLimit, [&] { return ready == n; })) {
      abandon = true;
      cv.notify_all();
    }
  }
  if (!abandon) {
    // Sleeps without holding the mutex, while the client threads wait at the gate.
    sleepUntilRealtime(opts.startAtNs);
    std::lock_guard<std::mutex> lk(m);
    const auto now = Clock::now();
    // Both times are set under the mutex before go, so a thread that sees go also sees them.
    warmupEnd = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opts.warmup));
    windowEnd = warmupEnd + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opts.seconds));
    go = true;
    cv.notify_all();
  }
  for (auto& t : threads) t.join();
  if (abandon) {
    std::fprintf(stderr, "%s: client threads did not get ready within %lld s\n", system,
                 static_cast<long long>(kSetupLimit.count()));
    return 1;
  }

  // Aggregate rate: every call of every thread over the span from the first
  // thread's start to the last thread's end, so a thread that started its
  // window late cannot inflate the figure.
  long total = 0;
  Clock::time_point first = results[0].start, last = results[0].end;
  std::vector<std::uint64_t> all;
  for (auto& r : results) {
    if (!r.error.empty()) {
      std::fprintf(stderr, "%s: a client thread failed: %s\n", system, r.error.c_str());
      return 1;
    }
    total += r.calls;
    first = std::min(first, r.start);
    last = std::max(last, r.end);
    all.insert(all.end(), r.samplesNs.begin(), r.samplesNs.end());
  }
  const double span = std::chrono::duration<double>(last - first).count();
  // For example, 1,000 calls over 0.5 s give 2,000 calls per second.
  const double rate = span > 0 ? static_cast<double>(total) / span : 0;
  // Fixed-count runs collect no samples, so both percentiles print as 0 there.
  const double p50 = percentileUs(all, 0.50);
  const double p99 = percentileUs(all, 0.99);
  // Stays -1 unless one thread ran in fixed-count mode with the counter loaded. 3,000 allocations
  // over 1,000 calls give 3.0.
  const double allocs = (allocBefore >= 0 && allocAfter >= 0 && total > 0)
                            ? static_cast<double>(allocAfter - allocBefore) / static_cast<double>(total)
                            : -1.0;
  std::printf(
      "RESULT system=%s tag=%s size=%zu threads=%d conn_per_thread=%d mode=%s calls=%ld calls_per_s=%.1f "
      "p50_us=%.2f p99_us=%.2f mb_per_s=%.2f client_allocs_per_call=%.3f\n",
      system, opts.tag.empty() ? "-" : opts.tag.c_str(), opts.size, n, opts.connPerThread ? 1 : 0,
      opts.calls > 0 ? "fixed" : "timed", total, rate, p50, p99, rate * static_cast<double>(opts.size) / 1e6, allocs);
  std::fflush(stdout);
  return 0;
}

}  // namespace bench
