// A scripted GIOP server on 127.0.0.1 for client stub tests: it accepts one
// connection per script, in order, and plays each script on its connection
// with a scriptedPeer. Also the runtime pieces such tests need (the object
// tables, the TCP profile type, the principal and one real outgoing TCP
// factory, made once per process) and builders for the octets clients send
// and servers answer.
#ifndef KORVO_TESTS_SUPPORT_SCRIPTED_SERVER_H
#define KORVO_TESTS_SUPPORT_SCRIPTED_SERVER_H

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "support/scripted_peer.h"
#include "support/tcp_plain.h"

namespace korvotest {

// Sets KORVOORB_USEHOSTNAME=127.0.0.1 and makes the runtime pieces above,
// once.
void tcpClientRuntime();

// A Request header (response expected, principal "nobody") for op on key,
// ready for the arguments.
giopMessage requestTo(std::uint32_t id, const Bytes& key, const std::string& op);
Bytes locateRequestTo(std::uint32_t id, const Bytes& key);
// Appends an object reference of typeId at 127.0.0.1:port with key, in an
// IIOP 1.iiopMinor profile.
giopMessage& appendIor(giopMessage& m, const std::string& typeId, CORBA::UShort port, const Bytes& key,
                       CORBA::Octet iiopMinor = 0);
// A SYSTEM_EXCEPTION reply for "IDL:omg.org/CORBA/<name>:1.0".
Bytes systemExceptionReplyTo(std::uint32_t id, const std::string& name, std::uint32_t minor, std::uint32_t completed);

// A reference of typeId (target: the type asked for, or null) at
// 127.0.0.1:port with key (an IIOP 1.iiopMinor profile), as its
// CORBA::Object face, owned by the caller.
CORBA::Object_ptr tcpReference(CORBA::UShort port, const Bytes& key, const char* typeId,
                               const char* target = nullptr, CORBA::Octet iiopMinor = 0);

class scriptedServer {
 public:
  using Script = std::function<void(scriptedPeer&)>;

  scriptedServer() = default;
  ~scriptedServer();
  scriptedServer(const scriptedServer&) = delete;
  scriptedServer& operator=(const scriptedServer&) = delete;

  CORBA::UShort port() const { return pd_listener.port(); }
  bool pending(int ms) const { return pd_listener.pending(ms); }

  // Starts accepting; each connection must come within 10 seconds.
  void play(std::vector<Script> scripts);
  // Empty when every connection came and every script passed.
  std::string finish();

 private:
  void join();

  plainListener pd_listener;
  std::vector<Script> pd_scripts;
  std::vector<std::unique_ptr<scriptedPeer>> pd_peers;
  std::thread pd_thread;
  std::string pd_failure;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_SCRIPTED_SERVER_H
