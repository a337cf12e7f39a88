/*
 * Rebuilds a naming graph from a log image by checking the header and then applying the records in
 * file order. For each record, replay() checks the frame and its checksum, decode_payload() turns
 * the octets into a mutation, and the graph's restore() applies it. A frame that fails its checks
 * goes to torn_tail(), which either accepts it as an unfinished last write or throws. A record
 * whose checksum holds but which cannot be decoded or applied is refused at once, even at the end
 * of the image. Source lets the same code read from memory or from a descriptor.
 */
#include "naming_server/naming_log_replay.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "naming_server/naming_log_error.h"
#include "naming_server/naming_log_files.h"
#include "naming_server/naming_log_format.h"

namespace korvo_naming {

namespace {

namespace fmt = naming_log_format;
using fmt::get_u16;
using fmt::get_u32;
using naming_files::errno_text;

// Reads the fields of a payload, each bounded by the octets left.
class PayloadReader {
 public:
  // Borrows the octets, which must outlive the reader. A failed read may already have consumed a
  // length field, so decoding has to stop at the first failure.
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
    // The length comes from the log, so it is compared with what is left and with the caller's
    // limit before anything is allocated. With 10 octets left, a stated length of 11 fails and s
    // stays unchanged.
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

// Guards the cast to NamingOp in decode_payload and lets torn_tail dismiss most candidate offsets
// without computing a checksum.
bool known_op(std::uint8_t op) { return op >= 1 && op <= 6; }

// Fills m from a payload; on failure says why.
bool decode_payload(const std::uint8_t* p, std::size_t n, NamingMutation* m, const char** why) {
  PayloadReader r(p, n);
  std::uint8_t op = 0;
  if (!r.octet(&op)) return (*why = "empty payload"), false;
  if (!known_op(op)) return (*why = "unknown operation code"), false;
  m->op = static_cast<NamingOp>(op);
  *why = "truncated or oversized field";
  // The general message is set beforehand, so the field reads below can simply return false; more
  // specific failures overwrite it. On failure m may be partly filled and must not be used.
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
      // Of the four combinations of type and form, only an object (0) given as a local context (1)
      // is refused, since a local key names a context.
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
  // Leftover octets mean the payload does not match its operation's layout, even though every
  // field could be read.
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
    // memcpy requires valid pointers even for a length of zero, hence the test.
    if (n) std::memcpy(out, pd_data + off, n);
  }

 private:
  const std::uint8_t* pd_data;
  std::size_t pd_size;
};

// Uses pread with explicit offsets, so the descriptor's own file position neither matters nor
// moves. The descriptor is borrowed and is not closed here.
class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size, std::string path) : pd_fd(fd), pd_size(size), pd_path(std::move(path)) {}
  std::uint64_t size() const override { return pd_size; }
  void read(std::uint64_t off, void* out, std::size_t n) const override {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      const ssize_t got = ::pread(pd_fd, p, n, static_cast<off_t>(off));
      // An interrupted call is repeated, and a short read continues from where it stopped. End of
      // file before n octets means the file is now shorter than the size given at construction.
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

// index counts from zero and the message from one: the first record is reported as "record 1 at
// offset 32".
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
  // The check above bounds this allocation to one frame of the largest size.
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(rest));
  src.read(off, tail.data(), tail.size());
  std::uint64_t budget = kScanBudget;
  // Starts at 1 because offset 0 is the damaged record itself. The loop condition leaves room for
  // a frame and at least one payload octet, which also keeps the subtraction below from wrapping:
  // in a 30-octet tail the last offset tried is 21.
  for (std::size_t p = 1; p + fmt::kFrameOctets < tail.size(); ++p) {
    const std::uint32_t len = get_u32(&tail[p]);
    if (len == 0 || len > tail.size() - p - fmt::kFrameOctets || !known_op(tail[p + fmt::kFrameOctets])) continue;
    // Running out of budget refuses the file instead of calling it torn, because a valid record
    // might still lie in the unchecked part.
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
  // Checked before the fields are interpreted, so a flipped bit in the version or port is reported
  // as damage and not as an unsupported value.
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
    // The order of these tests matters: rest must be at least 8 before 8 is subtracted from it,
    // and len must pass both bounds before buf is resized to it.
    if (rest < fmt::kFrameOctets) {
      problem = "incomplete record header";
    } else {
      src.read(off, fr, sizeof fr);
      len = get_u32(fr);
      // A tail filled with zeros ends up here; as torn_tail skips zero lengths too, such a tail
      // within one write's size counts as torn.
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
      // Nothing past this offset is applied. With 100 octets and a torn record at 70, torn_octets
      // is 30 and valid_octets 70.
      out.torn_octets = torn_tail(src, off, out.records, problem, where);
      break;
    }
    NamingMutation m;
    const char* why = "";
    // The checksum matched, so these octets are what was framed; an interrupted write cannot
    // explain the failure, and torn_tail is not consulted.
    if (!decode_payload(buf.data(), len, &m, &why)) corrupt(where, at_record(out.records, off) + " is malformed: " + why);
    const NamingResult r = out.graph->restore(m);
    if (!r.ok()) corrupt(where, at_record(out.records, off) + " cannot be applied: " + to_string(r.status));
    // len was bounded by rest, so off never passes size. A 13-octet payload at offset 32 puts the
    // next record at 53.
    off += fmt::kFrameOctets + len;
    ++out.records;
  }
  // On either way out of the loop, valid_octets plus torn_octets equals the size of the image.
  out.valid_octets = off;
  return out;
}

}  // namespace

NamingReplay replay_naming_log(const std::uint8_t* data, std::size_t size) {
  return replay(MemorySource(data, size), "naming log");
}

// size is fixed for the whole replay, so octets appended to the file afterwards are not read.
NamingReplay replay_naming_file(int fd, std::uint64_t size, const std::string& path) {
  return replay(FileSource(fd, size, path), path);
}

}  // namespace korvo_naming
