/*
 * Keeps a naming graph durable by writing each change to a log before the graph applies it.
 * NamingStore::open replays an existing log into a graph, while create writes a log holding just a
 * header; both then hand the lock, descriptors and end offset to a NamingLog, and the store
 * attaches it to the graph. From then on the graph calls record before a change and applied after
 * it, and applied may rewrite the log as a snapshot. pd_end ties these steps together: it marks
 * where the last flushed record ends.
 */
#include "naming_server/naming_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "naming_server/naming_log_files.h"

namespace korvo_naming {

namespace {

namespace fmt = naming_log_format;
using naming_files::DirFiles;
using naming_files::errno_text;
using naming_files::open_dir;
using naming_files::parent_of;
using naming_files::replace_log;
using naming_files::take_lock;
using naming_files::flush_all;
using naming_files::flush_data;
using naming_files::UniqueFd;
using naming_files::warn;
using naming_files::write_all;

}  // namespace

// The journal behind a store's graph: appends each change to the open log
// file and flushes it, and compacts the file when it has grown. Used only
// under the graph's lock (see NamingJournal).
class NamingLog final : public NamingJournal {
 public:
  // An opened log counts everything after its header as appended, because nothing tells snapshot
  // records from later ones. With the default options, a log reopened with 12000 records is
  // therefore compacted by the first change applied.
  NamingLog(const std::string& dir, UniqueFd lock, UniqueFd dirfd, UniqueFd fd, std::uint16_t port,
            const ContextKey& root, std::uint64_t end, std::uint64_t records, const NamingLogOptions& options)
      : pd_files(dir),
        pd_lock(std::move(lock)),
        pd_dir(std::move(dirfd)),
        pd_fd(std::move(fd)),
        pd_port(port),
        pd_root(root),
        pd_end(end),
        pd_records_since(records),
        pd_octets_since(end - fmt::kHeaderOctets),
        pd_options(options) {}

  // A false result means the change is not in the log and must not be applied. The frame goes to
  // the explicit offset pd_end, so a retry after a failed write overwrites the same place.
  bool record(const NamingMutation& m) override {
    if (pd_broken) return false;
    const std::string f = fmt::frame(fmt::payload(m));
    if (!write_all(pd_fd.get(), f.data(), f.size(), pd_end)) {
      // Saved first, because the truncation and flush below can overwrite errno before the warning
      // is built.
      const int err = errno;
      // Cut the partial record off again so later records do not follow
      // garbage; if even that fails, stop taking changes.
      if (::ftruncate(pd_fd.get(), static_cast<off_t>(pd_end)) != 0 || flush_data(pd_fd.get()) != 0)
        stop("cannot write", err);
      else
        warn(pd_files.log + ": cannot write a change, it was refused: " + errno_text(err));
      return false;
    }
    if (flush_data(pd_fd.get()) != 0) {
      const int err = errno;
      // Tries to remove the complete but refused record, which a later open would otherwise
      // replay. The outcome is not checked because the log stops in either case.
      if (::ftruncate(pd_fd.get(), static_cast<off_t>(pd_end)) == 0) flush_data(pd_fd.get());
      stop("cannot flush", err);
      return false;
    }
    // Advanced only once the record is flushed, so both failure paths can truncate to it. If
    // pd_end is 132 and a 50-octet frame fails, the file is cut back to 132; on success the next
    // record starts at 182.
    pd_end += f.size();
    ++pd_records_since;
    pd_octets_since += f.size();
    return true;
  }

  // Compaction has to wait until the graph holds the change. A snapshot taken inside record would
  // replace the log that has the new record with an image that lacks it.
  void applied(const NamingGraph& graph) override {
    if (pd_broken) return;
    // After a 20 MiB snapshot the octet limit is 20 MiB rather than the default 8 MiB, but the
    // record limit still applies by itself.
    if (pd_records_since >= pd_options.compact_records ||
        pd_octets_since >= std::max(pd_options.compact_octets, pd_snapshot_octets))
      compact(graph);
  }

  std::uint16_t port() const { return pd_port; }
  const std::string& path() const { return pd_files.log; }
  std::uint64_t compactions() const { return pd_compactions.load(); }
  bool broken() const { return pd_broken.load(); }

 private:
  void stop(const char* what, int err) {
    pd_broken = true;
    warn(pd_files.log + ": " + what + " (" + errno_text(err) +
         "); the naming server takes no more changes until it is restarted");
  }

  // Streams the graph's rebuild steps into a new image and switches to it only when replace_log
  // succeeds. Until then pd_fd and pd_end still describe the old log.
  void compact(const NamingGraph& graph) {
    std::uint64_t written = 0;
    auto fill = [&](int fd) {
      std::string chunk = fmt::header(pd_port, pd_root);
      bool ok = true;
      graph.for_each_rebuild_step([&](const NamingMutation& m) {
        // The callback cannot end the walk, so after a failed write the remaining steps are
        // skipped one by one.
        if (!ok) return;
        chunk += fmt::frame(fmt::payload(m));
        // Writing in pieces of about 1 MiB keeps the whole image of a large graph out of memory.
        if (chunk.size() >= (1u << 20)) {
          ok = write_all(fd, chunk.data(), chunk.size(), written);
          written += chunk.size();
          chunk.clear();
        }
      });
      // Writes the remainder, which includes the header when the graph was too small to fill a
      // chunk.
      ok = ok && write_all(fd, chunk.data(), chunk.size(), written);
      written += chunk.size();
      return ok;
    };
    int err = 0;
    bool renamed = false;
    UniqueFd fresh = replace_log(pd_files, pd_dir.get(), fill, &err, &renamed);
    if (!fresh) {
      if (renamed) {
        // Both files hold the same graph, but which one a crash would leave
        // is unknown, so changes appended now could be lost.
        stop("cannot flush the data directory after compaction", err);
        return;
      }
      warn(pd_files.log + ": compaction failed, the log keeps growing: " + errno_text(err));
      // The old log stays in use. Restarting the counts delays the next attempt by a full
      // threshold instead of repeating it on every change.
      pd_records_since = 0;
      pd_octets_since = 0;
      return;
    }
    // The old descriptor refers to the file that the rename replaced, so descriptor and end offset
    // must change together.
    pd_fd = std::move(fresh);
    pd_end = written;
    pd_snapshot_octets = written;
    pd_records_since = 0;
    pd_octets_since = 0;
    ++pd_compactions;
  }

  const DirFiles pd_files;
  // Held as long as the log object lives, which keeps other stores out of the directory.
  UniqueFd pd_lock;
  UniqueFd pd_dir;
  UniqueFd pd_fd;
  const std::uint16_t pd_port;
  const ContextKey pd_root;
  std::uint64_t pd_end;  // length of the log file: where the next record goes
  std::uint64_t pd_records_since;
  std::uint64_t pd_octets_since;
  // Stays 0 until the first compaction by this object, leaving compact_octets as the only octet
  // limit.
  std::uint64_t pd_snapshot_octets = 0;
  const NamingLogOptions pd_options;
  std::atomic<bool> pd_broken{false};
  std::atomic<std::uint64_t> pd_compactions{0};
};

NamingStore::NamingStore(std::unique_ptr<NamingLog> log, std::unique_ptr<NamingGraph> graph)
    : pd_log(std::move(log)), pd_graph(std::move(graph)) {
  // Attaching comes after replay, so restored changes are not appended a second time.
  pd_graph->attach(pd_log.get());
}

NamingStore::~NamingStore() { pd_graph->attach(nullptr); }

std::uint16_t NamingStore::port() const { return pd_log->port(); }
const std::string& NamingStore::path() const { return pd_log->path(); }
std::uint64_t NamingStore::compactions() const { return pd_log->compactions(); }
bool NamingStore::broken() const { return pd_log->broken(); }

std::unique_ptr<NamingStore> NamingStore::open(const std::string& dir, const NamingLogOptions& options) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return nullptr;
    throw NamingLogError(dir + ": cannot use the data directory: " + errno_text(errno));
  }
  const DirFiles files(dir);
  UniqueFd dirfd = open_dir(dir);
  // The lock must come before the unlink, or this could delete the snapshot a running store is
  // writing.
  UniqueFd lock = take_lock(files);
  // A snapshot left half-written by a crash; the log beside it is whole.
  ::unlink(files.tmp.c_str());

  UniqueFd fd(::open(files.log.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return nullptr;
    throw NamingLogError(files.log + ": cannot open: " + errno_text(errno));
  }
  if (::fstat(fd.get(), &st) != 0) throw NamingLogError(files.log + ": cannot stat: " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) throw NamingLogError(files.log + ": not a regular file");

  NamingReplay r = replay_naming_file(fd.get(), static_cast<std::uint64_t>(st.st_size), files.log);
  if (r.torn_octets) {
    // The cut is flushed before anything is appended. With 500 octets of which 460 are valid, the
    // file shrinks to 460 and the next record starts there.
    if (::ftruncate(fd.get(), static_cast<off_t>(r.valid_octets)) != 0 || flush_data(fd.get()) != 0)
      throw NamingLogError(files.log + ": cannot cut off an incomplete last record: " + errno_text(errno));
    warn(files.log + ": dropped an incomplete last record (" + std::to_string(r.torn_octets) + " octets at offset " +
         std::to_string(r.valid_octets) + ") left by an interrupted write; the " + std::to_string(r.records) +
         " records before it are restored");
  }
  auto log = std::make_unique<NamingLog>(dir, std::move(lock), std::move(dirfd), std::move(fd), r.port,
                                         r.graph->root(), r.valid_octets, r.records, options);
  return std::unique_ptr<NamingStore>(new NamingStore(std::move(log), std::move(r.graph)));
}

namespace {

// Creates dir and every missing folder above it (mode 0700). Each new
// folder's entry is made durable in the folder holding it, or a crash could
// take the whole store with it. The depth is bounded by the path's length.
void make_dirs(const std::string& dir) {
  // For /a/b/c where only /a exists, the first mkdir fails with ENOENT, the recursion makes /a/b
  // and flushes /a, then c is made and /a/b flushed.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return;
    const std::string parent = parent_of(dir);
    if (errno != ENOENT || parent == dir || parent == "." || parent == "/")
      throw NamingLogError(dir + ": cannot create the data directory: " + errno_text(errno));
    make_dirs(parent);
    // EEXIST is accepted because another process may have made the folder in the meantime; the
    // parent is flushed all the same.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw NamingLogError(dir + ": cannot create the data directory: " + errno_text(errno));
  }
  const std::string parent = parent_of(dir);
  if (flush_all(open_dir(parent).get()) != 0)
    throw NamingLogError(parent + ": cannot flush the directory holding the data directory: " + errno_text(errno));
}

}  // namespace

std::unique_ptr<NamingStore> NamingStore::create(const std::string& dir, std::uint16_t port, const ContextKey& root,
                                                 const NamingLogOptions& options) {
  // The port is written into the header and reused at every restart, so a port chosen by the
  // system must be known before this call.
  if (port == 0) throw NamingLogError(dir + ": a naming store needs the server's real port, not 0");
  make_dirs(dir);
  const DirFiles files(dir);
  UniqueFd dirfd = open_dir(dir);
  UniqueFd lock = take_lock(files);
  struct stat st;
  // Checked under the lock, so no other store can create the log in between. lstat also counts a
  // dangling symbolic link as an existing log.
  if (::lstat(files.log.c_str(), &st) == 0)
    throw NamingLogError(files.log + ": a naming log exists already; open it instead of creating one");

  const std::string image = fmt::header(port, root);
  auto fill = [&](int fd) { return write_all(fd, image.data(), image.size(), 0); };
  int err = 0;
  bool renamed = false;
  UniqueFd fd = replace_log(files, dirfd.get(), fill, &err, &renamed);
  if (!fd) {
    // The rename worked but the directory flush failed. Removing the log keeps a later open from
    // restoring a store whose creation was reported as failed.
    if (renamed) ::unlink(files.log.c_str());
    throw NamingLogError(files.log + ": cannot create: " + errno_text(err));
  }
  auto log = std::make_unique<NamingLog>(dir, std::move(lock), std::move(dirfd), std::move(fd), port, root,
                                         image.size(), 0, options);
  return std::unique_ptr<NamingStore>(new NamingStore(std::move(log), std::make_unique<NamingGraph>(root)));
}


}  // namespace korvo_naming
