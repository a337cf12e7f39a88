#include "korvoORB/tcp_socket_incoming.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "korvoORB/anchor.h"
#include "korvoORB/endpoint.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/gatekeeper.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/giop_server_thread_wrapper.h"
#include "korvoORB/log.h"
#include "korvoORB/tcp_socket_endpoint.h"
#include "korvoORB/tcp_socket_factory_type.h"
#include "korvoORB/tcp_socket_strand.h"
#include "transport/libc_wrapper.h"
#include "transport/tcp_socket_io.h"

namespace {

const char* const kSource = "tcpSocketMTfactory";

// Connections that have completed the handshake and wait for the accepting
// thread. The system caps the value at its own limit. A queue of a few
// entries drops the connection attempts of a burst of clients beyond it, and
// each dropped attempt waits a second or more for the system to retry it.
constexpr int kBacklog = SOMAXCONN;
// How long cancelThreads tries to reach its own port: on the loopback the
// connect completes or is refused at once, so this only bounds the odd case.
constexpr CORBA::ULong kWakeConnectSecs = 2;

void log(CORBA::ULong level, const char* text) {
  if (korvoORB::traceLevel >= level) {
    korvoORB::log << text;
    korvoORB::log.flush();
  }
}

void logBug(const korvoORB::fatalException& ex) {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "#### You have caught an korvoORB2 bug, details are as follows:\n"
                  << ex.file() << " " << ex.line() << ":" << ex.errmsg() << "\n";
    korvoORB::log.flush();
  }
}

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

// Incoming rope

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
  if (fd < 0) throw CORBA::COMM_FAILURE(static_cast<CORBA::ULong>(err), CORBA::COMPLETED_NO);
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

void tcpSocketIncomingRope::cancelThreads() {
  tcpSocketRendezvouser* t = pd_rendezvouser;
  if (t) {
    korvo_mutex_lock guard(pd_lock);
    pd_shutdown = SHUTDOWN;
  }
  CutStrands(0);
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

// Accepting thread

tcpSocketRendezvouser::tcpSocketRendezvouser(tcpSocketIncomingRope* r) : korvo_thread(r), pd_rope(r) {}

void tcpSocketRendezvouser::PR_serve(Strand* s) {
  bool handed = false;
  bool bug = false;
  korvoORB::fatalException fatal("", 0, "");
  try {
    tcpSocketWorker::spawn(s);
    handed = true;
  } catch (const korvoORB::fatalException& ex) {
    bug = true;
    fatal = ex;
  } catch (...) {
  }
  if (!handed) log(5, "tcpSocketMT Rendezvouser thread cannot spawn a new server thread.\n");
  {
    korvo_mutex_lock guard(pd_rope->pd_lock);
    // Shut down while this thread's reference still keeps the strand alive;
    // then that reference goes, once, whoever else held the strand.
    if (!handed) s->shutdown();
    s->decrRefCount(1);
    if (s->is_idle(1) && s->_strandIsDying()) {
      Strand_iterator collect(pd_rope, 1);
      while (collect()) {
      }
    }
  }
  if (bug) throw fatal;
}

void tcpSocketRendezvouser::PR_drain(bool& die) {
  const int fd = pd_rope->pd_rendezvous;
  for (;;) {
    {
      korvo_mutex_lock guard(pd_rope->pd_lock);
      if (pd_rope->pd_shutdown == tcpSocketIncomingRope::NO_THREAD) return;
    }
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 1000);
    if (n > 0) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        ::close(c);
        continue;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      die = true;
      // A socket that is shut down stays readable: wait without spinning.
      ::poll(nullptr, 0, 50);
      continue;
    }
    if (n == 0 || errno != EINTR)
      log(15, "tcpSocketMT Rendezvouser thread: waiting on shutdown state to change to NO_THREAD.\n");
  }
}

void* tcpSocketRendezvouser::run_joinable(void*) {
  log(5, "tcpSocketMT Rendezvouser thread: starts.\n");
  const int listening = pd_rope->pd_rendezvous;
  bool die = false;
  while (!die) {
    {
      korvo_mutex_lock guard(pd_rope->pd_lock);
      if (pd_rope->pd_shutdown != tcpSocketIncomingRope::ACCEPTING) break;
    }
    try {
      log(15, "tcpSocketMT Rendezvouser thread: block on accept().\n");
      const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        // Never the end of the thread: descriptors run short for a while,
        // or the socket was shut down to wake it.
        log(5, "tcpSocketMT Rendezvouser thread: accept fails. Too many file descriptors opened?\n");
        bool accepting;
        {
          korvo_mutex_lock guard(pd_rope->pd_lock);
          accepting = pd_rope->pd_shutdown == tcpSocketIncomingRope::ACCEPTING;
        }
        if (accepting) korvo_thread::sleep(1);
        continue;
      }
      log(15, "tcpSocketMT Rendezvouser thread: unblock from accept().\n");
      Strand* s = nullptr;
      {
        korvo_mutex_lock guard(pd_rope->pd_lock);
        if (pd_rope->pd_shutdown != tcpSocketIncomingRope::ACCEPTING) {
          ::close(fd);
          continue;
        }
        // The strand owns fd from here on, also when its construction fails.
        s = new (std::nothrow) tcpSocketStrand(pd_rope, fd, 1);
        if (!s) {
          ::close(fd);
          throw std::bad_alloc();
        }
        s->incrRefCount(1);
      }
      log(5, "tcpSocketMT Rendezvouser thread: accept new strand.\n");
      PR_serve(s);
    } catch (const std::bad_alloc&) {
      // A passing shortage: the connection is lost, the endpoint is not.
      log(1, "tcpSocketMT Rendezvouser thread: no memory for a new connection.\n");
      korvo_thread::sleep(1);
    } catch (const korvoORB::fatalException& ex) {
      logBug(ex);
      log(1, "tcpSocketMT Rendezvouser thread will not accept new connection.\n");
      die = true;
    } catch (...) {
      log(1, "######## Unexpected exception caught by tcpSocketMT Rendezvouser\n");
      log(1, "tcpSocketMT Rendezvouser thread will not accept new connection.\n");
      die = true;
    }
  }
  if (die) {
    ::shutdown(listening, SHUT_RDWR);
    korvo_mutex_lock guard(pd_rope->pd_lock);
    pd_rope->pd_relisten = true;
  }
  PR_drain(die);
  log(5, "tcpSocketMT Rendezvouser thread: exits.\n");
  return nullptr;
}

// Worker thread

tcpSocketWorker::tcpSocketWorker(Strand* s) : korvo_thread(s), pd_sync(s, 0, 0) {}

tcpSocketWorker::~tcpSocketWorker() = default;

void tcpSocketWorker::spawn(Strand* s) {
  tcpSocketWorker* w = new tcpSocketWorker(s);
  try {
    w->start();
  } catch (...) {
    // A thread that never started is not deleted by the thread library.
    delete w;
    throw;
  }
}

void tcpSocketWorker::run_detached(void* arg) {
  try {
    std::shared_ptr<korvoORB::giopServerThreadWrapper> wrapper = korvoORB::giopServerThreadWrapper::acquire();
    wrapper->run(&tcpSocketWorker::body, arg);
  } catch (...) {
    // Nothing may leave a thread's body; a wrapper that failed has already
    // ended this connection's service.
    log(1, "#### A system exception has occured and was caught by tcpSocketMT Worker thread.\n");
    static_cast<Strand*>(arg)->shutdown();
  }
}

void tcpSocketWorker::body(void* arg) {
  Strand* s = static_cast<Strand*>(arg);
  log(5, "tcpSocketMT Worker thread: starts.\n");
  try {
    CORBA::ULong peer = 0;
    auto* tcp = dynamic_cast<tcpSocketStrand*>(s);
    // A peer whose address is unknown is not admitted either.
    if (!tcp || !tcp->peerAddress(peer) || !korvoORB::gateKeeper::checkConnect(peer)) {
      log(5, "tcpSocketMT Worker thread: connection refused by the gatekeeper.\n");
      // Marked dying first so the refused peer gets no message at all.
      s->_setStrandIsDying();
      s->shutdown();
    } else {
      for (;;) GIOP_S::dispatcher(s);
    }
  } catch (const CORBA::COMM_FAILURE&) {
    log(5, "#### Communication failure. Connection closed.\n");
  } catch (const korvoORB::fatalException& ex) {
    logBug(ex);
  } catch (...) {
    log(1, "#### A system exception has occured and was caught by tcpSocketMT Worker thread.\n");
  }
  log(5, "tcpSocketMT Worker thread: exits.\n");
}

// Factory

tcpSocketMTincomingFactory::tcpSocketMTincomingFactory() : pd_state(IDLE), pd_ropes(0) { tcpSocketFactoryType::init(); }

tcpSocketMTincomingFactory::~tcpSocketMTincomingFactory() {
  try {
    removeIncoming();
  } catch (...) {
  }
  // Ropes go once the last worker has left its connection; a connection
  // whose worker does not end within the bound leaves its rope detached
  // rather than the destructor waiting for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      Rope_iterator it(this);
      while (it()) {
      }
      if (pd_ropes == 0) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

CORBA::Boolean tcpSocketMTincomingFactory::hasLocalEndpoint(Endpoint* e) {
  if (!tcpSocketEndpoint::asTcpEndpoint(e)) return 0;
  Rope_iterator it(this);
  while (Rope* r = it())
    if (r->localEndpoint(e)) return 1;
  return 0;
}

ropeFactoryType* tcpSocketMTincomingFactory::factoryType() { return tcpSocketFactoryType::singleton(); }

tcpSocketMTincomingFactory::State tcpSocketMTincomingFactory::state() {
  korvo_mutex_lock guard(anchor()->pd_lock);
  return pd_state;
}

void tcpSocketMTincomingFactory::instantiateIncoming(Endpoint* e, CORBA::Boolean publish) {
  tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(e);
  if (!tcp) throw korvoORB::fatalException(kSource, __LINE__, "wrong endpoint argument type");
  Rope_iterator guard(this);
  if (pd_state == ZOMBIE) throw korvoORB::fatalException(kSource, __LINE__, "cannot instantiate incoming in ZOMBIE state");
  auto* r = new tcpSocketIncomingRope(this, tcp, publish);
  r->incrRefCount(1);
  if (pd_state == ACTIVE) r->startAccepting();
}

void tcpSocketMTincomingFactory::startIncoming() {
  Rope_iterator it(this);
  if (pd_state != IDLE) return;
  pd_state = ACTIVE;
  while (Rope* r = it()) static_cast<tcpSocketIncomingRope*>(r)->startAccepting();
}

void tcpSocketMTincomingFactory::stopIncoming() {
  Rope_iterator it(this);
  if (pd_state != ACTIVE) return;
  while (Rope* r = it()) static_cast<tcpSocketIncomingRope*>(r)->cancelThreads();
  pd_state = IDLE;
}

void tcpSocketMTincomingFactory::removeIncoming() {
  Rope_iterator it(this);
  if (pd_state == ZOMBIE) return;
  while (Rope* r = it()) {
    auto* in = static_cast<tcpSocketIncomingRope*>(r);
    in->cancelThreads();
    in->close();
  }
  pd_state = ZOMBIE;
}

Rope* tcpSocketMTincomingFactory::findIncoming(Endpoint* e) {
  if (!tcpSocketEndpoint::asTcpEndpoint(e)) return nullptr;
  Rope_iterator it(this);
  while (Rope* r = it()) {
    if (r->localEndpoint(e)) {
      r->incrRefCount(1);
      return r;
    }
  }
  return nullptr;
}

void tcpSocketMTincomingFactory::addIncomingProfiles(const CORBA::Octet* key, std::size_t keysize,
                                                     IOP::TaggedProfileList* profiles) {
  Rope_iterator it(this);
  while (Rope* r = it()) {
    auto* in = static_cast<tcpSocketIncomingRope*>(r);
    if (!in->publish()) break;
    const CORBA::ULong n = profiles->length();
    profiles->length(n + 1);
    factoryType()->encodeProfile(in->endpoint(), key, keysize, (*profiles)[n]);
  }
}
