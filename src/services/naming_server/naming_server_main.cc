// naming_server: a CORBA Naming Service on the korvoORB runtime.
//
// Every change is made durable in the data directory before it is answered;
// a restart restores every context with its object key and serves on the
// port the store was created with, so references handed out earlier keep
// working. The root context's reference is printed on standard output (and
// written to a file when asked) and is also offered as "NameService" by the
// server's bootstrap agent, so clients started with -ORBInitialHost and
// -ORBInitialPort find it without a configuration file.
//
// With --store etcd://... the graph lives in an etcd cluster instead, shared
// by every server started on it (replicas); --replica lists them, and the
// references each one hands out name all of them, so that clients fail over
// from a replica that is down to the next.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"
#include "naming_server/naming_context_impl.h"
#include "naming_server/naming_log.h"
#include "korvoORB/stop_on_signal.h"
#include "korvoORB/version.h"
#include "naming_server/replica_profiles.h"
#ifdef KORVO_NAMING_ETCD
#include "naming_server/etcd_client.h"
#include "naming_server/etcd_directory.h"
#endif

namespace {

constexpr CORBA::UShort kDefaultPort = 2809;

const char kUsage[] =
    "usage: naming_server [--port N] [--data-dir DIR | --store etcd://HOST:PORT[,HOST:PORT...]\n"
    "                     [--etcd-prefix P] [--replica HOST:PORT]...] [--ior-file FILE] [-ORB options]\n"
    "  --port N        TCP port to serve on when the data directory is new (default 2809;\n"
    "                  0: a port the system chooses, printed on standard error);\n"
    "                  an existing store keeps the port it was created with\n"
    "  --data-dir DIR  where the naming data is kept, made with its parent folders when\n"
    "                  missing (default $HOME/.korvoorb2/naming, or ./korvoorb2-naming\n"
    "                  without HOME)\n"
    "  --store etcd://HOST:PORT[,HOST:PORT...]\n"
    "                  keep the graph in the etcd cluster at those client endpoints (each\n"
    "                  HOST:PORT or unix:PATH) instead of a data directory, shared by every\n"
    "                  naming_server started on it; a change that etcd cannot take (no\n"
    "                  quorum, out of reach) fails with TRANSIENT, COMPLETED_NO when nothing\n"
    "                  was written and COMPLETED_MAYBE when its outcome is unknown; reads are\n"
    "                  never served from a stale copy\n"
    "  --etcd-prefix P the etcd keys under which the graph is kept (default /korvo/naming/)\n"
    "  --replica HOST:PORT\n"
    "                  (repeatable, with --store etcd://) a naming_server sharing the graph,\n"
    "                  this one included: every reference handed out carries one profile\n"
    "                  per replica, this one's first (the one on this server's port), then\n"
    "                  the others in the order given, so clients fail over between them\n"
    "  --ior-file FILE also write the root context's reference to FILE\n"
    "  -h, --help      print this text\n"
    "  --version       print the version\n"
    "Exit status: 0 stopped by SIGTERM or SIGINT, 1 failed, 2 wrong arguments.\n";

struct Options {
  bool help = false;
  bool version = false;
  bool portGiven = false;
  CORBA::UShort port = kDefaultPort;
  std::string dataDir;
  std::string iorFile;
  std::string store;
  std::string etcdPrefix;
  std::vector<korvo_naming::ReplicaAddress> replicas;
};

constexpr char kDefaultEtcdPrefix[] = "/korvo/naming/";

// Plain decimal 0..65535, nothing else.
bool parsePort(const char* text, CORBA::UShort& port) {
  if (!text || !*text || std::strlen(text) > 5) return false;
  unsigned long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (v > 65535) return false;
  port = static_cast<CORBA::UShort>(v);
  return true;
}

// The server's own options, after the runtime took its -ORB options. False
// with a message for anything else.
bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        error = std::string("missing value for ") + name;
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--port") {
      const char* v = value("--port");
      if (!v) return false;
      if (!parsePort(v, o.port)) {
        error = std::string("invalid port '") + v + "' (0 to 65535)";
        return false;
      }
      o.portGiven = true;
    } else if (a == "--data-dir") {
      const char* v = value("--data-dir");
      if (!v) return false;
      o.dataDir = v;
    } else if (a == "--store") {
      const char* v = value("--store");
      if (!v) return false;
      if (std::strncmp(v, "etcd://", 7) != 0) {
        error = std::string("invalid store '") + v + "' (etcd://HOST:PORT[,HOST:PORT...])";
        return false;
      }
      o.store = v;
    } else if (a == "--etcd-prefix") {
      const char* v = value("--etcd-prefix");
      if (!v) return false;
      if (!*v) {
        error = "the etcd prefix is empty";
        return false;
      }
      o.etcdPrefix = v;
    } else if (a == "--replica") {
      const char* v = value("--replica");
      if (!v) return false;
      korvo_naming::ReplicaAddress r;
      if (!korvo_naming::parseReplicaAddress(v, &r)) {
        error = std::string("invalid replica '") + v + "' (HOST:PORT, the port 1 to 65535)";
        return false;
      }
      o.replicas.push_back(r);
    } else if (a == "--ior-file") {
      const char* v = value("--ior-file");
      if (!v) return false;
      o.iorFile = v;
    } else {
      error = "unknown argument '" + a + "'";
      return false;
    }
  }
  if (o.store.empty() && (!o.etcdPrefix.empty() || !o.replicas.empty())) {
    error = std::string(o.replicas.empty() ? "--etcd-prefix" : "--replica") + " needs --store etcd://...";
    return false;
  }
  if (!o.store.empty() && !o.dataDir.empty()) {
    error = "--data-dir and --store exclude each other";
    return false;
  }
  if (o.etcdPrefix.empty()) o.etcdPrefix = kDefaultEtcdPrefix;
  if (o.dataDir.empty()) {
    const char* home = std::getenv("HOME");
    o.dataDir = (home && *home) ? std::string(home) + "/.korvoorb2/naming" : std::string("korvoorb2-naming");
  }
  return true;
}

// Writes text and a newline to path through a temporary file and a rename,
// so a reader never sees half a reference.
bool writeFileAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << text << '\n';
    out.flush();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The adapter, listening on port (0: one the system chooses); -BOA options
// are the server's. Null, with a line on standard error, when it cannot.
CORBA::BOA_ptr startAdapter(CORBA::ORB_ptr orb, char* argv0, CORBA::UShort port) {
  std::string portText = std::to_string(port);
  std::vector<char*> boaArgs = {argv0, const_cast<char*>("-BOAiiop_port"), portText.data(), nullptr};
  int boaArgc = port ? 3 : 1;
  boaArgs[static_cast<std::size_t>(boaArgc)] = nullptr;
  try {
    return orb->BOA_init(boaArgc, boaArgs.data(), "korvoORB2_BOA");
  } catch (const CORBA::INITIALIZE&) {
    // The adapter's own log line, if any, has the system's reason.
    std::cerr << "naming_server: cannot start: cannot listen on port " << port
              << " (is another program using it?)" << std::endl;
    return nullptr;
  }
}

// Offers the service's root as "NameService", prints its reference (and
// writes it to the file asked for), and serves until a signal stops it.
int serve(CORBA::ORB_ptr orb, CORBA::BOA_ptr boa, korvo_naming::NamingService& service, const Options& options,
          korvoORB::stopOnSignal& stop, const std::string& where) {
  service.activateAll();
  service.installLoader();
  CosNaming::NamingContext_var root = service.root();
  _korvo_set_NameService(root);

  CORBA::String_var ior = orb->object_to_string(root);
  std::cout << static_cast<const char*>(ior) << std::endl;
  if (!options.iorFile.empty() && !writeFileAtomically(options.iorFile, static_cast<const char*>(ior))) {
    std::cerr << "naming_server: cannot write " << options.iorFile << ": " << std::strerror(errno) << std::endl;
    return 1;
  }
  std::cerr << "naming_server: serving on port " << korvoORB::listeningPort() << ", " << where << std::endl;

  stop.start(boa);
  boa->impl_is_ready(0, 0);
  return 0;
}

// The index of this server among replicas: the one on its port and the
// host its references name (KORVOORB_USEHOSTNAME), so that replicas on
// several hosts may share one port; without that host, the only one on
// its port. 0 when none is found.
std::size_t ownReplica(const std::vector<korvo_naming::ReplicaAddress>& replicas, CORBA::UShort port) {
  const char* host = std::getenv("KORVOORB_USEHOSTNAME");
  std::size_t onPort = 0, found = 0;
  for (std::size_t i = 0; i < replicas.size(); ++i) {
    if (replicas[i].port != port) continue;
    if (host && *host && replicas[i].host == host) return i;
    if (onPort++ == 0) found = i;
  }
  return onPort == 1 ? found : 0;
}

// A replica of a graph kept in etcd.
int runShared(CORBA::ORB_ptr orb, char* argv0, const Options& options, korvoORB::stopOnSignal& stop) {
#ifdef KORVO_NAMING_ETCD
  std::vector<korvo_naming::EtcdEndpoint> endpoints;
  std::string error;
  if (!korvo_naming::parseEtcdStore(options.store, &endpoints, &error)) {
    std::cerr << "naming_server: " << error << " (try 'naming_server --help')" << std::endl;
    return 2;
  }
  CORBA::BOA_ptr boa = startAdapter(orb, argv0, options.port);
  if (!boa) return 1;
  std::unique_ptr<korvo_naming::EtcdDirectory> directory =
      korvo_naming::EtcdDirectory::open(endpoints, options.etcdPrefix, korvo_naming::freshContextKey(), &error);
  if (!directory) {
    std::cerr << "naming_server: cannot start: " << error << std::endl;
    return 1;
  }
  korvo_naming::NamingServiceOptions serviceOptions;
  serviceOptions.replicas = options.replicas;
  // This replica's own profile goes first: clients that got a reference
  // here call here first, and the forward of "NameService" stays here.
  const std::size_t own = ownReplica(serviceOptions.replicas, korvoORB::listeningPort());
  std::rotate(serviceOptions.replicas.begin(), serviceOptions.replicas.begin() + static_cast<std::ptrdiff_t>(own),
              serviceOptions.replicas.end());
  korvo_naming::NamingService service(*directory, serviceOptions);
  return serve(orb, boa, service, options, stop,
               "graph in " + options.store + " under " + options.etcdPrefix);
#else
  (void)orb;
  (void)argv0;
  (void)stop;
  std::cerr << "naming_server: cannot use " << options.store << ": built without etcd support" << std::endl;
  return 1;
#endif
}

int run(int argc, char** argv) {
  korvoORB::stopOnSignal stop;
  CORBA::ORB_ptr orb;
  try {
    orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  } catch (const CORBA::INITIALIZE& e) {
    if (korvoORB::initFailedOnArguments()) {
      std::cerr << "naming_server: " << e._info() << " (try 'naming_server --help')" << std::endl;
      return 2;
    }
    std::cerr << "naming_server: cannot start: " << e._info() << std::endl;
    return 1;
  }

  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::cerr << "naming_server: " << error << " (try 'naming_server --help')" << std::endl;
    return 2;
  }
  if (options.help) {
    std::cout << kUsage << std::flush;
    return 0;
  }
  if (options.version) {
    std::cout << "naming_server " << KORVOORB_VERSION << std::endl;
    return 0;
  }

  if (!options.store.empty()) return runShared(orb, argv[0], options, stop);

  std::unique_ptr<korvo_naming::NamingStore> store;
  CORBA::UShort port = options.port;
  try {
    store = korvo_naming::NamingStore::open(options.dataDir);
  } catch (const korvo_naming::NamingLogError& e) {
    std::cerr << "naming_server: cannot start: " << e.what() << std::endl;
    return 1;
  }
  if (store) {
    if (options.portGiven && options.port != 0 && options.port != store->port()) {
      std::cerr << "naming_server: the store in " << options.dataDir << " serves port " << store->port()
                << "; start without --port or with --port " << store->port() << std::endl;
      return 1;
    }
    port = store->port();
  }

  // The adapter listens on the store's port, or on one the system chooses
  // for a new store asked for port 0.
  CORBA::BOA_ptr boa = startAdapter(orb, argv[0], port);
  if (!boa) return 1;
  if (port == 0) port = korvoORB::listeningPort();

  try {
    if (!store) store = korvo_naming::NamingStore::create(options.dataDir, port, korvo_naming::freshContextKey());
  } catch (const korvo_naming::NamingLogError& e) {
    std::cerr << "naming_server: cannot start: " << e.what() << std::endl;
    return 1;
  }

  korvo_naming::NamingService service(store->graph());
  return serve(orb, boa, service, options, stop, "data in " + options.dataDir);
}

}  // namespace

// Whatever escapes the server's run ends it with one line, never an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const CORBA::Exception& e) {
    std::cerr << "naming_server: " << e << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "naming_server: " << e.what() << std::endl;
  }
  return 1;
}
