// The naming server's graph and its log: the operations and their errors,
// durability across reopening, recovery from a torn last record, refusal of
// damaged logs, compaction, concurrent changes and a crash of a writer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "naming_server/naming_graph.h"
#include "naming_server/naming_log.h"
#include "support/capture_stderr.h"

namespace {

using namespace korvo_naming;
namespace fs = std::filesystem;

// Test keys share a fixed eight-octet prefix that includes 0x00 and 0xff, so code that treats a
// key as text would break here. The last four octets hold n with its high octet first:
// key_of(0x01020304) ends in 01 02 03 04, which the record layout test spells out.
ContextKey key_of(std::uint32_t n) {
  ContextKey k{0x4b, 0x56, 0x00, 0xff, 0x10, 0x20, 0x30, 0x40};
  k[8] = static_cast<std::uint8_t>(n >> 24);
  k[9] = static_cast<std::uint8_t>(n >> 16);
  k[10] = static_cast<std::uint8_t>(n >> 8);
  k[11] = static_cast<std::uint8_t>(n);
  return k;
}

const ContextKey kRoot = key_of(0);
const ContextKey kChild = key_of(1);  // empty context
const ContextKey kFull = key_of(2);   // context holding one binding
// No helper creates a context under this key. Tests can use it as a missing context, or as a key
// free to be taken.
const ContextKey kFresh = key_of(99);

// Both parts are std::string, so a test can pass a name with an embedded NUL by giving its length.
// Leaving out the kind means the empty kind, which is a value of its own and not a wildcard.
NameComponent nc(std::string id, std::string kind = "") { return NameComponent{std::move(id), std::move(kind)}; }

// A data directory under the temporary directory, removed with all it holds.
class DataDir {
 public:
  // mkdtemp writes the chosen name over the X's inside tmpl, so pd_base may be set only after the
  // call. An unset or empty TMPDIR falls back to /tmp.
  DataDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvo_naming_XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    pd_base = tmpl;
  }
  // The error_code overload reports a failed removal through ec instead of throwing from a
  // destructor. Tests declare the DataDir before their store, so the store is destroyed first and
  // its files are closed when the tree goes.
  ~DataDir() {
    std::error_code ec;
    fs::remove_all(pd_base, ec);
  }
  // The directory the store uses; created by the store itself.
  std::string path() const { return pd_base + "/data"; }
  std::string log() const { return path() + "/naming.log"; }

 private:
  std::string pd_base;
};

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is closed on return, so the whole image is in the file before a test opens a store on
// it. Any longer old content is cut away first.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each char goes through uint8_t first, because a plain char of 0x80 or more could be negative and
// would smear sign bits over the higher octets. Octets f9 0a 00 00 give 249 + 10 * 256 = 2809. The
// caller must ensure that at + 4 does not pass the end.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at])) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24);
}

void put_le32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Offsets at which the records of a log image start.
std::vector<std::size_t> record_offsets(const std::string& image) {
  // The walk trusts the length fields and checks no checksums, so it suits intact images only. A
  // 33-octet payload, as in the layout test, puts the next record 41 octets further on: 8 of frame
  // and 33 of payload.
  std::vector<std::size_t> at;
  // Requiring eight more octets keeps le32 inside the image and ends the walk at the end of the
  // file.
  for (std::size_t off = naming_log_format::kHeaderOctets; off + 8 <= image.size();
       off += naming_log_format::kFrameOctets + le32(image, off))
    at.push_back(off);
  return at;
}

// Opens a store expected to be refused; returns the refusal text.
std::string refusal(const std::string& dir) {
  // The temporary store is destroyed at once when opening succeeds, so the directory is free again
  // for the next call. Both a successful open and a null result for a missing log give "", which
  // makes the callers' searches for a reason fail.
  try {
    NamingStore::open(dir);
  } catch (const NamingLogError& e) {
    // Other exception types pass through and fail the test by themselves.
    return e.what();
  }
  return "";
}

// A graph of several contexts with awkward names, built through the
// operations so that every kind of log record is written.
void build_sample(NamingGraph& g) {
  // A failed ASSERT returns from this function alone; the calling test goes on with a partial
  // graph. The order matters, since later steps use keys and names made by earlier ones.
  ASSERT_TRUE(g.bind(kRoot, nc("printer", "service"), "IOR:0001").ok());
  // The same id with an empty kind is a second binding, not a clash with the one above.
  ASSERT_TRUE(g.bind(kRoot, nc("printer", ""), "IOR:0002").ok());
  ASSERT_TRUE(g.bind(kRoot, nc("", "only-kind"), "IOR:0003").ok());
  // The explicit length 6 keeps the octets after the NUL, and the kind is not valid UTF-8. Both
  // must come back from the log unchanged.
  ASSERT_TRUE(g.bind(kRoot, nc(std::string("nul\0in", 6), "\xff\x80"), "IOR:0004").ok());
  ASSERT_TRUE(g.bind_new_context(kRoot, nc("dept"), key_of(10)).ok());
  ASSERT_TRUE(g.bind(key_of(10), nc("alice"), "IOR:alice-old").ok());
  ASSERT_TRUE(g.rebind(key_of(10), nc("alice"), "IOR:alice").ok());
  ASSERT_TRUE(g.new_context(key_of(11)).ok());
  ASSERT_TRUE(g.bind_context(key_of(10), nc("sub"), BoundTarget::local_context(key_of(11))).ok());
  ASSERT_TRUE(g.bind_context(kRoot, nc("far", "away"), BoundTarget::remote_context("IOR:remote-ctx")).ok());
  ASSERT_TRUE(g.bind(key_of(11), nc("gone"), "IOR:gone").ok());
  ASSERT_TRUE(g.unbind(key_of(11), nc("gone")).ok());
  // Create, bind and destroy leave "dangling" naming a context that no longer exists. Replay and
  // snapshots have to reproduce such a binding without insisting that its target be there.
  ASSERT_TRUE(g.new_context(key_of(12)).ok());
  ASSERT_TRUE(g.bind_context(kRoot, nc("dangling"), BoundTarget::local_context(key_of(12))).ok());
  ASSERT_TRUE(g.destroy(key_of(12)).ok());
  ASSERT_TRUE(g.rebind_context(kRoot, nc("far", "away"), BoundTarget::remote_context("IOR:remote-ctx-2")).ok());
}

// ---------------------------------------------------------------------------
// The graph alone

// A graph with an empty context kChild bound as "child", a context kFull
// holding "x", an object "obj" and a remote context "remote".
std::unique_ptr<NamingGraph> prepared_graph() {
  // EXPECT is used because ASSERT expands to a plain return, which a function with a return value
  // cannot contain.
  auto g = std::make_unique<NamingGraph>(kRoot);
  EXPECT_TRUE(g->bind_new_context(kRoot, nc("child"), kChild).ok());
  // kFull gets no name in the root, so the root starts with three bindings: child, obj and remote.
  // The list test counts on that.
  EXPECT_TRUE(g->new_context(kFull).ok());
  EXPECT_TRUE(g->bind(kFull, nc("x"), "IOR:x").ok());
  EXPECT_TRUE(g->bind(kRoot, nc("obj", "k"), "IOR:obj").ok());
  EXPECT_TRUE(g->bind_context(kRoot, nc("remote"), BoundTarget::remote_context("IOR:r")).ok());
  return g;
}

// One row of the error table: an operation to run on a fresh prepared graph and the result it must
// give. The why field is compared only when status is not_found; in other rows it is a filler.
struct OpCase {
  const char* what;
  std::function<NamingResult(NamingGraph&)> op;
  NamingStatus status;
  NotFoundReason why;
};

TEST(NamingGraph, OperationsReportTheirErrorsAndChangeNothingOnFailure) {
  // One octet over the limit is the smallest size that must be refused. The lambdas below hold
  // these strings by reference, so they have to outlive the table.
  const std::string big_id(kMaxComponentOctets + 1, 'i');
  const std::string big_ref(kMaxReferenceOctets + 1, 'r');
  // Short name that keeps the table readable. It is a real expectation in the not_found rows and
  // unused elsewhere.
  const auto M = NotFoundReason::missing_node;
  const std::vector<OpCase> cases = {
      {"bind a new name", [](NamingGraph& g) { return g.bind(kRoot, nc("new"), "IOR:n"); }, NamingStatus::ok, M},
      {"bind the same id with another kind", [](NamingGraph& g) { return g.bind(kRoot, nc("obj", "K"), "IOR:n"); },
       NamingStatus::ok, M},
      {"bind an empty id with a kind", [](NamingGraph& g) { return g.bind(kRoot, nc("", "k"), "IOR:n"); },
       NamingStatus::ok, M},
      {"bind a bound name", [](NamingGraph& g) { return g.bind(kRoot, nc("obj", "k"), "IOR:n"); },
       NamingStatus::already_bound, M},
      {"bind over a context binding", [](NamingGraph& g) { return g.bind(kRoot, nc("child"), "IOR:n"); },
       NamingStatus::already_bound, M},
      {"bind an empty name", [](NamingGraph& g) { return g.bind(kRoot, nc(""), "IOR:n"); },
       NamingStatus::invalid_name, M},
      {"bind in a missing context", [](NamingGraph& g) { return g.bind(kFresh, nc("a"), "IOR:n"); },
       NamingStatus::no_such_context, M},
      {"bind an oversized id", [&](NamingGraph& g) { return g.bind(kRoot, nc(big_id), "IOR:n"); },
       NamingStatus::too_large, M},
      {"bind an oversized kind", [&](NamingGraph& g) { return g.bind(kRoot, nc("a", big_id), "IOR:n"); },
       NamingStatus::too_large, M},
      {"bind an oversized reference", [&](NamingGraph& g) { return g.bind(kRoot, nc("a"), big_ref); },
       NamingStatus::too_large, M},
      {"rebind an object", [](NamingGraph& g) { return g.rebind(kRoot, nc("obj", "k"), "IOR:n"); },
       NamingStatus::ok, M},
      {"rebind an unbound name", [](NamingGraph& g) { return g.rebind(kRoot, nc("new"), "IOR:n"); },
       NamingStatus::ok, M},
      {"rebind an object over a context", [](NamingGraph& g) { return g.rebind(kRoot, nc("child"), "IOR:n"); },
       NamingStatus::not_found, NotFoundReason::not_object},
      {"rebind_context over an object",
       [](NamingGraph& g) { return g.rebind_context(kRoot, nc("obj", "k"), BoundTarget::local_context(kFull)); },
       NamingStatus::not_found, NotFoundReason::not_context},
      {"rebind_context over a context",
       [](NamingGraph& g) { return g.rebind_context(kRoot, nc("child"), BoundTarget::local_context(kFull)); },
       NamingStatus::ok, M},
      {"rebind an empty name", [](NamingGraph& g) { return g.rebind(kRoot, nc(""), "IOR:n"); },
       NamingStatus::invalid_name, M},
      {"bind_context a bound name",
       [](NamingGraph& g) { return g.bind_context(kRoot, nc("remote"), BoundTarget::local_context(kFull)); },
       NamingStatus::already_bound, M},
      {"bind_context in a missing context",
       [](NamingGraph& g) { return g.bind_context(kFresh, nc("a"), BoundTarget::local_context(kFull)); },
       NamingStatus::no_such_context, M},
      {"resolve an unbound name", [](NamingGraph& g) { return g.resolve(kRoot, nc("none"), nullptr); },
       NamingStatus::not_found, M},
      {"resolve with the kind differing", [](NamingGraph& g) { return g.resolve(kRoot, nc("obj", "K"), nullptr); },
       NamingStatus::not_found, M},
      {"resolve an empty name", [](NamingGraph& g) { return g.resolve(kRoot, nc(""), nullptr); },
       NamingStatus::invalid_name, M},
      {"resolve in a missing context", [](NamingGraph& g) { return g.resolve(kFresh, nc("a"), nullptr); },
       NamingStatus::no_such_context, M},
      {"unbind an object", [](NamingGraph& g) { return g.unbind(kRoot, nc("obj", "k")); }, NamingStatus::ok, M},
      {"unbind an unbound name", [](NamingGraph& g) { return g.unbind(kRoot, nc("obj")); }, NamingStatus::not_found,
       M},
      {"unbind an empty name", [](NamingGraph& g) { return g.unbind(kRoot, nc("")); }, NamingStatus::invalid_name, M},
      {"new_context under a fresh key", [](NamingGraph& g) { return g.new_context(kFresh); }, NamingStatus::ok, M},
      {"new_context under a key in use", [](NamingGraph& g) { return g.new_context(kChild); },
       NamingStatus::key_in_use, M},
      {"new_context under the root key", [](NamingGraph& g) { return g.new_context(kRoot); },
       NamingStatus::key_in_use, M},
      {"bind_new_context", [](NamingGraph& g) { return g.bind_new_context(kRoot, nc("n"), kFresh); },
       NamingStatus::ok, M},
      {"bind_new_context on a bound name", [](NamingGraph& g) { return g.bind_new_context(kRoot, nc("obj", "k"), kFresh); },
       NamingStatus::already_bound, M},
      {"bind_new_context under a key in use", [](NamingGraph& g) { return g.bind_new_context(kRoot, nc("n"), kFull); },
       NamingStatus::key_in_use, M},
      {"bind_new_context with an empty name", [](NamingGraph& g) { return g.bind_new_context(kRoot, nc(""), kFresh); },
       NamingStatus::invalid_name, M},
      {"destroy an empty context", [](NamingGraph& g) { return g.destroy(kChild); }, NamingStatus::ok, M},
      {"destroy a context with bindings", [](NamingGraph& g) { return g.destroy(kFull); }, NamingStatus::not_empty,
       M},
      {"destroy the root", [](NamingGraph& g) { return g.destroy(kRoot); }, NamingStatus::root_context, M},
      {"destroy a missing context", [](NamingGraph& g) { return g.destroy(kFresh); }, NamingStatus::no_such_context,
       M},
      {"list a missing context", [](NamingGraph& g) { return g.list(kFresh, nullptr); },
       NamingStatus::no_such_context, M},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new graph for each row keeps the rows independent, so they can be added or reordered
    // freely.
    auto g = prepared_graph();
    const NamingGraph::Contents before = g->contents();
    const NamingResult r = c.op(*g);
    EXPECT_EQ(r.status, c.status) << to_string(r.status);
    if (c.status == NamingStatus::not_found) {
      EXPECT_EQ(r.why, c.why);
    }
    // The whole contents are compared, not just the name involved, so a half-done operation shows
    // up. For example, bind_new_context on a bound name must not leave the context kFresh behind.
    if (!r.ok()) {
      EXPECT_EQ(g->contents(), before);
    }
  }
}

TEST(NamingGraph, ResolveListAndDestroyShowTheBindingsMade) {
  auto g = prepared_graph();
  BoundTarget t;
  ASSERT_TRUE(g->resolve(kRoot, nc("obj", "k"), &t).ok());
  EXPECT_EQ(t, BoundTarget::object("IOR:obj"));
  ASSERT_TRUE(g->resolve(kRoot, nc("child"), &t).ok());
  EXPECT_EQ(t, BoundTarget::local_context(kChild));
  ASSERT_TRUE(g->resolve(kRoot, nc("remote"), &t).ok());
  EXPECT_EQ(t, BoundTarget::remote_context("IOR:r"));

  ASSERT_TRUE(g->rebind(kRoot, nc("obj", "k"), "IOR:obj2").ok());
  ASSERT_TRUE(g->resolve(kRoot, nc("obj", "k"), &t).ok());
  // The second bind of this name went through rebind, which replaces the reference in place; the
  // count of four further down confirms that no extra entry was made.
  EXPECT_EQ(t.reference, "IOR:obj2");

  // Components compare as exact octets, id and kind both.
  ASSERT_TRUE(g->bind(kRoot, nc(std::string("a\0b", 3)), "IOR:nul").ok());
  // With the name "a\0b" bound, a comparison that stopped at the NUL would find it under "a".
  EXPECT_EQ(g->resolve(kRoot, nc("a"), nullptr).status, NamingStatus::not_found);
  EXPECT_EQ(g->resolve(kRoot, nc("OBJ", "k"), nullptr).status, NamingStatus::not_found);
  EXPECT_TRUE(g->resolve(kRoot, nc(std::string("a\0b", 3)), nullptr).ok());

  std::vector<BindingEntry> list;
  ASSERT_TRUE(g->list(kRoot, &list).ok());
  // Three bindings come from prepared_graph and one is the name with the NUL. The index checks
  // that follow also pin the order of the list: "a\0b", "child", "obj", "remote".
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, nc(std::string("a\0b", 3)));
  EXPECT_EQ(list[1].name, nc("child"));
  EXPECT_EQ(list[1].type, BindingType::context);
  EXPECT_EQ(list[2].name, nc("obj", "k"));
  EXPECT_EQ(list[2].type, BindingType::object);
  EXPECT_EQ(list[3].name, nc("remote"));
  EXPECT_EQ(list[3].type, BindingType::context);

  // The snapshot stays as it was while the context changes.
  ASSERT_TRUE(g->unbind(kRoot, nc("obj", "k")).ok());
  EXPECT_EQ(list.size(), 4u);

  // Destroying a context leaves the bindings that name it.
  ASSERT_TRUE(g->destroy(kChild).ok());
  EXPECT_FALSE(g->has_context(kChild));
  ASSERT_TRUE(g->resolve(kRoot, nc("child"), &t).ok());
  EXPECT_EQ(t, BoundTarget::local_context(kChild));
  // The name still resolves, but using the context behind it reports that the context is gone.
  EXPECT_EQ(g->bind(kChild, nc("a"), "IOR:a").status, NamingStatus::no_such_context);
}

TEST(NamingGraph, ConcurrentBindersEachGetTheirOwnResult) {
  NamingGraph g(kRoot);
  constexpr int kThreads = 8, kNames = 200;
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i) {
        // Every thread races for the shared names; each also binds its own.
        if (g.bind(kRoot, nc("shared" + std::to_string(i)), "IOR:" + std::to_string(t)).ok()) ++won;
        // The kind holds thread and index, such as "3/17", so no two threads compete for these
        // names and each bind must succeed.
        EXPECT_TRUE(g.bind(kRoot, nc("own", std::to_string(t) + "/" + std::to_string(i)), "IOR:o").ok());
        std::vector<BindingEntry> snapshot;
        // Listing while others bind exercises the snapshot against concurrent changes to the same
        // context.
        EXPECT_TRUE(g.list(kRoot, &snapshot).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  // Eight threads try each of the 200 shared names and exactly one bind per name may succeed. More
  // wins would mean two callers were both told they own a name.
  EXPECT_EQ(won.load(), kNames);
  std::vector<BindingEntry> list;
  ASSERT_TRUE(g.list(kRoot, &list).ok());
  // 200 shared names plus 8 * 200 own names make 1800 bindings.
  EXPECT_EQ(list.size(), static_cast<std::size_t>(kNames + kThreads * kNames));
}

// ---------------------------------------------------------------------------
// The store

TEST(NamingLogFormat, ChecksumAndRecordLayoutAreFixed) {
  // This is the published check value of the common CRC-32, so it ties the function to that
  // variant and not merely to itself.
  EXPECT_EQ(naming_log_format::crc32("123456789", 9), 0xCBF43926u);
  // A record as it lies in a file: data written by one build must be read by
  // every later one.
  NamingMutation m;
  m.op = NamingOp::bind;
  m.context = key_of(0x01020304);
  m.name = nc("a", "b");
  m.target = BoundTarget::object("IOR:");
  // The first 13 octets are the operation and the 12-octet key. Then come id and kind, each with a
  // little-endian length before it, two octets describing the target, and the reference with its
  // length. The literals contain NULs, so their lengths, 13 and 20, are given explicitly.
  const std::string expected_payload =
      std::string("\x03\x4b\x56\x00\xff\x10\x20\x30\x40\x01\x02\x03\x04", 13) +
      std::string("\x01\x00\x00\x00" "a" "\x01\x00\x00\x00" "b" "\x00\x00" "\x04\x00\x00\x00" "IOR:", 20);
  EXPECT_EQ(naming_log_format::payload(m), expected_payload);
  const std::string f = naming_log_format::frame(expected_payload);
  // The frame puts eight octets before the payload: its length at 0, here 33, and its checksum at
  // 4.
  ASSERT_EQ(f.size(), 8 + expected_payload.size());
  EXPECT_EQ(le32(f, 0), expected_payload.size());
  EXPECT_EQ(le32(f, 4), 0x5e6530adu);
  const std::string h = naming_log_format::header(2809, kRoot);
  ASSERT_EQ(h.size(), naming_log_format::kHeaderOctets);
  // Eight octets of magic are followed by version 1 and the port, both as four little-endian
  // octets; 2809 is 0x0af9 and is stored as f9 0a 00 00. The root key fills offsets 16 to 27 and
  // the checksum of those 28 octets sits at 28.
  EXPECT_EQ(h.substr(0, 16), std::string("KVNAMLOG\x01\x00\x00\x00\xf9\x0a\x00\x00", 16));
  EXPECT_EQ(h.substr(16, 12), std::string(kRoot.begin(), kRoot.end()));
  EXPECT_EQ(le32(h, 28), 0xabc66102u);
}

TEST(NamingStore, RestoresEveryContextBindingKeyAndThePort) {
  DataDir dir;
  NamingGraph::Contents built;
  {
    // The inner scope closes the store before the next open, which would otherwise be refused
    // because the directory is still in use.
    auto store = NamingStore::create(dir.path(), 2809, kRoot);
    build_sample(store->graph());
    built = store->graph().contents();
  }
  {
    auto store = NamingStore::open(dir.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->port(), 2809);
    EXPECT_EQ(store->root(), kRoot);
    EXPECT_EQ(store->graph().contents(), built);
    // Changes after a restart are kept as well.
    ASSERT_TRUE(store->graph().unbind(kRoot, nc("printer")).ok());
    // The expected contents are taken again after the unbind, so the last open checks old records
    // and one appended to a replayed log together.
    built = store->graph().contents();
  }
  auto store = NamingStore::open(dir.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->graph().contents(), built);
}

TEST(NamingStore, OpeningAndCreatingRefuseWhatTheyCannotDo) {
  DataDir dir;
  // A directory or log that is not there gives a null store, while a log that cannot be used
  // throws. Callers can thus tell a first start from damage.
  EXPECT_FALSE(NamingStore::open(dir.path()));  // no directory yet
  EXPECT_THROW(NamingStore::create(dir.path(), 0, kRoot), NamingLogError);
  {
    auto store = NamingStore::create(dir.path(), 1234, kRoot);
    // One store per directory at a time.
    EXPECT_NE(refusal(dir.path()).find("in use by another naming server"), std::string::npos);
    EXPECT_THROW(NamingStore::create(dir.path(), 1234, kRoot), NamingLogError);
  }
  // The earlier store is closed by now, so the refusal comes from the existing log and not from
  // the directory being in use. The trailing slash names the same directory in another spelling.
  EXPECT_THROW(NamingStore::create(dir.path() + "/", 1234, kRoot), NamingLogError);  // a log exists
  fs::remove(dir.log());
  EXPECT_FALSE(NamingStore::open(dir.path()));  // directory without a log
}

// A store whose log holds the sample graph, then one more change whose record
// is the last of the file. Gives the log with and without that record.
struct TwoStates {
  NamingGraph::Contents before, after;
  std::string image_before, image_after;
};

// Closing and reopening between the two states lets each image be read with no store open. The
// callback should make a single change, because the callers treat everything after image_before as
// one record.
TwoStates sample_with_last_change(const DataDir& dir, const std::function<void(NamingGraph&)>& last) {
  TwoStates s;
  {
    auto store = NamingStore::create(dir.path(), 2809, kRoot);
    build_sample(store->graph());
    s.before = store->graph().contents();
  }
  s.image_before = read_file(dir.log());
  {
    auto store = NamingStore::open(dir.path());
    last(store->graph());
    s.after = store->graph().contents();
  }
  s.image_after = read_file(dir.log());
  return s;
}

TEST(NamingStore, TornLastRecordIsDroppedAtEveryCut) {
  DataDir dir;
  const TwoStates s = sample_with_last_change(dir, [](NamingGraph& g) {
    ASSERT_TRUE(g.bind(kRoot, nc("last", "one"), "IOR:the-last-record").ok());
  });
  ASSERT_GT(s.image_after.size(), s.image_before.size());
  // The tests cut the file at image_before.size(), so the second image must extend the first
  // unchanged. A compaction in between would rewrite the log and fail here.
  ASSERT_EQ(s.image_after.compare(0, s.image_before.size(), s.image_before), 0);
  // A cut exactly at the old size is a clean log and one at the full size is a complete record, so
  // both ends are left out. The cuts between them leave from one octet up to all but one of the
  // last record.
  for (std::size_t cut = s.image_before.size() + 1; cut < s.image_after.size(); ++cut) {
    SCOPED_TRACE("log cut at " + std::to_string(cut));
    // The image is written anew each time, since the previous round both shortened the file and
    // appended to it.
    write_file(dir.log(), s.image_after.substr(0, cut));
    korvo_test::CaptureStderr err;
    auto store = NamingStore::open(dir.path());
    ASSERT_TRUE(store);
    EXPECT_NE(err.text().find("dropped an incomplete last record"), std::string::npos) << err.text();
    EXPECT_EQ(store->graph().contents(), s.before);
    // Opening must cut the fragment off the file, not just skip it in memory. Otherwise the next
    // record would be appended behind the fragment and could not be read back.
    EXPECT_EQ(read_file(dir.log()), s.image_before);
    // Appending goes on cleanly after the cut.
    ASSERT_TRUE(store->graph().bind(kRoot, nc("after-cut"), "IOR:ac").ok());
    // The reset has to come first. In a plain assignment the new open would run while the old
    // store still held the directory.
    store.reset();
    store = NamingStore::open(dir.path());
    BoundTarget t;
    EXPECT_TRUE(store->graph().resolve(kRoot, nc("after-cut"), &t).ok());
  }
}

TEST(NamingStore, DamagedOrZeroFilledEndIsDroppedAsTorn) {
  DataDir dir;
  const TwoStates s = sample_with_last_change(dir, [](NamingGraph& g) {
    ASSERT_TRUE(g.bind(kRoot, nc("last"), "IOR:the-last-record").ok());
  });
  // The last octet belongs to the payload, so the length still fits the file and only the checksum
  // reveals the damage.
  std::string flipped = s.image_after;
  flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
  // A write cut short can leave the file longer than what reached the disk,
  // the rest reading as zeros.
  const std::vector<std::pair<const char*, std::string>> tails = {
      {"checksum fails on the last record", flipped},
      {"zeros after the last record", s.image_after + std::string(4096, '\0')},
      {"zeros after the header of a cut record", s.image_after.substr(0, s.image_before.size() + 8) +
                                                      std::string(500, '\0')},
  };
  for (const auto& [what, image] : tails) {
    SCOPED_TRACE(what);
    write_file(dir.log(), image);
    korvo_test::CaptureStderr err;
    auto store = NamingStore::open(dir.path());
    ASSERT_TRUE(store);
    EXPECT_NE(err.text().find("dropped an incomplete last record"), std::string::npos);
    // Only the image with 4096 zeros after a complete record keeps the last change. Size alone
    // would not tell: the cut record with its zeros is 508 octets past image_before, while the
    // real record takes 58, so that image is longer too. Comparing the prefix separates them.
    const bool whole_record_kept = image.size() > s.image_after.size() && image.compare(0, s.image_after.size(),
                                                                                       s.image_after) == 0;
    EXPECT_EQ(store->graph().contents(), whole_record_kept ? s.after : s.before);
  }
}

TEST(NamingStore, DamageBeforeTheEndRefusesToStartAndLeavesTheFile) {
  DataDir dir;
  const TwoStates s = sample_with_last_change(dir, [](NamingGraph& g) {
    ASSERT_TRUE(g.bind(kRoot, nc("last"), "IOR:the-last-record").ok());
  });
  const std::vector<std::size_t> at = record_offsets(s.image_after);
  // The record at index 2 needs at least one behind it, since damage in the last record is treated
  // as a torn write instead.
  ASSERT_GE(at.size(), 4u);
  const std::size_t victim = at[2];
  auto damaged = [&](const std::function<void(std::string&)>& change) {
    std::string image = s.image_after;
    change(image);
    return image;
  };
  // Within a record, offset 0 is the length, 4 the checksum and 8 the payload, so victim + 9 hits
  // the second payload octet. The duplicated last record is correct in length and checksum, but
  // binding "last" a second time fails, so replay has to report errors from the graph as well.
  const std::vector<std::tuple<const char*, std::string, const char*>> cases = {
      {"a flipped payload octet", damaged([&](std::string& i) { i[victim + 9] ^= 0x40; }), "checksum mismatch"},
      {"a flipped checksum octet", damaged([&](std::string& i) { i[victim + 4] ^= 0x01; }), "checksum mismatch"},
      {"a length running past the end", damaged([&](std::string& i) { put_le32(i, victim, 0x00ffffff); }),
       "runs past the end"},
      {"a zero length", damaged([&](std::string& i) { put_le32(i, victim, 0); }), "zero record length"},
      {"a length one short", damaged([&](std::string& i) { put_le32(i, victim, le32(i, victim) - 1); }),
       "checksum mismatch"},
      {"the last record duplicated", s.image_after + s.image_after.substr(at.back()), "cannot be applied"},
  };
  for (const auto& [what, image, reason] : cases) {
    SCOPED_TRACE(what);
    write_file(dir.log(), image);
    korvo_test::CaptureStderr err;
    const std::string text = refusal(dir.path());
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_NE(text.find("will not start"), std::string::npos) << text;
    // Nothing is reported as dropped, and the file must stay octet for octet as it was, so that a
    // refused log can still be examined.
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(read_file(dir.log()), image);
  }
}

TEST(NamingStore, WellFramedRecordsThatMakeNoSenseAreRefused) {
  DataDir dir;
  { NamingStore::create(dir.path(), 2809, kRoot); }
  // The store was closed without any change, so this image is the bare header to which one record
  // at a time is added.
  const std::string head = read_file(dir.log());
  NamingMutation into_nowhere;
  into_nowhere.op = NamingOp::bind;
  into_nowhere.context = kFresh;
  into_nowhere.name = nc("a");
  into_nowhere.target = BoundTarget::object("IOR:a");
  // In this payload the operation is at 0, the key at 1 to 12, the id length at 13, "a" at 17, the
  // kind length at 18 and the target at 22. Cutting at 15 therefore stops inside the id length,
  // and cutting at 22 keeps all but the target.
  const std::string good = naming_log_format::payload(into_nowhere);
  const std::vector<std::tuple<const char*, std::string, const char*>> cases = {
      {"an unknown operation", std::string("\x07", 1) + good.substr(1), "unknown operation"},
      {"a string running past the payload", good.substr(0, 15), "truncated"},
      {"octets after the fields", good + "x", "extra octets"},
      {"an object held by key", good.substr(0, 22) + std::string("\x00\x01", 2) + std::string(12, 'k'),
       "invalid binding target"},
      {"a bind in a context that does not exist", good, "cannot be applied: no such context"},
  };
  for (const auto& [what, payload, reason] : cases) {
    SCOPED_TRACE(what);
    // Last in the file and well framed: not mistaken for a torn write.
    write_file(dir.log(), head + naming_log_format::frame(payload));
    const std::string text = refusal(dir.path());
    EXPECT_NE(text.find(reason), std::string::npos) << text;
  }
}

TEST(NamingStore, DamagedHeaderRefusesToStart) {
  DataDir dir;
  { NamingStore::create(dir.path(), 2809, kRoot); }
  const std::string good = read_file(dir.log());
  // The loop covers the stored checksum as well as the fields it protects, one flipped bit at a
  // time.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x08);
    write_file(dir.log(), bad);
    EXPECT_NE(refusal(dir.path()), "") << "octet " << i;
  }
  // The header takes 32 octets, so 31 is the longest file that is still too short. Length 0 shows
  // that an empty log is refused and not taken for a new one.
  for (std::size_t len : {0, 1, 8, 31}) {
    write_file(dir.log(), good.substr(0, len));
    EXPECT_NE(refusal(dir.path()).find("too short"), std::string::npos) << len;
  }
  // Well checksummed but unusable.
  auto resealed = [&](std::size_t at, std::uint8_t v) {
    std::string h = good;
    h[at] = static_cast<char>(v);
    put_le32(h, 28, naming_log_format::crc32(h.data(), 28));
    return h;
  };
  write_file(dir.log(), resealed(8, 2));
  EXPECT_NE(refusal(dir.path()).find("unsupported naming log version 2"), std::string::npos);
  // Port 2809 occupies two octets, f9 0a. Clearing the first leaves 0x0a00, or 2560, so the second
  // is cleared too and the checksum is computed once more.
  std::string no_port = resealed(12, 0);
  no_port[13] = 0;
  put_le32(no_port, 28, naming_log_format::crc32(no_port.data(), 28));
  write_file(dir.log(), no_port);
  EXPECT_NE(refusal(dir.path()).find("port 0"), std::string::npos);
}

TEST(NamingStore, HugeLengthFieldsAreRefusedWithoutReadingThem) {
  const std::string head = naming_log_format::header(2809, kRoot);
  // Builds a frame start with the given length and a zero checksum, with no payload behind it.
  auto frame_header = [](std::uint32_t len) {
    std::string f(8, '\0');
    put_le32(f, 0, len);
    return f;
  };
  // More than a record may hold, with that many octets really there.
  const std::string over = head + frame_header(naming_log_format::kMaxRecordOctets + 1) +
                           std::string(naming_log_format::kMaxRecordOctets + 1, 'x');
  try {
    replay_naming_log(reinterpret_cast<const std::uint8_t*>(over.data()), over.size());
    ADD_FAILURE() << "an oversized record was accepted";
  } catch (const NamingLogError& e) {
    EXPECT_NE(std::string(e.what()).find("exceeds the limit"), std::string::npos) << e.what();
  }
  // A length of 4 GiB in the middle, with a valid record behind it.
  NamingMutation m;
  m.op = NamingOp::new_context;
  m.context = kFresh;
  const std::string valid = naming_log_format::frame(naming_log_format::payload(m));
  // The valid record behind the bad length shows that the damage is not at the tail, so replay has
  // to throw instead of dropping what follows.
  const std::string middle = head + frame_header(0xffffffffu) + valid;
  EXPECT_THROW(replay_naming_log(reinterpret_cast<const std::uint8_t*>(middle.data()), middle.size()),
               NamingLogError);
  // The same length at the very end is a torn write.
  const std::string end = head + valid + frame_header(0xffffffffu);
  const NamingReplay r = replay_naming_log(reinterpret_cast<const std::uint8_t*>(end.data()), end.size());
  EXPECT_EQ(r.records, 1u);
  // Just the eight-octet frame start is counted as torn; the valid record before it is applied and
  // counted.
  EXPECT_EQ(r.torn_octets, 8u);
  EXPECT_TRUE(r.graph->has_context(kFresh));
}

TEST(NamingStore, CompactionKeepsEverythingAndShrinksTheLog) {
  DataDir dir;
  NamingLogOptions options;
  // A low threshold makes compaction happen several times during the 160 changes of the loop.
  options.compact_records = 25;
  NamingGraph::Contents built;
  std::uint64_t records_written = 0;
  {
    auto store = NamingStore::create(dir.path(), 4000, kRoot, options);
    build_sample(store->graph());
    for (int round = 0; round < 40; ++round) {
      NamingGraph& g = store->graph();
      ASSERT_TRUE(g.rebind(kRoot, nc("counter"), "IOR:" + std::to_string(round)).ok());
      ASSERT_TRUE(g.bind(key_of(10), nc("tmp"), "IOR:tmp").ok());
      ASSERT_TRUE(g.unbind(key_of(10), nc("tmp")).ok());
      // Keys 100 to 139 stay clear of those used by build_sample. The new contexts are kept, so
      // the live graph grows while "counter" and "tmp" produce records that a snapshot can leave
      // out.
      ASSERT_TRUE(g.bind_new_context(key_of(11), nc("c", std::to_string(round)), key_of(100 + round)).ok());
      records_written += 4;
    }
    EXPECT_GE(store->compactions(), 5u);
    built = store->graph().contents();
  }
  EXPECT_FALSE(fs::exists(dir.path() + "/naming.log.tmp"));
  // What is left is one snapshot of the live graph and the changes since.
  std::size_t live = built.size() - 1;
  for (const auto& entry : built) live += entry.second.size();
  // Checks that the test can prove something: 92 + 25 = 117 is below the 160 changes written. If
  // the two were closer, a log that was never compacted could pass the next check.
  ASSERT_LT(live + options.compact_records, records_written);
  EXPECT_LT(record_offsets(read_file(dir.log())).size(), live + options.compact_records);
  // A snapshot left behind by a crash during compaction is ignored.
  write_file(dir.path() + "/naming.log.tmp", "half a snapshot");
  auto store = NamingStore::open(dir.path(), options);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->port(), 4000);
  EXPECT_EQ(store->graph().contents(), built);
  EXPECT_FALSE(fs::exists(dir.path() + "/naming.log.tmp"));
}

// Lowers the largest file the process may write, restoring it when it goes.
class FileSizeLimit {
 public:
  // The limit applies to the whole process and to each file it writes, so an object of this class
  // should live for just the few lines that need it.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &pd_saved);
    // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
    // with an error the store can handle.
    pd_old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit l = pd_saved;
    // Lowering the soft limit alone leaves the hard limit in place, so an unprivileged process may
    // raise it again in the destructor. The destructor restores the limit before the handler, so
    // the signal is not deadly while the low limit is in force.
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &pd_saved);
    ::signal(SIGXFSZ, pd_old_handler);
  }

 private:
  rlimit pd_saved{};
  void (*pd_old_handler)(int);
};

TEST(NamingStore, AChangeThatCannotBeWrittenIsRefusedAndLeavesNoTrace) {
  DataDir dir;
  auto store = NamingStore::create(dir.path(), 2809, kRoot);
  ASSERT_TRUE(store->graph().bind(kRoot, nc("kept"), "IOR:kept").ok());
  const std::string image = read_file(dir.log());
  const NamingGraph::Contents before = store->graph().contents();
  {
    korvo_test::CaptureStderr err;
    // The record needs more than 4000 octets but finds room for 100, so part of it may reach the
    // file before the write fails. The image comparison below shows that such a part is removed
    // again.
    FileSizeLimit limit(image.size() + 100);
    EXPECT_EQ(store->graph().bind(kRoot, nc("big"), std::string(4000, 'b')).status, NamingStatus::storage_failure);
    EXPECT_NE(err.text().find("cannot write"), std::string::npos);
  }
  EXPECT_EQ(store->graph().contents(), before);
  EXPECT_EQ(read_file(dir.log()), image);
  // A failed write that was undone must not put the store out of use; the same bind succeeds once
  // the limit is lifted.
  EXPECT_FALSE(store->broken());
  ASSERT_TRUE(store->graph().bind(kRoot, nc("big"), std::string(4000, 'b')).ok());
  const NamingGraph::Contents after = store->graph().contents();
  store.reset();
  store = NamingStore::open(dir.path());
  EXPECT_EQ(store->graph().contents(), after);
}

TEST(NamingStore, ConcurrentChangesAreAllKept) {
  DataDir dir;
  NamingLogOptions options;
  // Six threads make 61 changes each, 366 in all, so the threshold is crossed while they are
  // running.
  options.compact_records = 97;  // compactions happen while threads write
  auto store = NamingStore::create(dir.path(), 2809, kRoot, options);
  NamingGraph& g = store->graph();
  constexpr int kThreads = 6, kNames = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has a context of its own, so its binds cannot clash and its resolves must find
      // what it has just bound.
      const ContextKey mine = key_of(1000 + t);
      EXPECT_TRUE(g.bind_new_context(kRoot, nc("thread", std::to_string(t)), mine).ok());
      for (int i = 0; i < kNames; ++i) {
        EXPECT_TRUE(g.bind(mine, nc(std::to_string(i)), "IOR:" + std::to_string(t)).ok());
        // All threads overwrite this one name. Its final value depends on timing, so the reopened
        // store matches only if the log holds the changes in the order in which memory took them.
        EXPECT_TRUE(g.rebind(kRoot, nc("last"), "IOR:" + std::to_string(t)).ok());
        BoundTarget target;
        EXPECT_TRUE(g.resolve(mine, nc(std::to_string(i)), &target).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_GT(store->compactions(), 0u);
  // Taken after the join, when no thread can change the graph any more.
  const NamingGraph::Contents built = g.contents();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(built.at(key_of(1000 + t)).size(), static_cast<std::size_t>(kNames));
  store.reset();
  store = NamingStore::open(dir.path());
  EXPECT_EQ(store->graph().contents(), built);
}

// ---------------------------------------------------------------------------
// A writer killed at a random moment

std::string crash_name(std::uint32_t i) { return "n" + std::to_string(i); }
// The reference follows from i alone, so the parent can work out what to expect without being sent
// it. The filler runs from 17 to 3016 letters: i = 0 gives 17 times "a", and i = 1 gives 17 + 7919
// % 3000 = 1936 times "b". Varied sizes let a kill land at different points of a record.
std::string crash_reference(std::uint32_t i) { return "IOR:" + std::string(17 + (i * 7919) % 3000, 'a' + i % 26); }

// Child side: binds names from first on, reporting each bind that returned
// on the pipe. Never returns.
[[noreturn]] void crash_writer(const std::string& dir, std::uint32_t first, int ack) {
  // Every way out is _exit, which runs no destructors or exit handlers. Returning into the forked
  // copy of the test would let its DataDir delete the directory the parent still needs. The codes
  // 2 to 5 tell the parent which step failed.
  std::unique_ptr<NamingStore> store;
  try {
    store = NamingStore::open(dir);
  } catch (...) {
    ::_exit(2);
  }
  if (!store) ::_exit(3);
  for (std::uint32_t i = first; i < first + 100000; ++i) {
    if (!store->graph().bind(kRoot, nc(crash_name(i)), crash_reference(i)).ok()) ::_exit(4);
    // The number is sent only after bind has returned ok. That order gives the test its meaning:
    // whatever the parent reads from the pipe has to be in the log.
    if (::write(ack, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(5);
  }
  ::_exit(0);
}

// Reads one acknowledgement, waiting at most 20 s. False at end of stream.
bool read_ack(int fd, std::uint32_t* value) {
  // A read from a pipe may return fewer octets than asked for, so the loop collects them until the
  // value is complete. On false, *value may be partly overwritten and must not be used.
  std::size_t got = 0;
  auto* p = reinterpret_cast<char*>(value);
  while (got < sizeof *value) {
    pollfd pfd{fd, POLLIN, 0};
    // The 20 s apply to each wait, not to the sum. A timeout or a failed poll counts as a test
    // failure, unlike the end of the stream.
    if (::poll(&pfd, 1, 20000) <= 0) {
      ADD_FAILURE() << "writer process went silent";
      return false;
    }
    const ssize_t n = ::read(fd, p + got, sizeof *value - got);
    // End of stream comes once all write ends are closed, which is why the parent closes its own
    // copy right after the fork.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

TEST(NamingStoreCrash, EveryAcknowledgedChangeSurvivesAKill) {
  DataDir dir;
  { NamingStore::create(dir.path(), 2809, kRoot); }
  const unsigned seed = std::random_device{}();
  // The seed appears in any failure message, so the same kill points can be drawn again, though
  // timing still varies.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Index of the first name not yet bound; it carries over from one round to the next, and the log
  // grows with it.
  std::uint32_t next = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // Does not return, so the code below runs in the parent alone.
      crash_writer(dir.path(), next, fds[1]);
    }
    ::close(fds[1]);
    const int kill_after = std::uniform_int_distribution<int>(1, 150)(rng);
    const int delay_us = std::uniform_int_distribution<int>(0, 3000)(rng);
    // Signed and wider than the index, so that next = 0 gives -1, meaning nothing acknowledged
    // yet. In later rounds it starts at the last name known to be in the log.
    std::int64_t last_acked = static_cast<std::int64_t>(next) - 1;
    std::uint32_t v = 0;
    for (int acks = 0; acks < kill_after && read_ack(fds[0], &v); ++acks) last_acked = v;
    // The pause moves the kill to varying points within later binds, instead of always right after
    // an acknowledgement.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(pid, SIGKILL);
    while (read_ack(fds[0], &v)) last_acked = v;  // sent before the kill landed
    ::close(fds[0]);
    int status = 0;
    // Waiting until the writer is gone matters for the open below, which is refused while another
    // process holds the directory.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Death by a signal or a finished loop is fine. The writer's own error codes are not, since
    // they mean that an open, a bind or a pipe write failed.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

    auto store = NamingStore::open(dir.path());
    ASSERT_TRUE(store);
    // Starts at 0, so names from earlier rounds are checked again after each further crash and
    // replay.
    for (std::int64_t i = 0; i <= last_acked; ++i) {
      BoundTarget t;
      ASSERT_TRUE(store->graph().resolve(kRoot, nc(crash_name(static_cast<std::uint32_t>(i))), &t).ok()) << i;
      ASSERT_EQ(t.reference, crash_reference(static_cast<std::uint32_t>(i)));
    }
    // At most the one change in flight when the kill came got in besides.
    std::vector<BindingEntry> list;
    ASSERT_TRUE(store->graph().list(kRoot, &list).ok());
    // With last_acked = 41 there must be 42 names, or 43 if a bind was logged but its
    // acknowledgement was not sent.
    ASSERT_GE(list.size(), static_cast<std::size_t>(last_acked + 1));
    ASSERT_LE(list.size(), static_cast<std::size_t>(last_acked + 2));
    // Names are bound in order without gaps, so the count is also the next free index. Using
    // last_acked + 1 could pick a name that got in without an acknowledgement, and the next
    // writer's first bind would fail.
    next = static_cast<std::uint32_t>(list.size());
  }
}

}  // namespace
