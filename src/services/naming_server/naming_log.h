// NamingStore: the naming server's durable state, one NamingGraph kept in an
// append-only log file in the data directory.
//
// Files in the directory:
//   naming.log      header, then one record per change (see naming_log_format)
//   naming.log.tmp  a snapshot being written by compaction; removed on open
//   naming.lock     held with an exclusive flock by the one store using the
//                   directory, so two servers never write the same log
//
// Every change of the graph is appended and flushed (fdatasync) before the
// graph applies it, so a change reported as done survives a crash. Opening
// replays the log: a damaged last record left by an interrupted write is cut
// away with a warning on stderr; any other damage refuses the open with a
// NamingLogError that says where and what, so bindings are never silently
// lost. When the log has grown past the compaction thresholds the store
// writes a snapshot of the graph to naming.log.tmp, flushes it and renames it
// over naming.log.
//
// A failed write is cut back off the file and the change reported as a
// storage_failure; after a failed flush the store takes no more changes
// (broken()), since the kernel may already have dropped what it could not
// write. Reads keep working.
//
// Locking: the store adds no lock of its own. The log is driven only by its
// graph, under the graph's lock; the counters read by the accessors are
// atomic.
#ifndef KORVO_SERVICES_NAMING_LOG_H
#define KORVO_SERVICES_NAMING_LOG_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "naming_server/naming_graph.h"

namespace korvo_naming {

// Raised when a store cannot be opened or created; what() is the message for
// the operator.
class NamingLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The octets of the log file.
//
// Header, 32 octets: "KVNAMLOG", version u32 (1), port u16, reserved u16 (0),
// root context key (12 octets), crc32 u32 of the 28 octets before it.
//
// Record: length u32, crc32 u32, payload of `length` octets (1 to
// kMaxRecordOctets). The crc covers the four length octets and the payload.
// Payload: op u8 (NamingOp), then by op:
//   new_context, destroy   key
//   bind, rebind           key, id, kind, target
//   unbind                 key, id, kind
//   bind_new_context       key, id, kind, new key
// where a key is 12 octets, id and kind are strings (length u32, octets), and
// a target is type u8 (0 object, 1 context), form u8 (0 reference text, then a
// string; 1 local context, then a key). Integers are little-endian.
namespace naming_log_format {

constexpr char kMagic[8] = {'K', 'V', 'N', 'A', 'M', 'L', 'O', 'G'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderOctets = 32;
constexpr std::size_t kFrameOctets = 8;
constexpr std::uint32_t kMaxRecordOctets = 16 * 1024 * 1024;

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc = 0);
std::string header(std::uint16_t port, const ContextKey& root);
std::string payload(const NamingMutation& m);
// Length, crc and payload.
std::string frame(const std::string& payload);

}  // namespace naming_log_format

// What reading a log image yields.
struct NamingReplay {
  std::uint16_t port = 0;
  std::unique_ptr<NamingGraph> graph;
  std::uint64_t records = 0;       // records applied
  std::uint64_t valid_octets = 0;  // header and applied records
  std::uint64_t torn_octets = 0;   // octets of a torn last record left out
};

// Reads a log image held in memory; throws NamingLogError on damage other
// than a torn last record.
NamingReplay replay_naming_log(const std::uint8_t* data, std::size_t size);

struct NamingLogOptions {
  // Compact once this many records were appended since the last snapshot,
  // or this many octets (never fewer than the last snapshot's size, so that
  // a large graph does not compact on every change).
  std::uint64_t compact_records = 10000;
  std::uint64_t compact_octets = 8 * 1024 * 1024;
};

class NamingLog;

class NamingStore {
 public:
  // Restores the store kept in dir. Returns null when dir holds none.
  static std::unique_ptr<NamingStore> open(const std::string& dir, const NamingLogOptions& options = {});
  // Makes a new store in dir (creating dir itself if missing) for a server
  // on port whose root context has key root. Refuses when dir holds one.
  static std::unique_ptr<NamingStore> create(const std::string& dir, std::uint16_t port, const ContextKey& root,
                                             const NamingLogOptions& options = {});
  ~NamingStore();
  NamingStore(const NamingStore&) = delete;
  NamingStore& operator=(const NamingStore&) = delete;

  NamingGraph& graph() { return *pd_graph; }
  std::uint16_t port() const;
  const ContextKey& root() const { return pd_graph->root(); }
  // Full path of the log file.
  const std::string& path() const;
  std::uint64_t compactions() const;
  bool broken() const;

 private:
  NamingStore(std::unique_ptr<NamingLog> log, std::unique_ptr<NamingGraph> graph);

  std::unique_ptr<NamingLog> pd_log;
  std::unique_ptr<NamingGraph> pd_graph;  // declared last: detached and gone before the log
};

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_LOG_H
