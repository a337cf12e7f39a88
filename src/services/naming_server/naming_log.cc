#include "naming_server/naming_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

namespace korvo_naming {

namespace naming_log_format {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_key(std::string& out, const ContextKey& k) { out.append(reinterpret_cast<const char*>(k.data()), k.size()); }

void put_string(std::string& out, const std::string& s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

}  // namespace

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::string header(std::uint16_t port, const ContextKey& root) {
  std::string h(kMagic, sizeof kMagic);
  put_u32(h, kVersion);
  put_u16(h, port);
  put_u16(h, 0);
  put_key(h, root);
  put_u32(h, crc32(h.data(), h.size()));
  return h;
}

std::string payload(const NamingMutation& m) {
  std::string p;
  p.push_back(static_cast<char>(m.op));
  put_key(p, m.context);
  switch (m.op) {
    case NamingOp::new_context:
    case NamingOp::destroy:
      break;
    case NamingOp::bind:
    case NamingOp::rebind:
      put_string(p, m.name.id);
      put_string(p, m.name.kind);
      p.push_back(static_cast<char>(m.target.type));
      p.push_back(m.target.local ? 1 : 0);
      if (m.target.local)
        put_key(p, m.target.key);
      else
        put_string(p, m.target.reference);
      break;
    case NamingOp::unbind:
      put_string(p, m.name.id);
      put_string(p, m.name.kind);
      break;
    case NamingOp::bind_new_context:
      put_string(p, m.name.id);
      put_string(p, m.name.kind);
      put_key(p, m.new_key);
      break;
  }
  return p;
}

std::string frame(const std::string& payload) {
  std::string f;
  f.reserve(kFrameOctets + payload.size());
  put_u32(f, static_cast<std::uint32_t>(payload.size()));
  std::uint32_t crc = crc32(f.data(), 4);
  crc = crc32(payload.data(), payload.size(), crc);
  put_u32(f, crc);
  f.append(payload);
  return f;
}

}  // namespace naming_log_format

namespace {

namespace fmt = naming_log_format;

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Reads the fields of a payload, each bounded by the octets left.
class PayloadReader {
 public:
  PayloadReader(const std::uint8_t* p, std::size_t n) : pd_p(p), pd_left(n) {}

  bool octet(std::uint8_t* v) {
    if (pd_left < 1) return false;
    *v = *pd_p;
    advance(1);
    return true;
  }
  bool key(ContextKey* k) {
    if (pd_left < k->size()) return false;
    std::memcpy(k->data(), pd_p, k->size());
    advance(k->size());
    return true;
  }
  bool string(std::string* s, std::size_t limit) {
    if (pd_left < 4) return false;
    const std::uint32_t n = get_u32(pd_p);
    advance(4);
    if (n > pd_left || n > limit) return false;
    s->assign(reinterpret_cast<const char*>(pd_p), n);
    advance(n);
    return true;
  }
  bool done() const { return pd_left == 0; }

 private:
  void advance(std::size_t n) {
    pd_p += n;
    pd_left -= n;
  }
  const std::uint8_t* pd_p;
  std::size_t pd_left;
};

bool known_op(std::uint8_t op) { return op >= 1 && op <= 6; }

// Fills m from a payload; on failure says why.
bool decode_payload(const std::uint8_t* p, std::size_t n, NamingMutation* m, const char** why) {
  PayloadReader r(p, n);
  std::uint8_t op = 0;
  if (!r.octet(&op)) return (*why = "empty payload"), false;
  if (!known_op(op)) return (*why = "unknown operation code"), false;
  m->op = static_cast<NamingOp>(op);
  *why = "truncated or oversized field";
  if (!r.key(&m->context)) return false;
  switch (m->op) {
    case NamingOp::new_context:
    case NamingOp::destroy:
      break;
    case NamingOp::bind:
    case NamingOp::rebind: {
      if (!r.string(&m->name.id, kMaxComponentOctets) || !r.string(&m->name.kind, kMaxComponentOctets)) return false;
      std::uint8_t type = 0, form = 0;
      if (!r.octet(&type) || !r.octet(&form)) return false;
      if (type > 1 || form > 1 || (type == 0 && form == 1)) return (*why = "invalid binding target"), false;
      m->target = BoundTarget{};
      m->target.type = static_cast<BindingType>(type);
      m->target.local = form == 1;
      if (m->target.local ? !r.key(&m->target.key) : !r.string(&m->target.reference, kMaxReferenceOctets))
        return false;
      break;
    }
    case NamingOp::unbind:
      if (!r.string(&m->name.id, kMaxComponentOctets) || !r.string(&m->name.kind, kMaxComponentOctets)) return false;
      break;
    case NamingOp::bind_new_context:
      if (!r.string(&m->name.id, kMaxComponentOctets) || !r.string(&m->name.kind, kMaxComponentOctets) ||
          !r.key(&m->new_key))
        return false;
      break;
  }
  if (!r.done()) return (*why = "extra octets after the fields"), false;
  return true;
}

// Random access to the octets of a log image.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads n octets at off, which lie within size().
  virtual void read(std::uint64_t off, void* out, std::size_t n) const = 0;
};

class MemorySource final : public Source {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : pd_data(data), pd_size(size) {}
  std::uint64_t size() const override { return pd_size; }
  void read(std::uint64_t off, void* out, std::size_t n) const override {
    if (n) std::memcpy(out, pd_data + off, n);
  }

 private:
  const std::uint8_t* pd_data;
  std::size_t pd_size;
};

class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size, std::string path) : pd_fd(fd), pd_size(size), pd_path(std::move(path)) {}
  std::uint64_t size() const override { return pd_size; }
  void read(std::uint64_t off, void* out, std::size_t n) const override {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      const ssize_t got = ::pread(pd_fd, p, n, static_cast<off_t>(off));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw NamingLogError(pd_path + ": cannot read: " + errno_text(errno));
      if (got == 0) throw NamingLogError(pd_path + ": file shrank while being read");
      p += got;
      n -= static_cast<std::size_t>(got);
      off += static_cast<std::uint64_t>(got);
    }
  }

 private:
  int pd_fd;
  std::uint64_t pd_size;
  std::string pd_path;
};

const char* kRefusal = "; the log is damaged and the naming server will not start on it, so that no binding is "
                       "lost: restore the file from a backup, or remove it to start with an empty naming graph";

[[noreturn]] void corrupt(const std::string& where, const std::string& what) {
  throw NamingLogError(where + ": " + what + kRefusal);
}

std::string at_record(std::uint64_t index, std::uint64_t off) {
  return "record " + std::to_string(index + 1) + " at offset " + std::to_string(off);
}

// Work allowed when looking for valid records behind a damaged one, in
// octets checksummed, so that no file can make the search run for long.
constexpr std::uint64_t kScanBudget = 64 * 1024 * 1024;

// Decides what a damaged record at off is. It is the torn end of the last
// write when nothing after it could be more than that one write and no valid
// record starts anywhere after it; otherwise the file is damaged. Returns
// the octets to cut away, or throws.
std::uint64_t torn_tail(const Source& src, std::uint64_t off, std::uint64_t index, const std::string& problem,
                        const std::string& where) {
  const std::uint64_t rest = src.size() - off;
  if (rest > fmt::kFrameOctets + fmt::kMaxRecordOctets)
    corrupt(where, at_record(index, off) + ": " + problem + ", with " + std::to_string(rest) +
                       " octets after it, more than one write leaves");
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(rest));
  src.read(off, tail.data(), tail.size());
  std::uint64_t budget = kScanBudget;
  for (std::size_t p = 1; p + fmt::kFrameOctets < tail.size(); ++p) {
    const std::uint32_t len = get_u32(&tail[p]);
    if (len == 0 || len > tail.size() - p - fmt::kFrameOctets || !known_op(tail[p + fmt::kFrameOctets])) continue;
    if (budget < len)
      corrupt(where, at_record(index, off) + ": " + problem + ", and the octets after it cannot all be checked");
    budget -= len;
    std::uint32_t crc = fmt::crc32(&tail[p], 4);
    crc = fmt::crc32(&tail[p + fmt::kFrameOctets], len, crc);
    if (crc == get_u32(&tail[p + 4]))
      corrupt(where, at_record(index, off) + ": " + problem + ", and a valid record follows it at offset " +
                         std::to_string(off + p));
  }
  return rest;
}

NamingReplay replay(const Source& src, const std::string& where) {
  const std::uint64_t size = src.size();
  if (size < fmt::kHeaderOctets)
    corrupt(where, "the file is too short to hold a naming log header (" + std::to_string(size) + " octets)");
  std::uint8_t h[fmt::kHeaderOctets];
  src.read(0, h, sizeof h);
  if (std::memcmp(h, fmt::kMagic, sizeof fmt::kMagic) != 0) corrupt(where, "not a naming log (bad magic)");
  if (fmt::crc32(h, 28) != get_u32(h + 28)) corrupt(where, "header checksum mismatch");
  const std::uint32_t version = get_u32(h + 8);
  if (version != fmt::kVersion) corrupt(where, "unsupported naming log version " + std::to_string(version));
  if (get_u16(h + 14) != 0) corrupt(where, "header reserved field is not zero");
  NamingReplay out;
  out.port = get_u16(h + 12);
  if (out.port == 0) corrupt(where, "header names port 0");
  ContextKey root;
  std::memcpy(root.data(), h + 16, root.size());
  out.graph = std::make_unique<NamingGraph>(root);

  std::uint64_t off = fmt::kHeaderOctets;
  std::vector<std::uint8_t> buf;
  while (off < size) {
    const std::uint64_t rest = size - off;
    std::uint8_t fr[fmt::kFrameOctets];
    std::string problem;
    std::uint32_t len = 0;
    if (rest < fmt::kFrameOctets) {
      problem = "incomplete record header";
    } else {
      src.read(off, fr, sizeof fr);
      len = get_u32(fr);
      if (len == 0) {
        problem = "zero record length";
      } else if (len > rest - fmt::kFrameOctets) {
        problem = "record of " + std::to_string(len) + " octets runs past the end of the file";
      } else if (len > fmt::kMaxRecordOctets) {
        problem = "record length " + std::to_string(len) + " exceeds the limit";
      } else {
        buf.resize(len);
        src.read(off + fmt::kFrameOctets, buf.data(), len);
        std::uint32_t crc = fmt::crc32(fr, 4);
        crc = fmt::crc32(buf.data(), len, crc);
        if (crc != get_u32(fr + 4)) problem = "checksum mismatch";
      }
    }
    if (!problem.empty()) {
      out.torn_octets = torn_tail(src, off, out.records, problem, where);
      break;
    }
    NamingMutation m;
    const char* why = "";
    if (!decode_payload(buf.data(), len, &m, &why)) corrupt(where, at_record(out.records, off) + " is malformed: " + why);
    const NamingResult r = out.graph->restore(m);
    if (!r.ok()) corrupt(where, at_record(out.records, off) + " cannot be applied: " + to_string(r.status));
    off += fmt::kFrameOctets + len;
    ++out.records;
  }
  out.valid_octets = off;
  return out;
}

// A file descriptor closed when the holder goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : pd_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : pd_fd(std::exchange(o.pd_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      pd_fd = std::exchange(o.pd_fd, -1);
    }
    return *this;
  }
  int get() const { return pd_fd; }
  explicit operator bool() const { return pd_fd >= 0; }
  void reset() {
    if (pd_fd >= 0) ::close(pd_fd);
    pd_fd = -1;
  }

 private:
  int pd_fd = -1;
};

bool write_all(int fd, const char* data, std::size_t n, std::uint64_t off) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(off));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
    off += static_cast<std::uint64_t>(put);
  }
  return true;
}

int flush_data(int fd) {
  int rc;
  do rc = ::fdatasync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

int flush_all(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

void warn(const std::string& text) {
  const std::string line = "naming_server: warning: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string parent_of(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

struct DirFiles {
  std::string dir;
  std::string log;
  std::string tmp;
  std::string lock;

  explicit DirFiles(const std::string& d)
      : dir(d), log(d + "/naming.log"), tmp(d + "/naming.log.tmp"), lock(d + "/naming.lock") {}
};

UniqueFd open_dir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw NamingLogError(dir + ": cannot open the data directory: " + errno_text(errno));
  return fd;
}

UniqueFd take_lock(const DirFiles& files) {
  UniqueFd fd(::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) throw NamingLogError(files.lock + ": cannot create the lock file: " + errno_text(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      throw NamingLogError(files.dir + ": the data directory is in use by another naming server");
    throw NamingLogError(files.lock + ": cannot lock: " + errno_text(errno));
  }
  return fd;
}

// Writes a complete log image to files.tmp, flushes it and renames it over
// files.log, then flushes the directory. Returns the open descriptor of the
// new log, or an empty one with err set (and files.tmp removed) on failure.
// *renamed tells whether the rename happened, which is what matters when
// only the directory flush failed.
UniqueFd replace_log(const DirFiles& files, int dirfd, const std::function<bool(int)>& fill, int* err,
                     bool* renamed) {
  *renamed = false;
  UniqueFd fd(::open(files.tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) {
    *err = errno;
    return UniqueFd();
  }
  if (!fill(fd.get()) || flush_all(fd.get()) != 0) {
    *err = errno;
    ::unlink(files.tmp.c_str());
    return UniqueFd();
  }
  if (::rename(files.tmp.c_str(), files.log.c_str()) != 0) {
    *err = errno;
    ::unlink(files.tmp.c_str());
    return UniqueFd();
  }
  *renamed = true;
  if (flush_all(dirfd) != 0) {
    *err = errno;
    return UniqueFd();
  }
  return fd;
}

}  // namespace

NamingReplay replay_naming_log(const std::uint8_t* data, std::size_t size) {
  return replay(MemorySource(data, size), "naming log");
}

// The journal behind a store's graph: appends each change to the open log
// file and flushes it, and compacts the file when it has grown. Used only
// under the graph's lock (see NamingJournal).
class NamingLog final : public NamingJournal {
 public:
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

  bool record(const NamingMutation& m) override {
    if (pd_broken) return false;
    const std::string f = fmt::frame(fmt::payload(m));
    if (!write_all(pd_fd.get(), f.data(), f.size(), pd_end)) {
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
      if (::ftruncate(pd_fd.get(), static_cast<off_t>(pd_end)) == 0) flush_data(pd_fd.get());
      stop("cannot flush", err);
      return false;
    }
    pd_end += f.size();
    ++pd_records_since;
    pd_octets_since += f.size();
    return true;
  }

  void applied(const NamingGraph& graph) override {
    if (pd_broken) return;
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

  void compact(const NamingGraph& graph) {
    std::uint64_t written = 0;
    auto fill = [&](int fd) {
      std::string chunk = fmt::header(pd_port, pd_root);
      bool ok = true;
      graph.for_each_rebuild_step([&](const NamingMutation& m) {
        if (!ok) return;
        chunk += fmt::frame(fmt::payload(m));
        if (chunk.size() >= (1u << 20)) {
          ok = write_all(fd, chunk.data(), chunk.size(), written);
          written += chunk.size();
          chunk.clear();
        }
      });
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
      pd_records_since = 0;
      pd_octets_since = 0;
      return;
    }
    pd_fd = std::move(fresh);
    pd_end = written;
    pd_snapshot_octets = written;
    pd_records_since = 0;
    pd_octets_since = 0;
    ++pd_compactions;
  }

  const DirFiles pd_files;
  UniqueFd pd_lock;
  UniqueFd pd_dir;
  UniqueFd pd_fd;
  const std::uint16_t pd_port;
  const ContextKey pd_root;
  std::uint64_t pd_end;  // length of the log file: where the next record goes
  std::uint64_t pd_records_since;
  std::uint64_t pd_octets_since;
  std::uint64_t pd_snapshot_octets = 0;
  const NamingLogOptions pd_options;
  std::atomic<bool> pd_broken{false};
  std::atomic<std::uint64_t> pd_compactions{0};
};

NamingStore::NamingStore(std::unique_ptr<NamingLog> log, std::unique_ptr<NamingGraph> graph)
    : pd_log(std::move(log)), pd_graph(std::move(graph)) {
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

  NamingReplay r = replay(FileSource(fd.get(), static_cast<std::uint64_t>(st.st_size), files.log), files.log);
  if (r.torn_octets) {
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

std::unique_ptr<NamingStore> NamingStore::create(const std::string& dir, std::uint16_t port, const ContextKey& root,
                                                 const NamingLogOptions& options) {
  if (port == 0) throw NamingLogError(dir + ": a naming store needs the server's real port, not 0");
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The new directory's own entry must be durable too, or a crash could
    // take the whole store with it.
    const std::string parent = parent_of(dir);
    if (flush_all(open_dir(parent).get()) != 0)
      throw NamingLogError(parent + ": cannot flush the directory holding the data directory: " + errno_text(errno));
  } else if (errno != EEXIST) {
    throw NamingLogError(dir + ": cannot create the data directory: " + errno_text(errno));
  }
  const DirFiles files(dir);
  UniqueFd dirfd = open_dir(dir);
  UniqueFd lock = take_lock(files);
  struct stat st;
  if (::lstat(files.log.c_str(), &st) == 0)
    throw NamingLogError(files.log + ": a naming log exists already; open it instead of creating one");

  const std::string image = fmt::header(port, root);
  auto fill = [&](int fd) { return write_all(fd, image.data(), image.size(), 0); };
  int err = 0;
  bool renamed = false;
  UniqueFd fd = replace_log(files, dirfd.get(), fill, &err, &renamed);
  if (!fd) {
    if (renamed) ::unlink(files.log.c_str());
    throw NamingLogError(files.log + ": cannot create: " + errno_text(err));
  }
  auto log = std::make_unique<NamingLog>(dir, std::move(lock), std::move(dirfd), std::move(fd), port, root,
                                         image.size(), 0, options);
  return std::unique_ptr<NamingStore>(new NamingStore(std::move(log), std::make_unique<NamingGraph>(root)));
}

}  // namespace korvo_naming
