#include "transport/tcp_socket_incoming_rope.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <new>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"
#include "korvoORB/strand.h"
#include "korvoORB/tunables.h"
#include "korvothread/korvothread.h"
#include "transport/anchor.h"
#include "transport/endpoint.h"
#include "transport/libc_wrapper.h"
#include "transport/strand_iterator.h"
#include "transport/tcp_incoming_log.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_incoming.h"
#include "transport/tcp_socket_io.h"
#include "transport/tcp_socket_rendezvouser.h"
#include "transport/tcp_socket_worker.h"

namespace {

using korvo::tcpincoming::kSource;
using korvo::tcpincoming::log;

// Connections that have completed the handshake and wait for the accepting
// thread. The system caps the value at its own limit. A queue of a few
// entries drops the connection attempts of a burst of clients beyond it, and
// each dropped attempt waits a second or more for the system to retry it.
constexpr int kBacklog = SOMAXCONN;
// How long cancelThreads tries to reach its own port: on the loopback the
// connect completes or is refused at once, so this only bounds the odd case.
constexpr CORBA::ULong kWakeConnectSecs = 2;
// How often the shutdown looks again at connections still busy.
constexpr unsigned long kDrainPollNanos = 5000000;

void setReuseAddress(int fd) {
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
}

// A loopback host is served on the loopback only: nothing else could reach
// an endpoint published under that address anyway.
CORBA::ULong bindAddressFor(const char* host) {
  in_addr a;
  if (host && LibcWrapper::isDottedQuad(host) && ::inet_pton(AF_INET, host, &a) == 1 &&
      (ntohl(a.s_addr) >> 24) == 127)
    return ntohl(a.s_addr);
  return INADDR_ANY;
}

}  // namespace

int tcpSocketIncomingRope::PR_listen(CORBA::UShort port, int& err) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (port) setReuseAddress(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(pd_bindAddress);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, kBacklog) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  // Set after binding when the system chose the port, so the choice stays
  // the system's while the accepted connections still inherit the option: a
  // listening socket shut down to wake its thread can then be reopened on
  // the same port while they live.
  if (!port) setReuseAddress(fd);
  return fd;
}

tcpSocketIncomingRope::tcpSocketIncomingRope(tcpSocketMTincomingFactory* f, tcpSocketEndpoint* e,
                                             CORBA::Boolean publish)
    : Rope(f->anchor(), 0, 1),
      pd_rendezvous(-1),
      pd_publish(publish),
      pd_shutdown(NO_THREAD),
      pd_rendezvouser(nullptr),
      pd_factory(f),
      pd_bindAddress(bindAddressFor(e->host())),
      pd_relisten(false) {
  int err = 0;
  const int fd = PR_listen(e->port(), err);
  if (fd < 0)
    throw CORBA::COMM_FAILURE(static_cast<CORBA::ULong>(err), CORBA::COMPLETED_NO,
                              "cannot listen on port " + std::to_string(e->port()) + ": " + korvo::systemErrorText(err));
  struct closer {
    int fd;
    ~closer() {
      if (fd >= 0) ::close(fd);
    }
  } owned{fd};

  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw CORBA::COMM_FAILURE(static_cast<CORBA::ULong>(errno), CORBA::COMPLETED_NO);
  e->port(ntohs(a.sin_port));

  if (!e->host() || !*e->host()) {
    char name[64];
    if (::gethostname(name, sizeof(name)) != 0)
      throw korvoORB::fatalException(kSource, __LINE__, "Cannot get the name of this host");
    name[sizeof(name) - 1] = '\0';
    LibcWrapper::hostent_var h;
    int rc = 0;
    const CORBA::Octet* ip = nullptr;
    if (LibcWrapper::lookupHost(name, h, rc) == 0 && h.addrlength() == 4) ip = h.address(0);
    if (!ip) throw korvoORB::fatalException(kSource, __LINE__, "Cannot get the address of this host");
    char dotted[16];
    std::snprintf(dotted, sizeof(dotted), "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    e->host(dotted);
  }

  pd_endpoint.reset(new tcpSocketEndpoint(e));
  pd_rendezvous = owned.fd;
  owned.fd = -1;
  korvo_mutex_lock guard(f->anchor()->pd_lock);
  ++f->pd_ropes;
}

tcpSocketIncomingRope::~tcpSocketIncomingRope() {
  log(15, "tcpSocketIncomingRope::~tcpSocketIncomingRope: called.\n");
  if (pd_rendezvous >= 0) ::close(pd_rendezvous);
  korvo_mutex_lock guard(pd_factory->anchor()->pd_lock);
  --pd_factory->pd_ropes;
}

CORBA::Boolean tcpSocketIncomingRope::localEndpoint(Endpoint*& e) {
  if (e) return pd_endpoint->sameAs(tcpSocketEndpoint::asTcpEndpoint(e));
  e = new (std::nothrow) tcpSocketEndpoint(pd_endpoint.get());
  if (!e) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  return 1;
}

Strand* tcpSocketIncomingRope::makeStrand() {
  throw korvoORB::fatalException(kSource, __LINE__, "newStrand should not be called.");
}

tcpSocketIncomingRope::ShutdownState tcpSocketIncomingRope::shutdownState() {
  korvo_mutex_lock guard(pd_lock);
  return pd_shutdown;
}

CORBA::Boolean tcpSocketIncomingRope::startAccepting() {
  if (!pd_rendezvouser) PR_reopen();
  {
    korvo_mutex_lock guard(pd_lock);
    if (pd_shutdown != NO_THREAD) return pd_shutdown == ACCEPTING;
    if (pd_rendezvouser) return 0;  // a thread that could not be woken yet
    if (pd_rendezvous < 0) {
      log(1, "tcpSocketMTincomingFactory: no listening socket; this endpoint accepts no connection.\n");
      return 0;
    }
    pd_shutdown = ACCEPTING;
  }
  tcpSocketRendezvouser* t = nullptr;
  try {
    t = new tcpSocketRendezvouser(this);
    t->start_undetached();
  } catch (...) {
    // The object of a thread that never ran is not the thread library's.
    delete t;
    {
      korvo_mutex_lock guard(pd_lock);
      pd_shutdown = NO_THREAD;
    }
    log(1, "tcpSocketMTincomingFactory: cannot create the tcpSocketMT Rendezvouser thread; this endpoint accepts no connection.\n");
    return 0;
  }
  pd_rendezvouser = t;
  return 1;
}

void tcpSocketIncomingRope::PR_drain(Strand* own) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(korvoORB::shutdownGracePeriod);
  for (;;) {
    bool busy = false;
    {
      korvo_mutex_lock guard(pd_lock);
      Strand_iterator it(this, 1);
      while (Strand* s = it()) {
        if (s == own || s->_strandIsDying()) continue;
        // A free write lock means no upcall runs and no reply is being
        // written; with the rope lock kept no writer slips in before the
        // CloseConnection that shutdown sends.
        CORBA::Boolean mark = 0;
        if (Strand::Sync::WrTryLock(s, mark)) {
          Strand::Sync::WrUnlock(s);
          s->shutdown();
        } else {
          busy = true;
        }
      }
    }
    if (!busy || std::chrono::steady_clock::now() >= until) return;
    korvo_thread::sleep(0, kDrainPollNanos);
  }
}

void tcpSocketIncomingRope::cancelThreads() {
  tcpSocketRendezvouser* t = pd_rendezvouser;
  if (t) {
    korvo_mutex_lock guard(pd_lock);
    pd_shutdown = SHUTDOWN;
  }
  // Running upcalls finish and send their replies (for a bounded time);
  // each connection is closed with CloseConnection once it is idle. The
  // connection of an upcall that shuts the adapter down itself sends that
  // reply and then ends: it is marked dying, not cut.
  Strand* caller = korvo::servedStrand();
  if (caller && caller->rope() != this) caller = nullptr;
  PR_drain(caller);
  if (caller) caller->_setStrandIsDying();
  {
    Strand_iterator cut(this);
    while (Strand* s = cut()) {
      if (s == caller) continue;
      s->shutdown();
      // Lets the threads blocked in the connection's I/O notice the shutdown.
      korvo_thread::yield();
    }
  }
  {
    Strand_iterator collect(this);
    while (collect()) {
    }
  }
  if (!t) return;
  // Released before it is woken, so the thread leaves at once instead of
  // draining until a later change of state.
  {
    korvo_mutex_lock guard(pd_lock);
    pd_shutdown = NO_THREAD;
  }

  // The published host may be a name that does not resolve here or an
  // address this machine cannot reach; the socket listens on the loopback
  // (or on every address) whatever was published.
  bool woken = false;
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(pd_bindAddress == INADDR_ANY ? INADDR_LOOPBACK : pd_bindAddress);
  own.sin_port = htons(pd_endpoint->port());
  const int fd = korvo::tcpOpenSocket();
  if (fd < 0) {
    log(1, "tcpSocketIncomingRope::cancelThreads() cannot create a socket to connect to the rendezvous socket.\n");
  } else {
    woken = korvo::tcpConnect(fd, own, kWakeConnectSecs) == 0;
    ::close(fd);
  }
  if (!woken) {
    // An accept blocked on a listening socket that is shut down returns at
    // once; the socket is replaced once the thread has gone.
    if (::shutdown(pd_rendezvous, SHUT_RDWR) != 0) {
      log(1, "tcpSocketIncomingRope::cancelThreads() cannot wake the tcpSocketMT Rendezvouser thread; it is left running.\n");
      return;
    }
    korvo_mutex_lock guard(pd_lock);
    pd_relisten = true;
  }
  log(15, "tcpSocketMTincomingFactory::stopIncoming: Waiting for tcpSocketMT Rendezvouser to exit...\n");
  t->join(nullptr);
  log(15, "tcpSocketMTincomingFactory::stopIncoming: tcpSocketMT Rendezvouser has exited\n");
  pd_rendezvouser = nullptr;
}

void tcpSocketIncomingRope::PR_reopen() {
  {
    korvo_mutex_lock guard(pd_lock);
    if (!pd_relisten) return;
    pd_relisten = false;
  }
  if (pd_rendezvous >= 0) ::close(pd_rendezvous);
  int err = 0;
  pd_rendezvous = PR_listen(pd_endpoint->port(), err);
  if (pd_rendezvous < 0 && korvoORB::traceLevel >= 1) {
    korvoORB::log << "tcpSocketMTincomingFactory: cannot listen again on port " << pd_endpoint->port()
                  << " (error " << err << "); this endpoint accepts no connection.\n";
    korvoORB::log.flush();
  }
}

CORBA::Boolean tcpSocketIncomingRope::close() {
  {
    korvo_mutex_lock guard(pd_lock);
    if (pd_shutdown != NO_THREAD || pd_rendezvouser || pd_rendezvous < 0) return 0;
    ::close(pd_rendezvous);
    pd_rendezvous = -1;
  }
  decrRefCount(1);
  return 1;
}
