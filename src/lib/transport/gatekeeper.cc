/*
 * Decides whether an incoming IPv4 peer may connect, by an allow file and a deny file or by a
 * check the program supplies. Checks ask policyInForce for the current policy, which is built from
 * the named files on first use and kept until a file is named or setCheck is called. Policies are
 * shared through shared_ptr, so a check runs without the gate's lock, and a replaced policy lives
 * until its last user is done. A named file that cannot be read or parsed closes the gate to
 * everyone. Addresses are compared in host order.
 */
#include "korvoORB/gatekeeper.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "floor/bounded_file.h"
#include "korvoORB/log.h"
#include "korvothread/korvothread.h"

namespace korvoORB {

namespace {

constexpr const char* kAcceptAll = "not installed. All incoming are accepted.";

// A policy is built once and never changed, so checks read it without a lock.
class policy {
 public:
  explicit policy(std::string text) : pd_text(std::move(text)) {}
  virtual ~policy() = default;
  virtual bool admits(CORBA::ULong peer) const = 0;
  const std::string& text() const { return pd_text; }

 private:
  std::string pd_text;
};

struct addressRange {
  CORBA::ULong network;  // host order, host bits cleared
  CORBA::ULong mask;
  // Relies on network having its host bits cleared; with one set, no address would match.
  bool contains(CORBA::ULong a) const { return (a & mask) == network; }
};

using rangeList = std::vector<addressRange>;

bool listed(const rangeList& list, CORBA::ULong peer) {
  for (const addressRange& r : list)
    if (r.contains(peer)) return true;
  return false;
}

// The built-in policy. An allow list, when present, must contain the peer;
// the deny list must not. closed refuses everyone.
class listPolicy : public policy {
 public:
  listPolicy(std::string text, bool closed, bool haveAllow, rangeList allow, rangeList deny)
      : policy(std::move(text)),
        pd_closed(closed),
        pd_haveAllow(haveAllow),
        pd_allow(std::move(allow)),
        pd_deny(std::move(deny)) {}

  bool admits(CORBA::ULong peer) const override {
    if (pd_closed) return false;
    // An allow list that is present but empty, as from a file holding only remarks, refuses
    // everyone.
    if (pd_haveAllow && !listed(pd_allow, peer)) return false;
    // The deny list has the last word: a peer on both lists is refused.
    return !listed(pd_deny, peer);
  }

 private:
  bool pd_closed;
  bool pd_haveAllow;
  rangeList pd_allow;
  rangeList pd_deny;
};

class customPolicy : public policy {
 public:
  customPolicy(gateKeeper::checkFunction check, std::string text)
      : policy(std::move(text)), pd_check(std::move(check)) {}
  // Runs on the thread that checks the peer, without the gate's lock, so the program's function
  // may be entered by several threads at once.
  bool admits(CORBA::ULong peer) const override { return pd_check(peer); }

 private:
  gateKeeper::checkFunction pd_check;
};

// '\r' is included so that list files with CRLF line ends parse; '\n' never gets here, as
// parseList splits on it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A dotted IPv4 address in host order. The text must be exactly the address.
bool parseAddress(const std::string& text, CORBA::ULong& out) {
  // inet_pton stops at the first zero octet, so anything after it would pass unnoticed.
  if (text.find('\0') != std::string::npos) return false;
  in_addr a;
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

// "address" or "address/prefix" with a prefix of 0 to 32 in plain digits.
bool parseRange(const std::string& token, addressRange& out) {
  const std::size_t slash = token.find('/');
  unsigned prefix = 32;
  if (slash != std::string::npos) {
    const std::string digits = token.substr(slash + 1);
    // Two digits keep the number at 99 or below, so it cannot overflow: "08" is read as 8, "008"
    // is refused.
    if (digits.empty() || digits.size() > 2) return false;
    prefix = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    }
    if (prefix > 32) return false;
  }
  CORBA::ULong address;
  if (!parseAddress(token.substr(0, slash), address)) return false;
  // Shifting 32 bits by 32 is undefined, so prefix 0 is set apart. Prefix 24 shifts by 8 and gives
  // 0xFFFFFF00; prefix 32 shifts by 0 and keeps every bit.
  out.mask = prefix == 0 ? 0 : ~CORBA::ULong(0) << (32 - prefix);
  out.network = address & out.mask;
  return true;
}

// Parses a list file's text; on a malformed line returns false with its
// 1-based number.
bool parseList(const std::string& text, rangeList& out, unsigned long& badLine) {
  unsigned long lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a newline still counts; pos then passes the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    ++lineNo;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;

    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::size_t b = 0, e = line.size();
    while (b < e && isBlank(line[b])) ++b;
    while (e > b && isBlank(line[e - 1])) --e;
    // Blank lines and lines with only a remark are skipped, but they are counted in lineNo.
    if (b == e) continue;

    const std::string token = line.substr(b, e - b);
    addressRange r;
    bool blankInside = false;
    for (char c : token) blankInside = blankInside || isBlank(c);
    // Two entries on one line are malformed, not a list.
    if (blankInside || !parseRange(token, r)) {
      badLine = lineNo;
      return false;
    }
    out.push_back(r);
  }
  return true;
}

// Reads one list file; on failure returns false with the reason.
bool loadList(const char* kind, const std::string& file, rangeList& out, std::string& reason) {
  std::string text;
  korvo::boundedFileStatus status;
  // Running out of memory while reading becomes a reason like any other, so the gate closes
  // instead of the caller seeing the exception.
  try {
    status = korvo::readBoundedFile(file.c_str(), korvo::maxConfigFileSize, text);
  } catch (const std::bad_alloc&) {
    reason = std::string("no memory to read ") + kind + " file " + file;
    return false;
  }
  switch (status) {
    case korvo::boundedFileStatus::ok: break;
    case korvo::boundedFileStatus::notRegular:
      reason = std::string(kind) + " file " + file + " does not exist or is not a file";
      return false;
    case korvo::boundedFileStatus::cannotOpen:
    case korvo::boundedFileStatus::readError:
      reason = std::string("cannot read ") + kind + " file " + file;
      return false;
    case korvo::boundedFileStatus::tooLarge:
      reason = std::string(kind) + " file " + file + " is larger than " +
               std::to_string(korvo::maxConfigFileSize) + " octets";
      return false;
  }
  unsigned long badLine = 0;
  // On failure out may already hold the ranges before the bad line, so the caller must not use it.
  if (!parseList(text, out, badLine)) {
    reason = std::string(kind) + " file " + file + " line " + std::to_string(badLine) +
             ": not an IPv4 address or address/prefix-length";
    return false;
  }
  return true;
}

std::shared_ptr<const policy> buildFromFiles(const std::string& allowFile, const std::string& denyFile) {
  // Only when neither file is named is everyone accepted.
  if (allowFile.empty() && denyFile.empty()) return std::make_shared<listPolicy>(kAcceptAll, false, false, rangeList(), rangeList());

  rangeList allow, deny;
  std::string reason;
  bool ok = true;
  if (!allowFile.empty()) ok = loadList("allow", allowFile, allow, reason);
  // Skipped after a failed allow file, so reason keeps the first failure.
  if (ok && !denyFile.empty()) ok = loadList("deny", denyFile, deny, reason);
  if (!ok) {
    if (traceLevel >= 1) {
      log << "korvoORB2 gateKeeper: " << reason.c_str() << "; every incoming connection is refused.\n";
      log.flush();
    }
    // Built with empty lists, leaving out whatever was parsed before the failure.
    return std::make_shared<listPolicy>("closed (" + reason + "). All incoming are refused.", true, false,
                                        rangeList(), rangeList());
  }

  std::string text;
  if (!allowFile.empty() && !denyFile.empty())
    text = "enforcing allow file " + allowFile + " and deny file " + denyFile +
           ". Peers allowed and not denied are accepted.";
  else if (!allowFile.empty())
    text = "enforcing allow file " + allowFile + ". Only the peers it lists are accepted.";
  else
    text = "enforcing deny file " + denyFile + ". The peers it lists are refused.";
  // Whether there is an allow list depends on the file being named, not on its having entries.
  return std::make_shared<listPolicy>(std::move(text), false, !allowFile.empty(), std::move(allow),
                                      std::move(deny));
}

// lock guards the other members; the policy that current points to needs none once the pointer is
// copied.
struct gateState {
  korvo_mutex lock;
  std::string allowFile;
  std::string denyFile;
  std::shared_ptr<const policy> current;  // null until built or installed
  bool custom = false;                    // current came from setCheck
};

// Never destroyed: worker threads may still check peers while the process exits.
gateState& state() {
  static gateState* s = new gateState;
  return *s;
}

std::shared_ptr<const policy> policyInForce() {
  gateState& s = state();
  korvo_mutex_lock guard(s.lock);
  // Built under the lock, so that one thread reads the files while others wait. A closed policy is
  // kept too: a repaired file is not read until current is reset.
  if (!s.current) s.current = buildFromFiles(s.allowFile, s.denyFile);
  return s.current;
}

void nameFile(std::string gateState::*which, const char* name) {
  gateState& s = state();
  korvo_mutex_lock guard(s.lock);
  s.*which = name ? name : "";
  // Dropping the policy makes the next check read the files, even if the same name was given
  // again. A program's check stays in force, and the new name counts once that check is removed.
  if (!s.custom) s.current.reset();
}

std::string fileName(std::string gateState::*which) {
  gateState& s = state();
  korvo_mutex_lock guard(s.lock);
  return s.*which;
}

}  // namespace

// Called for its effect: the files are read, and a bad one can be logged, before the first peer
// arrives.
void gateKeeper::init() { policyInForce(); }

CORBA::Boolean gateKeeper::checkConnect(CORBA::ULong peerAddress) {
  // The temporary shared_ptr keeps the policy alive until admits returns, even if another thread
  // replaces it meanwhile.
  return policyInForce()->admits(peerAddress);
}

CORBA::Boolean gateKeeper::checkConnect(const char* peerAddress) {
  CORBA::ULong address;
  // A null or unparsable address is refused without asking the policy, even when all peers are
  // accepted.
  if (!peerAddress || !parseAddress(peerAddress, address)) return false;
  return checkConnect(address);
}

std::string gateKeeper::description() { return policyInForce()->text(); }

void gateKeeper::setCheck(checkFunction check, const char* description) {
  std::shared_ptr<const policy> replacement;
  if (check)
    replacement = std::make_shared<customPolicy>(std::move(check), description ? description : "a program-supplied check.");
  gateState& s = state();
  korvo_mutex_lock guard(s.lock);
  // Read before the move below empties replacement. An empty check leaves it null, so current
  // becomes null and the next use goes back to the files.
  s.custom = static_cast<bool>(replacement);
  s.current = std::move(replacement);
}

void gateKeeper::setAllowFile(const char* name) { nameFile(&gateState::allowFile, name); }
void gateKeeper::setDenyFile(const char* name) { nameFile(&gateState::denyFile, name); }
std::string gateKeeper::allowFile() { return fileName(&gateState::allowFile); }
std::string gateKeeper::denyFile() { return fileName(&gateState::denyFile); }

}  // namespace korvoORB
