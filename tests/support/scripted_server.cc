/*
 * Builds GIOP messages and TCP references for client tests and runs the server side of a
 * conversation. scriptedServer accepts connections on its own thread and gives each a
 * scriptedPeer; finish() joins that thread before it gathers the peers' results. The builders that
 * encode a profile rely on tcpClientRuntime having set up the TCP type.
 */
#include "support/scripted_server.h"

#include <chrono>
#include <cstdlib>

#include "giop/principal.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"
#include "transport/tcp_socket_outgoing.h"

namespace korvotest {

void tcpClientRuntime() {
  static const bool done = [] {
    setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    korvoObject::globalInit();
    tcpSocketFactoryType::init();
    korvo::setDefaultPrincipal();
    outgoingRopeFactories.insert(new tcpSocketMToutgoingFactory);
    return true;
  }();
  (void)done;
}

giopMessage requestTo(std::uint32_t id, const Bytes& key, const std::string& op) {
  giopMessage m(0);
  // ulong pads to 4 from the message start. After the 12-octet header the zero context count is at
  // 12, the id at 16 and the response flag at 20, so the key length lands at 24.
  m.ulong(0).ulong(id).octet(1).ulong(static_cast<std::uint32_t>(key.size())).octets(key);
  m.string(op);
  // The principal's length, 7, counts the six letters and the NUL.
  m.ulong(7).octets(Bytes{'n', 'o', 'b', 'o', 'd', 'y', 0});
  return m;
}

Bytes locateRequestTo(std::uint32_t id, const Bytes& key) {
  giopMessage m(3);
  m.ulong(id).ulong(static_cast<std::uint32_t>(key.size())).octets(key);
  return m.bytes();
}

giopMessage& appendIor(giopMessage& m, const std::string& typeId, CORBA::UShort port, const Bytes& key,
                       CORBA::Octet iiopMinor) {
  tcpSocketEndpoint e("127.0.0.1", port);
  IOP::TaggedProfile p;
  tcpSocketFactoryType::singleton()->encodeProfile(&e, key.data(), key.size(), p, iiopMinor);
  Bytes body(p.profile_data.length());
  for (CORBA::ULong i = 0; i < body.size(); ++i) body[i] = p.profile_data[i];
  m.string(typeId).ulong(1).ulong(p.tag).ulong(static_cast<std::uint32_t>(body.size())).octets(body);
  return m;
}

Bytes systemExceptionReplyTo(std::uint32_t id, const std::string& name, std::uint32_t minor,
                             std::uint32_t completed) {
  // Status 2 is SYSTEM_EXCEPTION; completed is 0 for yes, 1 for no and 2 for maybe.
  return replyTo(id, 2).string("IDL:omg.org/CORBA/" + name + ":1.0").ulong(minor).ulong(completed).bytes();
}

CORBA::Object_ptr tcpReference(CORBA::UShort port, const Bytes& key, const char* typeId, const char* target,
                               CORBA::Octet iiopMinor) {
  tcpSocketEndpoint e("127.0.0.1", port);
  auto* profiles = new IOP::TaggedProfileList;
  profiles->length(1);
  tcpSocketFactoryType::singleton()->encodeProfile(&e, key.data(), key.size(), (*profiles)[0], iiopMinor);
  korvoObject* core = korvo::createObjRef(typeId, target, profiles, 1);
  return static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr));
}

scriptedServer::~scriptedServer() { join(); }

void scriptedServer::play(std::vector<Script> scripts) {
  pd_scripts = std::move(scripts);
  // A script is queued on its peer before the peer starts. The next accept does not wait for that
  // peer to finish, so conversations can overlap. Numbers in the failure text count from 0, and a
  // missing connection ends the loop.
  pd_thread = std::thread([this] {
    for (const Script& s : pd_scripts) {
      const int fd = pd_listener.acceptOne(std::chrono::seconds(10));
      if (fd < 0) {
        pd_failure = "connection " + std::to_string(pd_peers.size()) + " never came";
        return;
      }
      auto peer = std::make_unique<scriptedPeer>(fd);
      s(*peer);
      peer->start();
      pd_peers.push_back(std::move(peer));
    }
  });
}

std::string scriptedServer::finish() {
  // The accept thread writes pd_peers and pd_failure, so it must end before they are read. A
  // failed peer is reported ahead of a missing connection.
  join();
  for (auto& p : pd_peers)
    if (!p->finish()) return p->failure();
  return pd_failure;
}

void scriptedServer::join() {
  if (pd_thread.joinable()) pd_thread.join();
}

}  // namespace korvotest
