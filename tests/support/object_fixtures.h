// Real transport pieces for object tests, without any network traffic: TCP
// ropes that never open a connection, an outgoing factory that finds or makes
// them, an incoming factory whose ropes stand for listening endpoints, an
// object manager over that incoming factory (the adapter's part), and a small
// interface "IDL:Test:1.0" written to the generated pattern (interface,
// proxy, nil object, proxy factory).
//
// The process-wide outgoing factory is made on first use, registered in
// outgoingRopeFactories and kept until the process ends, like the ORB's own.
#ifndef KORVO_TESTS_SUPPORT_OBJECT_FIXTURES_H
#define KORVO_TESTS_SUPPORT_OBJECT_FIXTURES_H

#include <cstddef>
#include <vector>

#include "korvoORB/corba_object.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope.h"
#include "support/bare_manager.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_endpoint.h"

namespace korvotest {

// A rope to, or listening on, one TCP endpoint. Making a strand fails as a
// connect to nowhere would.
class objTcpRope : public Rope {
 public:
  objTcpRope(Anchor* a, const tcpSocketEndpoint* e, bool incoming);
  ~objTcpRope() override;

  // The holder count, read under the anchor lock.
  int refs();
  const tcpSocketEndpoint& endpoint() const { return pd_endpoint; }

  CORBA::Boolean isIncomingRope() override { return pd_incoming; }
  CORBA::Boolean isOutgoingRope() override { return !pd_incoming; }
  CORBA::Boolean remoteEndpoint(Endpoint*& e) override { return !pd_incoming && match(e); }
  CORBA::Boolean localEndpoint(Endpoint*& e) override { return pd_incoming && match(e); }

  // Ropes alive in the process, for tests that watch a rope being deleted.
  static bool alive(const Rope* r);

 protected:
  Strand* makeStrand() override;

 private:
  bool match(Endpoint*& e);

  Anchor* pd_anchorOf;
  tcpSocketEndpoint pd_endpoint;
  bool pd_incoming;
};

class objOutgoingFactory : public outgoingRopeFactory {
 public:
  ~objOutgoingFactory() override;
  CORBA::Boolean hasRemoteEndpoint(Endpoint* e) override;
  ropeFactoryType* factoryType() override;
  // Finds or makes the rope, with a reference for the caller.
  Rope* outgoingRopeTo(Endpoint* e) override;
  // Deletes the ropes no longer held (a Rope_iterator pass).
  void collect();
};

// The outgoing factory of the test process (see above).
objOutgoingFactory& processOutgoingFactory();
// The rope to host:port of that factory, with a reference for the caller.
Rope* outgoingRope(const char* host, CORBA::UShort port);

class objIncomingFactory : public incomingRopeFactory {
 public:
  ~objIncomingFactory() override;
  void listen(const char* host, CORBA::UShort port);

  CORBA::Boolean hasLocalEndpoint(Endpoint* e) override;
  ropeFactoryType* factoryType() override;
  void instantiateIncoming(Endpoint* e, CORBA::Boolean publish) override;
  void startIncoming() override {}
  void stopIncoming() override {}
  // Drops the factory's references on its ropes and deletes those unused.
  void removeIncoming() override;
  Rope* findIncoming(Endpoint* e) override;
  void addIncomingProfiles(const CORBA::Octet* key, std::size_t keysize, IOP::TaggedProfileList* profiles) override;

 private:
  std::vector<Rope*> pd_ropes;
};

// The adapter's part: one incoming factory, and a loop-back rope to its first
// endpoint through the process's outgoing factory, kept with a reference of
// the manager's own until the manager goes.
class objTestManager : public korvoObjectManager {
 public:
  objTestManager();
  ~objTestManager() override;
  ropeFactoryList* incomingFactories() override { return &pd_list; }
  Rope* loopBackRope() override;

  objIncomingFactory incoming;

 private:
  ropeFactoryList pd_list;
  Rope_var pd_loopBack;
};

int refCount(korvoObject* obj);
std::vector<CORBA::Octet> keyOf(korvoObject* obj);
IOP::TaggedProfile iiopProfile(const char* host, CORBA::UShort port, const std::vector<CORBA::Octet>& key);

// The interface "IDL:Test:1.0", with the classes generated code would have.
class Test : public virtual korvoObject, public virtual CORBA::Object {
 public:
  static constexpr const char* repoId = "IDL:Test:1.0";
  static Test* _nil();
  static Test* _narrow(CORBA::Object* obj);
  static CORBA::Boolean _0KV_is_a(const char* id);
  void* _widenFromTheMostDerivedIntf(const char* id, CORBA::Boolean is_cxx_type_id = 0) override;
  // The one operation; proxies and nil objects answer it themselves.
  virtual int ping() = 0;

 protected:
  Test();
};

class _proxy_Test : public Test {
 public:
  _proxy_Test(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
              CORBA::Boolean release);
  int ping() override { return 1; }
};

class _nil_Test : public Test {
 public:
  _nil_Test();
  int ping() override;
};

// A local implementation of Test owned by the given manager.
class Test_i : public Test {
 public:
  explicit Test_i(korvoObjectManager* m);
  int ping() override { return 2; }
};

class Test_proxyObjectFactory : public proxyObjectFactory {
 public:
  const char* irRepoId() const override { return Test::repoId; }
  CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                CORBA::Boolean release) override;
  CORBA::Boolean is_a(const char* id) const override { return Test::_0KV_is_a(id); }
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_OBJECT_FIXTURES_H
