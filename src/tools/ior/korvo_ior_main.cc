// korvo_ior: shows what a stringified reference or an object URL holds
// (and which profile a call uses first), and builds references and corbaloc
// URLs from hosts, ports and a key.
// Exit status 0 on success, 1 for input that cannot be decoded, 2 for usage
// errors.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "ior/ior_decoder.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/version.h"

namespace {

const char kUsage[] =
    "usage: korvo_ior [--json] REFERENCE        decode an IOR:, corbaloc: or corbaname: reference\n"
    "       korvo_ior --url REFERENCE           the corbaloc URL of a reference's IIOP profiles\n"
    "       korvo_ior --make-ior HOST PORT KEY [TYPE_ID]\n"
    "       korvo_ior --make-ior HOST:PORT [HOST:PORT...] KEY [TYPE_ID]\n"
    "                                           an IIOP 1.0 reference (IOR:...), one\n"
    "                                           profile per address, tried in order\n"
    "       korvo_ior --make-url HOST PORT KEY  corbaloc::HOST:PORT/KEY\n"
    "       korvo_ior --help | -h | --version\n"
    "KEY is written as in a URL: %XX stands for the octet of hex value XX.\n"
    "-ORB options are taken by the runtime (a corbaname: reference is resolved\n"
    "through its naming service).\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Returns the exit status, so that callers can report and leave in one statement.
int usage(const std::string& why) {
  std::cerr << "korvo_ior: " << why << " (try 'korvo_ior --help')" << std::endl;
  return 2;
}

bool parsePort(const std::string& text, std::uint16_t& port) {
  // At most five digits reach stoul, so it can neither throw nor overflow; "65536" gets through
  // here and is stopped by the range test. Leading zeros are accepted, "00080" being 80. port is
  // left untouched on failure.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = std::stoul(text);
  if (v < 1 || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

// Refuses the characters that separate the parts of a corbaloc URL, so a host cannot change how
// the URL is read. The colon rules out numeric IPv6 addresses.
bool validHost(const std::string& host) { return !host.empty() && host.find_first_of(":/,@[] ") == std::string::npos; }

// "HOST:PORT" with a valid host and port.
bool parseAddress(const std::string& text, korvo_ior::Address& a) {
  // Splits at the last colon; in "a:b:80" the host would be "a:b", which validHost() then refuses.
  // a.host may have been overwritten even when the result is false.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  a.host = text.substr(0, colon);
  return validHost(a.host) && parsePort(text.substr(colon + 1), a.port);
}

// The scheme is matched in either case by lowering the text only, so the literals passed to starts
// must be lower-case.
bool isURL(const std::string& text) {
  auto starts = [&](const char* p) {
    const std::size_t n = std::strlen(p);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != p[i]) return false;
    return true;
  };
  return starts("corbaloc:") || starts("corbaname:");
}

// The IOR: text of a reference given as IOR: or as an URL, which the runtime
// turns into a reference (without contacting it for corbaloc).
std::string iorText(CORBA::ORB_ptr orb, const std::string& reference) {
  // Anything else goes on unchanged, so the decoder sees the very octets the user gave, and text
  // that is no reference gets its error there.
  if (!isURL(reference)) return reference;
  CORBA::Object_var obj = orb->string_to_object(reference.c_str());
  CORBA::String_var text = orb->object_to_string(obj);
  // Copied into the returned string before the String_var frees the characters.
  return text.in();
}

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb;
  try {
    // ORB_init takes the -ORB options out of argc and argv, so args must be built after it.
    orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  } catch (const CORBA::SystemException& e) {
    // Bad -ORB options count as a usage error with status 2; other failures to start give 1.
    if (korvoORB::initFailedOnArguments()) {
      std::cerr << "korvo_ior: " << e._info() << " (try 'korvo_ior --help')" << std::endl;
      return 2;
    }
    std::cerr << "korvo_ior: cannot start the runtime: " << e << std::endl;
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("no reference given");
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "korvo_ior " << KORVOORB_VERSION << std::endl;
    return 0;
  }

  try {
    const std::string& command = args[0];
    // A colon in the first argument selects the HOST:PORT form; otherwise host and port are
    // separate arguments and the next branch takes them.
    if (command == "--make-ior" && args.size() > 1 && args[1].find(':') != std::string::npos) {
      // Leading HOST:PORT arguments, then the key and the type id.
      std::vector<korvo_ior::Address> addresses;
      std::size_t next = 1;
      // Stops at the first argument that is no address, which must be the key. For "a:1 b:2 key T"
      // next ends at 3 and two arguments remain. A key that itself looks like HOST:PORT would be
      // taken as an address; writing its colon as %3A prevents that.
      for (korvo_ior::Address a; next < args.size() && parseAddress(args[next], a); ++next) addresses.push_back(a);
      if (addresses.empty()) return usage("invalid address '" + args[1] + "' (HOST:PORT, the port 1 to 65535)");
      const std::size_t rest = args.size() - next;
      if (rest < 1 || rest > 2) return usage("wrong number of arguments for --make-ior");
      // A bad escape throws decodeError and ends with status 1, whereas an empty key is a usage
      // error.
      const korvo_ior::Octets key = korvo_ior::unescapeURL(args[next]);
      if (key.empty()) return usage("the key is empty");
      std::cout << korvo_ior::encodeIOR(rest == 2 ? args[next + 1] : "", addresses, key) << "\n";
      return 0;
    }
    if (command == "--make-ior" || command == "--make-url") {
      const bool url = command == "--make-url";
      // The counts include the command: exactly 4 for --make-url, 4 or 5 for --make-ior with its
      // optional type id.
      if (args.size() < 4 || args.size() > (url ? 4u : 5u)) return usage("wrong number of arguments for " + command);
      std::uint16_t port;
      if (!parsePort(args[2], port)) return usage("invalid port '" + args[2] + "' (1 to 65535)");
      if (!validHost(args[1])) return usage("invalid host '" + args[1] + "'");
      const korvo_ior::Octets key = korvo_ior::unescapeURL(args[3]);
      if (key.empty()) return usage("the key is empty");
      // The key is escaped anew from its octets rather than copied from the argument, so needless
      // escapes vanish: %41 is printed as A.
      if (url)
        std::cout << "corbaloc::" << args[1] << ":" << port << "/" << korvo_ior::escapeURL(key) << "\n";
      else
        std::cout << korvo_ior::encodeIOR(args.size() == 5 ? args[4] : "", args[1], port, key) << "\n";
      return 0;
    }
    if (command == "--url") {
      if (args.size() != 2) return usage("--url takes one reference");
      std::cout << korvo_ior::corbalocOf(korvo_ior::decodeIOR(iorText(orb, args[1]))) << "\n";
      return 0;
    }
    bool json = false;
    // Index of the reference among the arguments, moved on by --json.
    std::size_t i = 0;
    if (args[0] == "--json") {
      json = true;
      i = 1;
    }
    // Catches misspelt options, and also --json given after another option. A lone "-" passes and
    // is refused by the decoder.
    if (args.size() > i && args[i].size() > 1 && args[i][0] == '-') return usage("unknown argument '" + args[i] + "'");
    // Having exactly i arguments means that --json stood alone; more than i + 1 means several
    // references.
    if (args.size() != i + 1) return usage(args.size() == i ? "no reference given" : "one reference at a time");
    const korvo_ior::Reference ref = korvo_ior::decodeIOR(iorText(orb, args[i]));
    std::cout << (json ? korvo_ior::describeJSON(ref) : korvo_ior::describe(ref));
    return 0;
  } catch (const korvo_ior::decodeError& e) {
    std::cerr << "korvo_ior: " << e.what() << std::endl;
  } catch (const CORBA::Exception& e) {
    std::cerr << "korvo_ior: " << e << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "korvo_ior: " << e.what() << std::endl;
  }
  // Reached only from the handlers above, since each path through the try block returns.
  return 1;
}
