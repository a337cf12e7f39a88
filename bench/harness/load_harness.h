// The load driver every benchmark client shares: it parses the common command
// line, makes one Caller per client thread (each thread owns its Caller and
// whatever connection the Caller holds), starts the threads together, runs a
// warm-up and then either a timed window (latency samples, calls per second)
// or a fixed number of calls (for instruction and allocation counting), and
// prints one "RESULT ..." line that scripts/bench parses. No lock is shared
// between client threads while they call; the result vectors are joined after
// the threads end.
#ifndef KORVO_BENCH_LOAD_HARNESS_H
#define KORVO_BENCH_LOAD_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bench {

struct Options {
  std::size_t size = 16;     // payload octets echoed per call
  int threads = 1;           // client threads, each with its own Caller
  double seconds = 1.0;      // timed window (timed mode)
  double warmup = 0.3;       // seconds of untimed calls before the window
  long calls = 0;            // > 0: fixed-count mode, this many calls per thread
  long warmupCalls = 200;    // fixed-count mode: untimed calls before counting
  std::int64_t startAtNs = 0;  // CLOCK_REALTIME instant at which all processes start (0: now)
  bool connPerThread = false;  // one connection per client thread
  bool anyArg = false;         // korvoORB: echo an Any of structs instead of a string
  bool anyAfterLong = false;   // korvoORB: the Any after a long (the other 8-octet phase)
  bool structsArg = false;     // echo a sequence of structs {long, double, string} instead
  int items = 1000;            // structs in the sequence (--structs, --any)
  bool sizesOnly = false;      // print the wire sizes and exit (korvoORB client)
  bool quit = false;           // make one call that tells the server to end, and exit
  std::size_t reqBytes = 0;    // raw TCP: octets of one request, header included
  std::size_t repBytes = 0;    // raw TCP: octets of one reply, header included
  std::string target;          // server address: a file holding an IOR, a port or an endpoint
  std::string tag;             // free text copied into the RESULT line
};

// Parses the options above (--size, --threads, --seconds, --warmup, --calls,
// --warmup-calls, --start-at, --conn-per-thread, --any, --any-after-long, --structs, --items, --sizes,
// --quit, --req-bytes,
// --rep-bytes, --target, --tag).
// Unknown options and malformed numbers print usage and exit with status 2.
Options parseOptions(int argc, char** argv);

// The payload of size octets: a deterministic pattern without NUL octets, so
// that string based systems carry it unchanged.
std::string makePayload(std::size_t size);

// One client session: echoes the payload once per call and checks the answer.
class Caller {
 public:
  virtual ~Caller() = default;
  // Throws std::exception (or anything else) on failure or a wrong echo.
  virtual void call() = 0;
};

using CallerFactory = std::function<std::unique_ptr<Caller>(int threadIndex, const std::string& payload)>;

// Runs the load described by opts with one Caller per thread and prints the
// RESULT line. Returns the process exit status (0, or 1 after a failed call).
int runLoad(const char* system, const Options& opts, const CallerFactory& factory);

// A server's command line: fileOption PATH names the file its address goes
// to, --lifetime SECONDS (default 900) bounds how long it runs. Exits with
// status 2 after printing the usage when the file is missing or the
// lifetime is not positive.
struct ServerArgs {
  std::string addressFile;
  long lifetime = 900;
};
ServerArgs parseServerArgs(int argc, char** argv, const char* fileOption);

// Writes text and a newline to path through a temporary file and a rename,
// so that a reader polling for the file never sees half of it. Exits with
// status 2 when it cannot.
void publishAddress(const std::string& path, const std::string& text);

// Reads the whole of a small text file (an IOR or a port), trailing white
// space removed. Exits with status 2 when it cannot be read.
std::string readSmallFile(const std::string& path);

// Heap allocations counted so far by the bench malloc shim when it is
// preloaded (LD_PRELOAD), or -1 without it.
long long heapAllocations();

}  // namespace bench

#endif  // KORVO_BENCH_LOAD_HARNESS_H
