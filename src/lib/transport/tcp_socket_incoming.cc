/*
 * Takes a server's listening endpoints through three states: they can be added while IDLE or
 * ACTIVE, accept connections only while ACTIVE, and are given up for good in ZOMBIE. State changes
 * and rope walks share one Rope_iterator, whose lock keeps them consistent. A stopped factory can
 * be started again; a removed one cannot. Ropes may outlive removal while connections use them, so
 * the destructor polls pd_ropes, which the ropes themselves maintain.
 */
#include "transport/tcp_socket_incoming.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "korvoORB/fatal_exception.h"
#include "korvoORB/tunables.h"
#include "transport/anchor.h"
#include "transport/endpoint.h"
#include "transport/rope_iterator.h"
#include "transport/tcp_incoming_log.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"
#include "transport/tcp_socket_incoming_rope.h"

namespace {

using korvo::tcpincoming::kSource;

}  // namespace

tcpSocketMTincomingFactory::tcpSocketMTincomingFactory(korvo::connectionServer serve, korvo::farewell bye)
    : pd_serve(serve), pd_farewell(bye), pd_state(IDLE), pd_ropes(0) {
  tcpSocketFactoryType::init();
}

tcpSocketMTincomingFactory::~tcpSocketMTincomingFactory() {
  // An exception leaving a destructor would end the process, so a failed removal is swallowed and
  // the wait below still runs.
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
      // The empty walk does the work: advancing the iterator deletes unreferenced ropes, which
      // lowers pd_ropes. The lock is released before the sleep so finishing threads can take it.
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
  // Needed for its lock: no start or removal can slip in between the state check and the new
  // rope's own start.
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
  // The ropes are stopped without the anchor lock: stopping waits for the
  // running calls, which may make references to this server's objects (and
  // so walk these ropes) before they reply.
  std::vector<std::unique_ptr<Rope_var>> ropes;
  {
    Rope_iterator it(this);
    if (pd_state != ACTIVE) return;
    while (Rope* r = it()) {
      // Keeps the rope alive once the lock is released, even if removeIncoming drops the factory's
      // reference meanwhile.
      r->incrRefCount(1);
      ropes.push_back(std::make_unique<Rope_var>(r));
    }
    pd_state = IDLE;
  }
  for (const auto& r : ropes) static_cast<tcpSocketIncomingRope*>(static_cast<Rope*>(*r))->cancelThreads();
}

void tcpSocketMTincomingFactory::removeIncoming() {
  Rope_iterator it(this);
  if (pd_state == ZOMBIE) return;
  while (Rope* r = it()) {
    auto* in = static_cast<tcpSocketIncomingRope*>(r);
    // Must come first: close does nothing, and keeps the factory's reference, while an accepting
    // thread is registered.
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
      // Counted under the lock, so the rope cannot vanish before the caller, who must release this
      // reference, receives it.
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
    // Appends to what the list already holds: with two profiles n is 2, the length becomes 3 and
    // slot 2 is filled.
    const CORBA::ULong n = profiles->length();
    profiles->length(n + 1);
    factoryType()->encodeProfile(in->endpoint(), key, keysize, (*profiles)[n], korvoORB::giopMaxMinor);
  }
}
