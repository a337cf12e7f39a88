// Arbitrary argument vectors for the -ORB and -BOA option parsers.
//
// The ORB is a singleton: the first CORBA::ORB_init (made once, with a valid
// vector and no configuration file) starts the runtime, and every later call
// parses and applies its options and hands out the same ORB again. So each
// input goes through the real CORBA::ORB_init. The adapter is a singleton
// that, once made, ignores later vectors and opens real ports for
// -BOAiiop_port; each input therefore goes through the parser BOA_init runs
// (korvo::parseBOAOptions), with a port opener that only records the port.
// After each input the tunables the options set are put back. -ORBhelp's
// list goes to a writer that drops it: written to standard error, it would
// be most of the log (a quarter of the inputs hold the option).
//
// Checked: ORB_init either returns the ORB or raises CORBA::INITIALIZE;
// the parsers leave a vector that is the original with entries taken out
// (in pairs for -ORB options other than -ORBhelp), and after success no entry from argv[1] on
// starts with "-ORB" (resp. "-BOA"); a port handed on lies in 1..65535.
//
// Input: octet 0 bits 0..1 pick the ORB identifier (null, "korvoORB2", the
// first entry's text, "korvoORB2x"), bits 2..3 the BOA identifier (null,
// "korvoORB2_BOA", the first entry's text, "BOA"), bit 4 makes the port
// opener refuse ports. The rest is the vector: entries separated by NUL
// octets, at most 64; an entry that is the single octet 0x01 is a null entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/boa_options.h"
#include "frame/orb_options.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/log.h"
#include "korvoORB/tunables.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// A vector as main() gets it, and the original pointers to compare with.
struct Vector {
  std::vector<std::string> text;
  std::vector<char*> argv;
  std::vector<char*> original;
  int argc = 0;

  void build(const std::vector<std::string>& entries, const std::vector<bool>& isNull) {
    text = entries;
    argv.clear();
    for (std::size_t i = 0; i < text.size(); ++i) argv.push_back(isNull[i] ? nullptr : text[i].data());
    argv.push_back(nullptr);
    original = argv;
    argc = static_cast<int>(text.size());
  }
};

// The vector left is the original with entries removed, order kept; returns
// how many were removed.
int checkSubsequence(const Vector& v) {
  const int before = static_cast<int>(v.original.size()) - 1;
  require(v.argc >= 0 && v.argc <= before);
  int j = 0;
  for (int i = 0; i < v.argc; ++i) {
    while (j < before && v.original[static_cast<std::size_t>(j)] != v.argv[static_cast<std::size_t>(i)]) ++j;
    require(j < before);
    ++j;
  }
  return before - v.argc;
}

void checkNoneLeft(const Vector& v, const char* prefix) {
  for (int i = 1; i < v.argc; ++i) {
    const char* a = v.argv[static_cast<std::size_t>(i)];
    require(!a || std::strncmp(a, prefix, 4) != 0);
  }
}

void restoreTunables() {
  korvoORB::traceLevel = 0;
  korvoORB::strictIIOP = 0;
  korvoORB::tcAliasExpand = 0;
  korvoORB::MaxMessageSize(2097152);
}

CORBA::ORB_ptr startOnce() {
  ::unsetenv("KORVOORB_CONFIG");
  korvo::setHelpWriter([](const std::string& text) { require(!text.empty()); });
  restoreTunables();
  char prog[] = "fuzz_orb_args";
  char* argv[] = {prog, nullptr};
  int argc = 1;
  return CORBA::ORB_init(argc, argv, "korvoORB2");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CORBA::ORB_ptr orb = startOnce();
  if (size < 1) return 0;

  std::vector<std::string> entries;
  std::vector<bool> isNull;
  std::size_t at = 1;
  while (at <= size && entries.size() < 64) {
    const void* nul = at < size ? std::memchr(data + at, 0, size - at) : nullptr;
    const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    entries.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
    isNull.push_back(end - at == 1 && data[at] == 1);
    at = end + 1;
  }
  const std::string first = entries.empty() ? std::string() : entries[0];
  const char* orbIds[] = {nullptr, "korvoORB2", first.c_str(), "korvoORB2x"};
  const char* boaIds[] = {nullptr, "korvoORB2_BOA", first.c_str(), "BOA"};
  const char* orbId = orbIds[data[0] & 3];
  const char* boaId = boaIds[(data[0] >> 2) & 3];
  const bool refusePorts = (data[0] >> 4) & 1;

  Vector v;
  v.build(entries, isNull);
  try {
    CORBA::ORB_ptr again = CORBA::ORB_init(v.argc, v.argv.data(), orbId);
    require(again == orb);
    CORBA::release(again);
    // -ORB options go in pairs but for -ORBhelp, which stands alone.
    const int removed = checkSubsequence(v);
    bool anyHelp = false;
    for (const std::string& e : entries) anyHelp = anyHelp || e == "-ORBhelp";
    require(anyHelp || removed % 2 == 0);
    checkNoneLeft(v, "-ORB");
  } catch (const CORBA::INITIALIZE& e) {
    require(e.completed() == CORBA::COMPLETED_NO);
    checkSubsequence(v);
  }
  restoreTunables();

  v.build(entries, isNull);
  bool noAgent = false;
  int opened = 0;
  const korvo::boaPortOpener open = [&](CORBA::UShort port) {
    require(port >= 1);
    ++opened;
    return !refusePorts;
  };
  const bool ok = korvo::parseBOAOptions(v.argc, v.argv.data(), boaId, open, noAgent);
  checkSubsequence(v);
  if (ok) checkNoneLeft(v, "-BOA");
  if (ok && refusePorts) require(opened == 0);
  restoreTunables();
  return 0;
}
