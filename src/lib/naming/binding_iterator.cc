// CosNaming::BindingIterator: the interface class, the client proxy, the
// nil object, the skeleton's dispatch, the proxy factory and its one
// instance.
#include <cstring>

#include "korvoORB/cos_naming.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/invocation.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope_and_key.h"

namespace CosNaming {

namespace {

// Registered when the library is loaded.
BindingIterator_proxyObjectFactory BindingIterator_proxyObjectFactory_instance;

const char kComponent[] = "bindingIterator";

// call takes the length of these arrays with the terminator, so next_one goes out as 9 octets, and
// dispatch compares incoming names with the same constants.
const char kNextOne[] = "next_one";
const char kNextN[] = "next_n";
const char kDestroy[] = "destroy";

// One operation through the invocation loop; none declares user exceptions.
template <std::size_t N, class Write, class Read>
void call(korvoObject* self, const char (&op)[N], CORBA::ULong argsSize, Write&& write, Read&& read) {
  // After a forward the loop can run this body again, so write and read must be repeatable and
  // must not use up what they capture.
  korvo::invoke(self, 1, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    const CORBA::ULong header = GIOP_C::RequestHeaderSize(rk.keysize(), N);
    // Arguments start on a 4-octet boundary: a header ending at 45 with argsSize 4 gives 48 + 4 =
    // 52. Without arguments the header is the whole message and no padding is counted.
    const CORBA::ULong msgsize = argsSize ? korvo::aligned_size_step(header, korvo::ALIGN_4, argsSize) : header;
    giop.InitialiseRequest(rk.key(), rk.keysize(), op, N, msgsize, 0);
    write(giop);
    switch (giop.ReceiveReply()) {
      case GIOP::NO_EXCEPTION:
        read(giop);
        giop.RequestCompleted();
        return korvo::attemptResult::done;
      // With no exception declared there is no type to decode into, so the body stays unread and
      // the caller gets UNKNOWN. The server may have done the work already, hence COMPLETED_MAYBE.
      case GIOP::USER_EXCEPTION:
        giop.RequestCompleted(1);
        throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
      case GIOP::LOCATION_FORWARD:
        korvo::followForward(self, giop);
        return korvo::attemptResult::forwarded;
      default:
        korvo::unexpectedSystemExceptionStatus(giop, kComponent, __LINE__);
    }
  });
}

}  // namespace

// ---------------------------------------------------------------- interface

BindingIterator::BindingIterator() {
  // Records the pointer that _narrow later reaches through PR_getobj. A proxy has passed its
  // repository id to the korvoObject constructor, so the id is set here for other objects only.
  PR_setobj(this);
  if (!is_proxy()) PR_IRRepositoryId(CosNaming_BindingIterator_IntfRepoID);
}

BindingIterator::~BindingIterator() = default;

CORBA::Boolean BindingIterator::next_one(Binding_out b) {
  Binding* p = nullptr;
  // The result travels through a plain pointer and b is assigned after the call has returned, so
  // an exception leaves before the assignment.
  const CORBA::Boolean more = _0KV__next_one(p);
  b = p;
  return more;
}

CORBA::Boolean BindingIterator::next_n(CORBA::ULong how_many, BindingList_out bl) {
  BindingList* p = nullptr;
  const CORBA::Boolean more = _0KV__next_n(how_many, p);
  bl = p;
  return more;
}

// A nil argument yields the shared nil object and no reference is counted for it; otherwise the
// same pointer comes back with one more reference, which the caller must release.
BindingIterator_ptr BindingIterator::_duplicate(BindingIterator_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  CORBA::Object::_duplicate(obj);
  return obj;
}

BindingIterator_ptr BindingIterator::_narrow(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  // The void* is cast straight back, which is valid only because _widenFromTheMostDerivedIntf
  // returns a BindingIterator* for this id. A failed narrowing gives the nil object, not a null
  // pointer.
  void* p = obj->PR_getobj()->_realNarrow(CosNaming_BindingIterator_IntfRepoID);
  return p ? static_cast<BindingIterator_ptr>(p) : _nil();
}

BindingIterator_ptr BindingIterator::_nil() { return BindingIterator_proxyObjectFactory::_nil(); }

CORBA::Boolean BindingIterator::_0KV_is_a(const char* id) {
  return id && std::strcmp(id, CosNaming_BindingIterator_IntfRepoID) == 0;
}

// Returns the offset where the reference would end, not its length, because padding depends on the
// start. sizeof counts the id's terminator, as marshalObjRef does, so size and output agree.
std::size_t BindingIterator::NP_alignedSize(BindingIterator_ptr obj, std::size_t initialoffset) {
  return CORBA::AlignedObjRef(obj, CosNaming_BindingIterator_IntfRepoID,
                              sizeof(CosNaming_BindingIterator_IntfRepoID), initialoffset);
}

void BindingIterator::marshalObjRef(BindingIterator_ptr obj, NetBufferedStream& s) {
  CORBA::MarshalObjRef(obj, CosNaming_BindingIterator_IntfRepoID, sizeof(CosNaming_BindingIterator_IntfRepoID), s);
}

void BindingIterator::marshalObjRef(BindingIterator_ptr obj, MemBufferedStream& s) {
  CORBA::MarshalObjRef(obj, CosNaming_BindingIterator_IntfRepoID, sizeof(CosNaming_BindingIterator_IntfRepoID), s);
}

namespace {

// Reads a general reference and narrows it. obj is released before result is returned, so this
// relies on _narrow giving a reference of its own; if narrowing fails the caller receives nil.
template <class S>
BindingIterator_ptr unmarshalIterator(S& s) {
  CORBA::Object_ptr obj = CORBA::UnMarshalObjRef(CosNaming_BindingIterator_IntfRepoID, s);
  BindingIterator_ptr result = BindingIterator::_narrow(obj);
  CORBA::release(obj);
  return result;
}

}  // namespace

BindingIterator_ptr BindingIterator::unmarshalObjRef(NetBufferedStream& s) { return unmarshalIterator(s); }

BindingIterator_ptr BindingIterator::unmarshalObjRef(MemBufferedStream& s) { return unmarshalIterator(s); }

// The casts matter because the result loses its type: each one adjusts the address to the
// subobject asked for. A null repoId asks for the CORBA::Object part, and a C++ type id gets no
// answer.
void* BindingIterator::_widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id) {
  if (is_cxx_type_id) return nullptr;
  if (!repoId) return static_cast<CORBA::Object*>(this);
  if (std::strcmp(repoId, CosNaming_BindingIterator_IntfRepoID) == 0) return static_cast<BindingIterator*>(this);
  return nullptr;
}

// ---------------------------------------------------------------- proxy

_proxy_BindingIterator::_proxy_BindingIterator(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                               IOP::TaggedProfileList* profiles, CORBA::Boolean release)
    : korvoObject(CosNaming_BindingIterator_IntfRepoID, r, key, keysize, profiles, release) {
  // Stays in the constructor body, where the korvoObject and BindingIterator parts are already
  // built.
  korvo::objectIsReady(this);
}

_proxy_BindingIterator::~_proxy_BindingIterator() = default;

CORBA::Boolean _proxy_BindingIterator::_0KV__next_one(Binding*& b) {
  CORBA::Boolean more = 0;
  Binding_var result;
  call(
      this, kNextOne, 0, [](GIOP_C&) {},
      [&](GIOP_C& giop) {
        more <<= giop;
        // The reply is decoded into a local holder, so if it breaks off midway r frees the partly
        // filled Binding and b is never set.
        Binding_var r(new Binding);
        *r.operator->() <<= giop;
        result = r._retn();
      });
  b = result._retn();
  return more;
}

CORBA::Boolean _proxy_BindingIterator::_0KV__next_n(CORBA::ULong how_many, BindingList*& bl) {
  CORBA::Boolean more = 0;
  BindingList_var result;
  // The 4 is the wire size of how_many and must match what the write function puts in the message.
  call(
      this, kNextN, 4, [&](GIOP_C& giop) { how_many >>= giop; },
      [&](GIOP_C& giop) {
        more <<= giop;
        BindingList_var r(new BindingList);
        *r.NP_ptr() <<= giop;
        result = r._retn();
      });
  bl = result._retn();
  return more;
}

void _proxy_BindingIterator::destroy() {
  call(this, kDestroy, 0, [](GIOP_C&) {}, [](GIOP_C&) {});
}

// ---------------------------------------------------------------- nil

_nil_BindingIterator::_nil_BindingIterator() : korvoObject(korvoObject::nilObjectManager()) { PR_setobj(nullptr); }

_nil_BindingIterator::~_nil_BindingIterator() = default;

// Operations on a nil reference end in BAD_OPERATION, with COMPLETED_NO because no request was
// started.
void _nil_BindingIterator::destroy() { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }

CORBA::Boolean _nil_BindingIterator::_0KV__next_one(Binding*&) { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }

CORBA::Boolean _nil_BindingIterator::_0KV__next_n(CORBA::ULong, BindingList*&) {
  throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
}

// ---------------------------------------------------------------- skeleton

_sk_BindingIterator::_sk_BindingIterator() : korvoObject(nullptr) {}

// Gives the object a fixed key, with a null rope since it is served here and not reached over a
// connection.
_sk_BindingIterator::_sk_BindingIterator(const korvoObjectKey& k) : korvoObject(nullptr) {
  korvoRopeAndKey rk(nullptr, k.octets(), korvoObjectKey::size);
  setRopeAndKey(rk, 0);
}

_sk_BindingIterator::~_sk_BindingIterator() = default;

korvoObjectKey _sk_BindingIterator::_key() {
  unsigned char* k = nullptr;
  unsigned long ks = 0;
  getKey(k, ks);
  // fromOctets reads a key of exactly korvoObjectKey::size, so a key of another length is reported
  // as the null key.
  return ks == korvoObjectKey::size ? korvoObjectKey::fromOctets(k) : korvoORB::nullkey();
}

// Returns 0 for an unknown name before anything is read or answered, leaving the request to the
// caller; 1 means it was completed here. Arguments are read before RequestReceived, and the upcall
// runs after it.
CORBA::Boolean _sk_BindingIterator::dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  const bool nextOne = std::strcmp(op, kNextOne) == 0;
  const bool nextN = !nextOne && std::strcmp(op, kNextN) == 0;
  const bool destroyOp = !nextOne && !nextN && std::strcmp(op, kDestroy) == 0;
  if (!nextOne && !nextN && !destroyOp) return 0;
  // Sent oneway, an operation runs and its results are dropped.
  auto oneway = [&]() {
    // When this returns true the request is finished, and the branch must return without starting
    // a reply.
    if (response_expected) return false;
    s.ReplyCompleted();
    return true;
  };

  if (destroyOp) {
    s.RequestReceived();
    destroy();
    if (oneway()) return 1;
    s.InitialiseReply(GIOP::NO_EXCEPTION, GIOP_S::ReplyHeaderSize());
    s.ReplyCompleted();
    return 1;
  }
  if (nextOne) {
    s.RequestReceived();
    Binding_var b;
    const CORBA::Boolean more = next_one(b);
    if (oneway()) return 1;
    // An implementation may leave b null, but a struct has no null form in CDR, so an empty
    // Binding is sent instead.
    if (!b.operator->()) b = new Binding;
    // The size is built in the order of the writes below, the boolean first. With a header of 24
    // octets, the boolean ends at 25 and the Binding's name count is padded to start at 28.
    const CORBA::ULong size = b->NP_alignedSize(korvo::NP_alignedSize<CORBA::Boolean>(GIOP_S::ReplyHeaderSize()));
    s.InitialiseReply(GIOP::NO_EXCEPTION, size);
    more >>= s;
    *b.operator->() >>= s;
    s.ReplyCompleted();
    return 1;
  }
  CORBA::ULong how_many;
  how_many <<= s;
  // how_many must be out of the stream before this call, which ends the reading of the request.
  s.RequestReceived();
  BindingList_var bl;
  const CORBA::Boolean more = next_n(how_many, bl);
  if (oneway()) return 1;
  // A null list is sent as an empty one, so the client always has a sequence to decode.
  if (!bl.NP_ptr()) bl = new BindingList;
  const CORBA::ULong size = bl->NP_alignedSize(korvo::NP_alignedSize<CORBA::Boolean>(GIOP_S::ReplyHeaderSize()));
  s.InitialiseReply(GIOP::NO_EXCEPTION, size);
  more >>= s;
  *bl.NP_ptr() >>= s;
  s.ReplyCompleted();
  return 1;
}

// ---------------------------------------------------------------- factory

BindingIterator_ptr BindingIterator_proxyObjectFactory::__nil_BindingIterator = nullptr;

BindingIterator_proxyObjectFactory::~BindingIterator_proxyObjectFactory() = default;

const char* BindingIterator_proxyObjectFactory::irRepoId() const { return CosNaming_BindingIterator_IntfRepoID; }

CORBA::Object* BindingIterator_proxyObjectFactory::newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                                                  IOP::TaggedProfileList* profiles,
                                                                  CORBA::Boolean release) {
  return korvo::newProxy<_proxy_BindingIterator>(r, key, keysize, profiles, release);
}

CORBA::Boolean BindingIterator_proxyObjectFactory::is_a(const char* id) const {
  return BindingIterator::_0KV_is_a(id);
}

BindingIterator_ptr BindingIterator_proxyObjectFactory::_nil() {
  // A local static is built once, on first use, even with several threads or when another static
  // initialiser asks early. The object is never deleted, so nil references stay valid through
  // shutdown.
  static BindingIterator_ptr made = [] {
    __nil_BindingIterator = new _nil_BindingIterator;
    return __nil_BindingIterator;
  }();
  return made;
}

}  // namespace CosNaming
