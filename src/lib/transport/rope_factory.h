// Rope factories and rope factory types: a transport's two entry points.
//
// A ropeFactory owns the ropes of one transport through its Anchor (the
// anchor lock guards them, see anchor.h): an outgoingRopeFactory makes ropes
// to remote endpoints, an incomingRopeFactory listens on local endpoints. A
// ropeFactoryType is a transport's profile codec: it recognises the profiles
// of its transport and converts them to and from endpoints and keys.
//
// Process-wide lists, filled while the ORB and the adapter initialise and
// only read afterwards:
// - outgoingRopeFactories: the outgoing factories (CORBA::ORB_init inserts
//   the TCP one);
// - the adapter's incoming factories, reached through its object manager
//   (korvoObjectManager::incomingFactories);
// - ropeFactoryTypeList: the registered types, each exactly once.
// The lists own nothing: factories and types live as long as the program, or
// are taken off their list by whoever made them before they go.
#ifndef KORVO_TRANSPORT_ROPE_FACTORY_H
#define KORVO_TRANSPORT_ROPE_FACTORY_H

#include <cstddef>
#include <string>

#include "korvoORB/basetypes.h"
#include "korvoORB/iop.h"
#include "korvoORB/rope.h"
#include "transport/anchor.h"

class Endpoint;
class ropeFactoryType;

class ropeFactory {
 public:
  ropeFactory();
  ropeFactory(const ropeFactory&) = delete;
  ropeFactory& operator=(const ropeFactory&) = delete;

  // Whether one of the factory's ropes listens on e (incoming factories).
  virtual CORBA::Boolean hasLocalEndpoint(Endpoint* e) = 0;
  // Whether one of the factory's ropes leads to e (outgoing factories).
  virtual CORBA::Boolean hasRemoteEndpoint(Endpoint* e) = 0;
  virtual ropeFactoryType* factoryType() = 0;
  // Ropes still on the anchor are detached, not deleted: the concrete
  // factory disposes of them first.
  virtual ~ropeFactory();

  Anchor* anchor() { return &pd_anchor; }

 private:
  friend class ropeFactoryList;
  friend class ropeFactory_iterator;

  Anchor pd_anchor;
  ropeFactory* pd_next;
};

class incomingRopeFactory : public ropeFactory {
 public:
  CORBA::Boolean hasRemoteEndpoint(Endpoint*) override { return 0; }

  // Opens a listening endpoint; e may be updated with the actual address.
  virtual void instantiateIncoming(Endpoint* e, CORBA::Boolean publish) = 0;
  virtual void startIncoming() = 0;
  // Stops accepting and drops the connections.
  virtual void stopIncoming() = 0;
  // Stops for good and closes the listening endpoints.
  virtual void removeIncoming() = 0;
  // The rope listening on e, with a reference taken for the caller, or null.
  virtual Rope* findIncoming(Endpoint* e) = 0;
  // Appends one profile per published endpoint for the given key.
  virtual void addIncomingProfiles(const CORBA::Octet* key, std::size_t keysize,
                                   IOP::TaggedProfileList* profiles) = 0;
};

class outgoingRopeFactory : public ropeFactory {
 public:
  CORBA::Boolean hasLocalEndpoint(Endpoint*) override { return 0; }

  // The rope to e, found or made, with a reference taken for the caller; null
  // when e is not of this factory's transport.
  virtual Rope* outgoingRopeTo(Endpoint* e) = 0;
};

class ropeFactoryType {
 public:
  // Puts the new type at the front of ropeFactoryTypeList.
  ropeFactoryType();
  ropeFactoryType(const ropeFactoryType&) = delete;
  ropeFactoryType& operator=(const ropeFactoryType&) = delete;

  virtual CORBA::Boolean handlesProfileTag(IOP::ProfileId tag) = 0;
  virtual CORBA::Boolean is_protocol(const char* name) = 0;
  // False when the profile is not of this type. Otherwise parses it and
  // returns true with a new endpoint and a new key array (at least one
  // octet) that the caller owns, and the key's size. Malformed data:
  // CORBA::MARSHAL(0, COMPLETED_NO), nothing allocated.
  virtual CORBA::Boolean decodeProfile(const IOP::TaggedProfile& profile, Endpoint*& addr, CORBA::Octet*& key,
                                       std::size_t& keysize) = 0;
  // Where the tagged components of a profile of this type begin in its
  // data: the offset of the component count, for korvo::findTaggedComponent.
  // False when the profile carries none (another tag, a protocol version
  // without components, a body that does not decode). This one says false.
  virtual CORBA::Boolean componentsAt(const IOP::TaggedProfile& profile, std::size_t& at);
  // Fills profile (tag and data) for the endpoint and key, of the
  // transport's protocol version 1.iiopMinor (1.0 when not given).
  virtual void encodeProfile(const Endpoint* addr, const CORBA::Octet* key, std::size_t keysize,
                             IOP::TaggedProfile& profile, CORBA::Octet iiopMinor) = 0;
  void encodeProfile(const Endpoint* addr, const CORBA::Octet* key, std::size_t keysize, IOP::TaggedProfile& profile) {
    encodeProfile(addr, key, keysize, profile, 0);
  }
  // Takes the type off ropeFactoryTypeList.
  virtual ~ropeFactoryType();

  ropeFactoryType* next() const { return pd_next; }

 private:
  ropeFactoryType* pd_next;
};

// The registered types, newest first; null while there is none.
extern ropeFactoryType* ropeFactoryTypeList;

class ropeFactoryList {
 public:
  constexpr ropeFactoryList() noexcept : pd_head(nullptr) {}
  ropeFactoryList(const ropeFactoryList&) = delete;
  ropeFactoryList& operator=(const ropeFactoryList&) = delete;

  virtual ~ropeFactoryList();
  // Puts f at the front. A factory belongs to one list at a time.
  virtual void insert(ropeFactory* f);
  // The points at which a list shared between threads would be guarded; this
  // list is filled during initialisation only, so they do nothing.
  virtual void lock() {}
  virtual void unlock() {}

  // Takes f off the list (nothing happens when it is not there), for a
  // factory that goes away before the process ends.
  void remove(ropeFactory* f);

 private:
  friend class ropeFactory_iterator;

  ropeFactory* pd_head;
};

// Walks a list from its head between the list's lock() and unlock().
class ropeFactory_iterator {
 public:
  explicit ropeFactory_iterator(ropeFactoryList* l);
  explicit ropeFactory_iterator(ropeFactoryList& l) : ropeFactory_iterator(&l) {}
  ~ropeFactory_iterator();
  ropeFactory_iterator(const ropeFactory_iterator&) = delete;
  ropeFactory_iterator& operator=(const ropeFactory_iterator&) = delete;

  // The next factory, null at the end.
  ropeFactory* operator()();

 private:
  ropeFactoryList* pd_list;
  ropeFactory* pd_next;
};

// The process's outgoing factories.
extern ropeFactoryList outgoingRopeFactories;

#endif  // KORVO_TRANSPORT_ROPE_FACTORY_H
