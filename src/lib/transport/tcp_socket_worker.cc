#include "transport/tcp_socket_worker.h"

#include <memory>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/gatekeeper.h"
#include "korvoORB/giop_server_thread_wrapper.h"
#include "transport/tcp_incoming_log.h"
#include "transport/tcp_socket_strand.h"

namespace {

thread_local Strand* tlServed = nullptr;

using korvo::tcpincoming::log;
using korvo::tcpincoming::logBug;

}  // namespace

Strand* korvo::servedStrand() { return tlServed; }

tcpSocketWorker::tcpSocketWorker(Strand* s, korvo::connectionServer serve)
    : korvo_thread(s), pd_strand(s), pd_serve(serve), pd_sync(s, 0, 0) {}

tcpSocketWorker::~tcpSocketWorker() = default;

void tcpSocketWorker::spawn(Strand* s, korvo::connectionServer serve) {
  tcpSocketWorker* w = new tcpSocketWorker(s, serve);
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
    wrapper->run(&tcpSocketWorker::body, this);
  } catch (...) {
    // Nothing may leave a thread's body; a wrapper that failed has already
    // ended this connection's service.
    log(1, "#### A system exception has occured and was caught by tcpSocketMT Worker thread.\n");
    static_cast<Strand*>(arg)->shutdown();
  }
}

void tcpSocketWorker::body(void* arg) {
  const tcpSocketWorker* w = static_cast<const tcpSocketWorker*>(arg);
  Strand* s = w->pd_strand;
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
      tlServed = s;
      for (;;) w->pd_serve(s);
    }
  } catch (const CORBA::COMM_FAILURE&) {
    log(5, "#### Communication failure. Connection closed.\n");
  } catch (const korvoORB::fatalException& ex) {
    logBug(ex);
  } catch (...) {
    log(1, "#### A system exception has occured and was caught by tcpSocketMT Worker thread.\n");
  }
  tlServed = nullptr;
  log(5, "tcpSocketMT Worker thread: exits.\n");
}
