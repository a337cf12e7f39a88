// CosNaming::NamingContext: the interface class, the client proxy, the nil
// object, the skeleton's dispatch, the proxy factory and its one instance.
#include <algorithm>
#include <cstring>
#include <memory>

#include "korvoORB/cos_naming.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/invocation.h"
#include "korvoORB/log.h"
#include "korvoORB/name_text.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope_and_key.h"

namespace CosNaming {

namespace {

// Registered when the library is loaded.
NamingContext_proxyObjectFactory NamingContext_proxyObjectFactory_instance;

const char kComponent[] = "namingContext";

// The proxy sends these names and dispatch compares against them, so the two sides cannot drift
// apart. Their array type lets call deduce the length, terminator included: bind counts 5 octets.
const char kBind[] = "bind";
const char kRebind[] = "rebind";
const char kBindContext[] = "bind_context";
const char kRebindContext[] = "rebind_context";
const char kResolve[] = "resolve";
const char kUnbind[] = "unbind";
const char kNewContext[] = "new_context";
const char kBindNewContext[] = "bind_new_context";
const char kDestroy[] = "destroy";
const char kList[] = "list";
// The operations of the extended context interface that work on names as
// text (a/b.kind/c). Every context served here answers them, so that ORBs
// that resolve corbaname URLs with resolve_str reach its objects.
const char kResolveStr[] = "resolve_str";
const char kToName[] = "to_name";
const char kToString[] = "to_string";

// Kept as arrays and not pointers, so that sizeof and the template parameter N give the id's
// length with its terminator, as CDR strings count it.
const char kNotFoundId[] = CosNaming_NamingContext_NotFound_IntfRepoID;
const char kCannotProceedId[] = CosNaming_NamingContext_CannotProceed_IntfRepoID;
const char kInvalidNameId[] = CosNaming_NamingContext_InvalidName_IntfRepoID;
const char kAlreadyBoundId[] = CosNaming_NamingContext_AlreadyBound_IntfRepoID;
const char kNotEmptyId[] = CosNaming_NamingContext_NotEmpty_IntfRepoID;

// The user exceptions an operation declares.
enum : unsigned {
  // One bit each, so that a set of exceptions fits in one unsigned. The proxy uses the set to
  // decide what it will decode, the skeleton to decide what it will send.
  kRaisesNotFound = 1,
  kRaisesCannotProceed = 2,
  kRaisesInvalidName = 4,
  kRaisesAlreadyBound = 8,
  kRaisesNotEmpty = 16,
};
// The bits add up to 7; bind and its kin add kRaisesAlreadyBound to make 15.
constexpr unsigned kNameErrors = kRaisesNotFound | kRaisesCannotProceed | kRaisesInvalidName;

// Object references are sized in size_t while a message size is a ULong. Throwing before the
// message is started avoids announcing a truncated length.
CORBA::ULong checkedSize(std::size_t n) {
  if (n > 0xffffffffu) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  return static_cast<CORBA::ULong>(n);
}

// The body has to be decoded before RequestCompleted ends the reply, and the exception is thrown
// last, once the connection is done with this call. If decoding itself throws, that exception goes
// out instead.
template <class E>
[[noreturn]] void raiseRead(GIOP_C& giop) {
  E e;
  e <<= giop;
  giop.RequestCompleted();
  throw e;
}

// A USER_EXCEPTION reply: the id is checked against the longest declared
// one before anything is read, then compared with each declared id in
// table order.
[[noreturn]] void raiseUserException(GIOP_C& giop, unsigned raises) {
  // The limit follows from what the operation declares: destroy declares NotEmpty alone, so no id
  // longer than that one is accepted. sizeof includes the terminator, as the length on the wire
  // does.
  CORBA::ULong longest = 0;
  if (raises & kRaisesNotFound) longest = std::max<CORBA::ULong>(longest, sizeof(kNotFoundId));
  if (raises & kRaisesCannotProceed) longest = std::max<CORBA::ULong>(longest, sizeof(kCannotProceedId));
  if (raises & kRaisesInvalidName) longest = std::max<CORBA::ULong>(longest, sizeof(kInvalidNameId));
  if (raises & kRaisesAlreadyBound) longest = std::max<CORBA::ULong>(longest, sizeof(kAlreadyBoundId));
  if (raises & kRaisesNotEmpty) longest = std::max<CORBA::ULong>(longest, sizeof(kNotEmptyId));
  CORBA::String_var id(korvo::readUserExceptionId(giop, longest));
  const char* p = id.in();
  // A match counts only if its bit is set, so an exception known here but not declared by the
  // operation ends in the MARSHAL below. raiseRead does not return, so the tests need no else.
  if ((raises & kRaisesNotFound) && std::strcmp(p, kNotFoundId) == 0) raiseRead<NamingContext::NotFound>(giop);
  if ((raises & kRaisesCannotProceed) && std::strcmp(p, kCannotProceedId) == 0)
    raiseRead<NamingContext::CannotProceed>(giop);
  if ((raises & kRaisesInvalidName) && std::strcmp(p, kInvalidNameId) == 0)
    raiseRead<NamingContext::InvalidName>(giop);
  if ((raises & kRaisesAlreadyBound) && std::strcmp(p, kAlreadyBoundId) == 0)
    raiseRead<NamingContext::AlreadyBound>(giop);
  if ((raises & kRaisesNotEmpty) && std::strcmp(p, kNotEmptyId) == 0) raiseRead<NamingContext::NotEmpty>(giop);
  // The id is unknown for this operation, so its body cannot be decoded and is left unread. The
  // server has answered, so the work may have been done.
  giop.RequestCompleted(1);
  throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
}

// One operation through the invocation loop: size(offset) gives the message
// size from the request header's end, write marshals the arguments, read
// decodes a NO_EXCEPTION reply body.
template <std::size_t N, class Size, class Write, class Read>
void call(korvoObject* self, const char (&op)[N], unsigned raises, Size&& size, Write&& write, Read&& read) {
  korvo::invoke(self, 1, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    // The size is worked out for each attempt, because a forward can lead to a key of another
    // length and so shift the padding of the arguments.
    const CORBA::ULong msgsize = size(GIOP_C::RequestHeaderSize(rk.keysize(), N));
    giop.InitialiseRequest(rk.key(), rk.keysize(), op, N, msgsize, 0);
    write(giop);
    switch (giop.ReceiveReply()) {
      case GIOP::NO_EXCEPTION:
        read(giop);
        giop.RequestCompleted();
        return korvo::attemptResult::done;
      case GIOP::USER_EXCEPTION:
        // With an empty set there is no id to compare and no length limit to give, so the reply is
        // dropped without reading the id.
        if (!raises) {
          giop.RequestCompleted(1);
          throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
        }
        // This call never returns, so control does not fall into the forward case.
        raiseUserException(giop, raises);
      case GIOP::LOCATION_FORWARD:
        korvo::followForward(self, giop);
        return korvo::attemptResult::forwarded;
      default:
        // No result is returned after this call, so it has to leave by an exception.
        korvo::unexpectedSystemExceptionStatus(giop, kComponent, __LINE__);
    }
  });
}

// Stands in as the read step of operations whose successful reply has no body.
void readNothing(GIOP_C&) {}

// ---- skeleton helpers

void replyEmpty(GIOP_S& s) {
  // The header is the whole message, as a void result adds nothing after it.
  s.InitialiseReply(GIOP::NO_EXCEPTION, GIOP_S::ReplyHeaderSize());
  s.ReplyCompleted();
}

// Sends the id as a CDR string and then the exception's own fields, the order in which
// raiseUserException and raiseRead take them.
template <std::size_t N, class E>
void replyUserException(GIOP_S& s, const char (&id)[N], const E& e) {
  // The id's length is padded to 4. With a header of 24 octets and an id of 49, the length ends at
  // 28 and the id at 77; NotFound's reason then starts at 80. The fields are sized from idEnd for
  // that reason.
  const CORBA::ULong idEnd = korvo::aligned_size_step(GIOP_S::ReplyHeaderSize(), korvo::ALIGN_4, 4) + N;
  s.InitialiseReply(GIOP::USER_EXCEPTION, e.NP_alignedSize(idEnd));
  // N counts the terminator, and both the length and the characters written below include it.
  CORBA::ULong len = N;
  len >>= s;
  s.put_char_array(reinterpret_cast<const CORBA::Char*>(id), static_cast<int>(N));
  e >>= s;
  s.ReplyCompleted();
}

// Runs the upcall and answers with its result (reply) or with the declared
// user exception it raised.
template <class Upcall, class Reply>
void serve(GIOP_S& s, unsigned raises, Upcall&& upcall, Reply&& reply) {
  // Sent oneway, the operation runs and its results, user exceptions
  // included, are dropped.
  if (!s.response_expected()) {
    // Only user exceptions are swallowed here; a system exception still leaves serve and is for
    // the caller to handle.
    try {
      upcall();
    } catch (const CORBA::UserException&) {
      if (korvoORB::traceLevel >= 15) {
        korvoORB::log << "NamingContext: a oneway request raised a user exception, nothing is sent back.\n";
        korvoORB::log.flush();
      }
    }
    // Ends the request without InitialiseReply, so nothing is sent.
    s.ReplyCompleted();
    return;
  }
  try {
    // Nothing has been written to the reply while the upcall runs, so a user exception can still
    // become the whole answer. System exceptions pass through untouched.
    upcall();
  } catch (const NamingContext::NotFound& e) {
    // An exception the operation does not declare would have an id the client cannot match, so it
    // becomes UNKNOWN. The upcall may have changed something before it threw.
    if (!(raises & kRaisesNotFound)) throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
    replyUserException(s, kNotFoundId, e);
    return;
  } catch (const NamingContext::CannotProceed& e) {
    if (!(raises & kRaisesCannotProceed)) throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
    replyUserException(s, kCannotProceedId, e);
    return;
  } catch (const NamingContext::InvalidName& e) {
    if (!(raises & kRaisesInvalidName)) throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
    replyUserException(s, kInvalidNameId, e);
    return;
  } catch (const NamingContext::AlreadyBound& e) {
    if (!(raises & kRaisesAlreadyBound)) throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
    replyUserException(s, kAlreadyBoundId, e);
    return;
  } catch (const NamingContext::NotEmpty& e) {
    if (!(raises & kRaisesNotEmpty)) throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
    replyUserException(s, kNotEmptyId, e);
    return;
  }
  // Runs outside the try block: once a reply has been started, a failure in it must not lead to a
  // second one.
  reply();
}

}  // namespace

// ---------------------------------------------------------------- interface

NamingContext::NamingContext() {
  // The korvoObject base is complete by now, so is_proxy can be asked. A nil object's constructor
  // runs after this one and sets the pointer back to null.
  PR_setobj(this);
  if (!is_proxy()) PR_IRRepositoryId(CosNaming_NamingContext_IntfRepoID);
}

NamingContext::~NamingContext() = default;

void NamingContext::list(CORBA::ULong how_many, BindingList_out bl, BindingIterator_out bi) {
  BindingList* l = nullptr;
  // The iterator starts as nil and not as a null pointer, so an implementation that has no more
  // bindings to offer can leave it alone. Both out arguments are assigned only if the call
  // returns.
  BindingIterator_ptr i = BindingIterator::_nil();
  _0KV__list(how_many, l, i);
  bl = l;
  bi = i;
}

NamingContext_ptr NamingContext::_duplicate(NamingContext_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  CORBA::Object::_duplicate(obj);
  return obj;
}

// Returns nil for a nil argument and for an object that is not a NamingContext, so callers test
// with is_nil. Otherwise the result carries a reference that the caller must release, apart from
// the one on obj.
NamingContext_ptr NamingContext::_narrow(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return _nil();
  void* p = obj->PR_getobj()->_realNarrow(CosNaming_NamingContext_IntfRepoID);
  return p ? static_cast<NamingContext_ptr>(p) : _nil();
}

NamingContext_ptr NamingContext::_nil() { return NamingContext_proxyObjectFactory::_nil(); }

CORBA::Boolean NamingContext::_0KV_is_a(const char* id) {
  return id && std::strcmp(id, CosNaming_NamingContext_IntfRepoID) == 0;
}

// Takes and returns an offset in the message, and must be passed the same id length as
// marshalObjRef so that the announced size matches the octets written.
std::size_t NamingContext::NP_alignedSize(NamingContext_ptr obj, std::size_t initialoffset) {
  return CORBA::AlignedObjRef(obj, CosNaming_NamingContext_IntfRepoID, sizeof(CosNaming_NamingContext_IntfRepoID),
                              initialoffset);
}

void NamingContext::marshalObjRef(NamingContext_ptr obj, NetBufferedStream& s) {
  CORBA::MarshalObjRef(obj, CosNaming_NamingContext_IntfRepoID, sizeof(CosNaming_NamingContext_IntfRepoID), s);
}

void NamingContext::marshalObjRef(NamingContext_ptr obj, MemBufferedStream& s) {
  CORBA::MarshalObjRef(obj, CosNaming_NamingContext_IntfRepoID, sizeof(CosNaming_NamingContext_IntfRepoID), s);
}

namespace {

// Once narrowed, the general reference is no longer needed and is released in either case; result
// lives on its own reference. Both stream overloads share this code.
template <class S>
NamingContext_ptr unmarshalContext(S& s) {
  CORBA::Object_ptr obj = CORBA::UnMarshalObjRef(CosNaming_NamingContext_IntfRepoID, s);
  NamingContext_ptr result = NamingContext::_narrow(obj);
  CORBA::release(obj);
  return result;
}

}  // namespace

NamingContext_ptr NamingContext::unmarshalObjRef(NetBufferedStream& s) { return unmarshalContext(s); }

NamingContext_ptr NamingContext::unmarshalObjRef(MemBufferedStream& s) { return unmarshalContext(s); }

// Called through _realNarrow with the id to look for. It must return the address of exactly the
// type named, since _narrow casts the void* back without a check.
void* NamingContext::_widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id) {
  if (is_cxx_type_id) return nullptr;
  if (!repoId) return static_cast<CORBA::Object*>(this);
  if (std::strcmp(repoId, CosNaming_NamingContext_IntfRepoID) == 0) return static_cast<NamingContext*>(this);
  return nullptr;
}

// ---------------------------------------------------------------- proxy

_proxy_NamingContext::_proxy_NamingContext(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                           IOP::TaggedProfileList* profiles, CORBA::Boolean release)
    : korvoObject(CosNaming_NamingContext_IntfRepoID, r, key, keysize, profiles, release) {
  // Comes last so that the object is announced only when its key and profiles are in place.
  korvo::objectIsReady(this);
}

_proxy_NamingContext::~_proxy_NamingContext() = default;

namespace {

// bind and rebind: a name and an object.
template <std::size_t N>
void bindObject(korvoObject* self, const char (&op)[N], unsigned raises, const Name& n, CORBA::Object_ptr obj) {
  // The size function nests the calls, so the name is measured first and the object after it, from
  // where the name ends. The write function follows the same order; a mismatch would make the
  // message size wrong.
  call(
      self, op, raises,
      [&](CORBA::ULong off) { return checkedSize(CORBA::Object::NP_alignedSize(obj, n.NP_alignedSize(off))); },
      [&](GIOP_C& giop) {
        n >>= giop;
        CORBA::Object::marshalObjRef(obj, giop);
      },
      readNothing);
}

// bind_context and rebind_context: a name and a context.
template <std::size_t N>
void bindContext(korvoObject* self, const char (&op)[N], unsigned raises, const Name& n, NamingContext_ptr nc) {
  // Differs from bindObject in the type of the reference: the context is sized and written under
  // the NamingContext id.
  call(
      self, op, raises,
      [&](CORBA::ULong off) { return checkedSize(NamingContext::NP_alignedSize(nc, n.NP_alignedSize(off))); },
      [&](GIOP_C& giop) {
        n >>= giop;
        NamingContext::marshalObjRef(nc, giop);
      },
      readNothing);
}

}  // namespace

void _proxy_NamingContext::bind(const Name& n, CORBA::Object_ptr obj) {
  // Declares AlreadyBound on top of the name errors. rebind replaces an existing binding and
  // leaves it out, so such a reply to rebind would surface as MARSHAL.
  bindObject(this, kBind, kNameErrors | kRaisesAlreadyBound, n, obj);
}

void _proxy_NamingContext::rebind(const Name& n, CORBA::Object_ptr obj) { bindObject(this, kRebind, kNameErrors, n, obj); }

void _proxy_NamingContext::bind_context(const Name& n, NamingContext_ptr nc) {
  bindContext(this, kBindContext, kNameErrors | kRaisesAlreadyBound, n, nc);
}

void _proxy_NamingContext::rebind_context(const Name& n, NamingContext_ptr nc) {
  bindContext(this, kRebindContext, kNameErrors, n, nc);
}

CORBA::Object_ptr _proxy_NamingContext::resolve(const Name& n) {
  CORBA::Object_var result;
  // The reference lands in a var, so it is released if completing the request fails after it was
  // read; _retn then passes it to the caller.
  call(
      this, kResolve, kNameErrors, [&](CORBA::ULong off) { return n.NP_alignedSize(off); },
      [&](GIOP_C& giop) { n >>= giop; },
      [&](GIOP_C& giop) { result = CORBA::Object::unmarshalObjRef(giop); });
  return result._retn();
}

void _proxy_NamingContext::unbind(const Name& n) {
  call(
      this, kUnbind, kNameErrors, [&](CORBA::ULong off) { return n.NP_alignedSize(off); },
      [&](GIOP_C& giop) { n >>= giop; }, readNothing);
}

NamingContext_ptr _proxy_NamingContext::new_context() {
  NamingContext_var result;
  // There are no arguments, so the size function returns the offset unchanged and the message ends
  // with its header. No exceptions are declared, and a user exception reply becomes UNKNOWN.
  call(
      this, kNewContext, 0, [](CORBA::ULong off) { return off; }, [](GIOP_C&) {},
      [&](GIOP_C& giop) { result = NamingContext::unmarshalObjRef(giop); });
  return result._retn();
}

NamingContext_ptr _proxy_NamingContext::bind_new_context(const Name& n) {
  NamingContext_var result;
  // Sends a name and receives a context, so it combines the write step of unbind with the read
  // step of new_context.
  call(
      this, kBindNewContext, kNameErrors | kRaisesAlreadyBound, [&](CORBA::ULong off) { return n.NP_alignedSize(off); },
      [&](GIOP_C& giop) { n >>= giop; },
      [&](GIOP_C& giop) { result = NamingContext::unmarshalObjRef(giop); });
  return result._retn();
}

void _proxy_NamingContext::destroy() {
  // NotEmpty is the one exception that can be decoded here; a reply with a name error would end in
  // MARSHAL.
  call(
      this, kDestroy, kRaisesNotEmpty, [](CORBA::ULong off) { return off; }, [](GIOP_C&) {}, readNothing);
}

void _proxy_NamingContext::_0KV__list(CORBA::ULong how_many, BindingList*& bl, BindingIterator_ptr& bi) {
  BindingList_var list;
  BindingIterator_var iter;
  call(
      this, kList, 0, [](CORBA::ULong off) { return korvo::NP_alignedSize<CORBA::ULong>(off); },
      [&](GIOP_C& giop) { how_many >>= giop; },
      [&](GIOP_C& giop) {
        // The list precedes the iterator in the reply. Both stay in local holders until both are
        // decoded, so if the iterator cannot be read, the list is freed and the outer results stay
        // empty.
        BindingList_var l(new BindingList);
        *l.NP_ptr() <<= giop;
        BindingIterator_var i(BindingIterator::unmarshalObjRef(giop));
        list = l._retn();
        iter = i._retn();
      });
  // Reached only when the call succeeded, so the caller's pointers are not touched on failure.
  bl = list._retn();
  bi = iter._retn();
}

// ---------------------------------------------------------------- nil

_nil_NamingContext::_nil_NamingContext() : korvoObject(korvoObject::nilObjectManager()) { PR_setobj(nullptr); }

_nil_NamingContext::~_nil_NamingContext() = default;

// Every operation on the nil context throws at once. COMPLETED_NO tells the caller that nothing
// was attempted.
void _nil_NamingContext::bind(const Name&, CORBA::Object_ptr) { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }
void _nil_NamingContext::rebind(const Name&, CORBA::Object_ptr) { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }
void _nil_NamingContext::bind_context(const Name&, NamingContext_ptr) {
  throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
}
void _nil_NamingContext::rebind_context(const Name&, NamingContext_ptr) {
  throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
}
CORBA::Object_ptr _nil_NamingContext::resolve(const Name&) { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }
void _nil_NamingContext::unbind(const Name&) { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }
NamingContext_ptr _nil_NamingContext::new_context() { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }
NamingContext_ptr _nil_NamingContext::bind_new_context(const Name&) {
  throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
}
void _nil_NamingContext::destroy() { throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO); }
void _nil_NamingContext::_0KV__list(CORBA::ULong, BindingList*&, BindingIterator_ptr&) {
  throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
}

// ---------------------------------------------------------------- skeleton

_sk_NamingContext::_sk_NamingContext() : korvoObject(nullptr) {}

// Used when an object must appear under a key chosen by its creator. The key octets are passed
// with a null rope, since a local object has no connection.
_sk_NamingContext::_sk_NamingContext(const korvoObjectKey& k) : korvoObject(nullptr) {
  korvoRopeAndKey rk(nullptr, k.octets(), korvoObjectKey::size);
  setRopeAndKey(rk, 0);
}

_sk_NamingContext::~_sk_NamingContext() = default;

korvoObjectKey _sk_NamingContext::_key() {
  unsigned char* k = nullptr;
  unsigned long ks = 0;
  getKey(k, ks);
  // The length is tested first because fromOctets receives only the pointer and would read a full
  // key from a shorter one.
  return ks == korvoObjectKey::size ? korvoObjectKey::fromOctets(k) : korvoORB::nullkey();
}

// Expects op to be one of the three text operations, as dispatch ensures; whatever is neither
// to_string nor to_name is handled as resolve_str. The arguments differ in type, so to_string,
// which takes a Name, is split off before a string is read.
CORBA::Boolean _sk_NamingContext::PR_dispatchText(GIOP_S& s, const char* op) {
  if (std::strcmp(op, kToString) == 0) {
    Name n;
    n <<= s;
    s.RequestReceived();
    CORBA::String_var text;
    serve(s, kRaisesInvalidName, [&] {
      // nameToString itself accepts null parts and an empty name, writing them as empty text.
      // These tests refuse them first, so the client gets InvalidName and not a text that would
      // not convert back.
      for (CORBA::ULong i = 0; i < n.length(); ++i)
        if (!n[i].id.in() || !n[i].kind.in()) throw NamingContext::InvalidName();
      if (n.length() == 0) throw NamingContext::InvalidName();
      text = korvoORB::nameToString(n);
    },
          [&] {
            // The length is taken once and used for both the size and the write, so the two agree.
            const std::size_t len = korvo::cdr_string_length(text.in());
            s.InitialiseReply(GIOP::NO_EXCEPTION, korvo::stringArgSize(GIOP_S::ReplyHeaderSize(), len));
            korvo::cdr_put_string(text.in(), len, s);
            s.ReplyCompleted();
          });
    return 1;
  }
  // to_name and resolve_str both take a single string, so it is read here for both, before
  // RequestReceived ends the request.
  CORBA::String_var text(korvo::cdr_get_terminated_string(s, CORBA::COMPLETED_NO));
  s.RequestReceived();
  if (std::strcmp(op, kToName) == 0) {
    std::unique_ptr<Name> n;
    // The parsing is itself the upcall, so a malformed text is answered as a declared InvalidName.
    // For a/b.kind the reply holds two components: id a with an empty kind, and id b with kind
    // kind.
    serve(s, kRaisesInvalidName, [&] { n.reset(korvoORB::stringToName(text.in())); },
          [&] {
            s.InitialiseReply(GIOP::NO_EXCEPTION, checkedSize(n->NP_alignedSize(GIOP_S::ReplyHeaderSize())));
            *n >>= s;
            s.ReplyCompleted();
          });
    return 1;
  }
  CORBA::Object_var result;
  serve(s, kNameErrors, [&] {
    // Parsing inside the upcall lets serve answer a bad text with InvalidName, just like the
    // errors of resolve. The name is freed when the upcall ends, whether or not resolve throws.
    std::unique_ptr<Name> n(korvoORB::stringToName(text.in()));
    result = resolve(*n);
  },
        [&] {
          s.InitialiseReply(GIOP::NO_EXCEPTION,
                            checkedSize(CORBA::Object::NP_alignedSize(result, GIOP_S::ReplyHeaderSize())));
          CORBA::Object::marshalObjRef(result, s);
          s.ReplyCompleted();
        });
  return 1;
}

// The unnamed flag is not needed, since serve asks the stream whether a reply is expected. Each
// case reads its arguments, calls RequestReceived and then runs the upcall through serve, which
// sends at most one answer.
CORBA::Boolean _sk_NamingContext::dispatch(GIOP_S& s, const char* op, CORBA::Boolean) {
  enum Op { opBind, opRebind, opBindContext, opRebindContext, opResolve, opUnbind, opNewContext, opBindNewContext,
            opDestroy, opList, opNone };
  Op which = opNone;
  if (std::strcmp(op, kBind) == 0) which = opBind;
  else if (std::strcmp(op, kRebind) == 0) which = opRebind;
  else if (std::strcmp(op, kBindContext) == 0) which = opBindContext;
  else if (std::strcmp(op, kRebindContext) == 0) which = opRebindContext;
  else if (std::strcmp(op, kResolve) == 0) which = opResolve;
  else if (std::strcmp(op, kUnbind) == 0) which = opUnbind;
  else if (std::strcmp(op, kNewContext) == 0) which = opNewContext;
  else if (std::strcmp(op, kBindNewContext) == 0) which = opBindNewContext;
  else if (std::strcmp(op, kDestroy) == 0) which = opDestroy;
  else if (std::strcmp(op, kList) == 0) which = opList;
  else if (std::strcmp(op, kResolveStr) == 0 || std::strcmp(op, kToName) == 0 || std::strcmp(op, kToString) == 0)
    return PR_dispatchText(s, op);
  // Nothing has been read or written yet, so the caller can still deal with an operation unknown
  // to this interface.
  if (which == opNone) return 0;

  switch (which) {
    case opBind:
    case opRebind: {
      Name n;
      n <<= s;
      // Arguments are read in the order bindObject writes them. The var releases the reference
      // when the case ends, so an implementation that keeps the object must duplicate it.
      CORBA::Object_var obj(CORBA::Object::unmarshalObjRef(s));
      s.RequestReceived();
      // Both upcalls share the decoding and differ in the exceptions they may send: AlreadyBound
      // from rebind would be turned into UNKNOWN.
      if (which == opBind) serve(s, kNameErrors | kRaisesAlreadyBound, [&] { bind(n, obj); }, [&] { replyEmpty(s); });
      else serve(s, kNameErrors, [&] { rebind(n, obj); }, [&] { replyEmpty(s); });
      return 1;
    }
    case opBindContext:
    case opRebindContext: {
      Name n;
      n <<= s;
      // A reference that does not narrow to NamingContext arrives as nil, and the implementation
      // receives it that way.
      NamingContext_var nc(NamingContext::unmarshalObjRef(s));
      s.RequestReceived();
      if (which == opBindContext)
        serve(s, kNameErrors | kRaisesAlreadyBound, [&] { bind_context(n, nc); }, [&] { replyEmpty(s); });
      else serve(s, kNameErrors, [&] { rebind_context(n, nc); }, [&] { replyEmpty(s); });
      return 1;
    }
    case opResolve: {
      Name n;
      n <<= s;
      s.RequestReceived();
      // Declared outside the two functions because the upcall fills it and the reply sends it. The
      // var releases the reference once the answer is out, or when an exception leaves the case.
      CORBA::Object_var result;
      serve(s, kNameErrors, [&] { result = resolve(n); },
            [&] {
              s.InitialiseReply(GIOP::NO_EXCEPTION,
                                checkedSize(CORBA::Object::NP_alignedSize(result, GIOP_S::ReplyHeaderSize())));
              CORBA::Object::marshalObjRef(result, s);
              s.ReplyCompleted();
            });
      return 1;
    }
    case opUnbind: {
      Name n;
      n <<= s;
      s.RequestReceived();
      serve(s, kNameErrors, [&] { unbind(n); }, [&] { replyEmpty(s); });
      return 1;
    }
    case opNewContext:
    case opBindNewContext: {
      Name n;
      // new_context sends no arguments, so nothing may be read for it and n stays empty and
      // unused.
      if (which == opBindNewContext) n <<= s;
      s.RequestReceived();
      NamingContext_var result;
      // With 0, a user exception thrown by new_context is not sent as such but becomes UNKNOWN.
      const unsigned raises = which == opBindNewContext ? kNameErrors | kRaisesAlreadyBound : 0;
      serve(s, raises, [&] { result = which == opBindNewContext ? bind_new_context(n) : new_context(); },
            [&] {
              s.InitialiseReply(GIOP::NO_EXCEPTION,
                                checkedSize(NamingContext::NP_alignedSize(result, GIOP_S::ReplyHeaderSize())));
              NamingContext::marshalObjRef(result, s);
              s.ReplyCompleted();
            });
      return 1;
    }
    case opDestroy:
      // There are no arguments to read, but RequestReceived is still due before the upcall, as in
      // the other cases.
      s.RequestReceived();
      serve(s, kRaisesNotEmpty, [&] { destroy(); }, [&] { replyEmpty(s); });
      return 1;
    case opList: {
      CORBA::ULong how_many;
      how_many <<= s;
      s.RequestReceived();
      // Both results live in vars, so the list is freed and the iterator released on each way out
      // of the case.
      BindingList_var bl;
      BindingIterator_var bi;
      serve(s, 0, [&] { list(how_many, bl, bi); },
            [&] {
              // The list cannot be sent as null, so one left unset goes out empty. The iterator
              // needs no such step, as NamingContext::list starts it as nil and nil can be
              // marshalled.
              if (!bl.NP_ptr()) bl = new BindingList;
              // The iterator is measured from the end of the list, because it is written after it
              // and its padding depends on that offset.
              const CORBA::ULong off = bl->NP_alignedSize(GIOP_S::ReplyHeaderSize());
              s.InitialiseReply(GIOP::NO_EXCEPTION, checkedSize(BindingIterator::NP_alignedSize(bi, off)));
              *bl.NP_ptr() >>= s;
              BindingIterator::marshalObjRef(bi, s);
              s.ReplyCompleted();
            });
      return 1;
    }
    // Cannot be reached after the test above; it is listed so that the switch covers the whole
    // enum.
    case opNone:
      break;
  }
  return 0;
}

// ---------------------------------------------------------------- factory

NamingContext_ptr NamingContext_proxyObjectFactory::__nil_NamingContext = nullptr;

NamingContext_proxyObjectFactory::~NamingContext_proxyObjectFactory() = default;

const char* NamingContext_proxyObjectFactory::irRepoId() const { return CosNaming_NamingContext_IntfRepoID; }

// The arguments go unchanged to the proxy's constructor, which has the same parameter list.
CORBA::Object* NamingContext_proxyObjectFactory::newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                                                IOP::TaggedProfileList* profiles,
                                                                CORBA::Boolean release) {
  return korvo::newProxy<_proxy_NamingContext>(r, key, keysize, profiles, release);
}

CORBA::Boolean NamingContext_proxyObjectFactory::is_a(const char* id) const { return NamingContext::_0KV_is_a(id); }

NamingContext_ptr NamingContext_proxyObjectFactory::_nil() {
  // Made on first use and not at load, so that other static initialisers can ask for nil at any
  // moment. Later calls return the same object, which is never deleted.
  static NamingContext_ptr made = [] {
    __nil_NamingContext = new _nil_NamingContext;
    return __nil_NamingContext;
  }();
  return made;
}

}  // namespace CosNaming
