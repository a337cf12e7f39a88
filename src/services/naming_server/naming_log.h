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

#include <cstdint>
#include <memory>
#include <string>

#include "naming_server/naming_graph.h"
#include "naming_server/naming_log_error.h"
#include "naming_server/naming_log_format.h"
#include "naming_server/naming_log_replay.h"

namespace korvo_naming {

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
