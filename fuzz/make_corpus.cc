// Writes seed inputs for fuzz targets marshalled by the runtime's own streams
// and types, so that the seeds are exactly what a peer of this ORB sends.
// Built with the fuzz targets (not one itself); run as
//   make_corpus DIR
// it writes DIR/fuzz_exception_reply/gen_* (reply bodies: the naming user
// exceptions, system exceptions, and results of the naming operations, each
// behind the target's control octet for this host's byte order) and
// DIR/fuzz_cdr_strings/gen_* (short sequences, names and binding lists), and
// a conversation between the client and the server engines, joined by an
// in-memory pipe in this one thread: what the client sent is
// DIR/fuzz_giop_server/gen_conversation, what the server answered
// DIR/fuzz_giop_reply/gen_conversation, each behind that target's control
// octets. References: DIR/fuzz_iiop_profile/gen_* (IIOP profile bodies made
// by the TCP factory), DIR/fuzz_ior_string/gen_* (stringified references) and
// DIR/fuzz_objref/gen_* (marshalled references, among them one to
// fuzz_objref's own served object). Typed values: DIR/fuzz_any/gen_* (Anys
// of every kind of type, at offsets 0 and 4 of a memory stream and of a
// connection), DIR/fuzz_typecode/gen_* (TypeCodes of every kind),
// DIR/fuzz_tc_parse/gen_* (a TypeCode and values of it),
// DIR/fuzz_tc_indirection/gen_* (recursive TypeCodes and values of them) and
// DIR/fuzz_dynany/gen_* (Anys built with DynAny).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "giop/principal.h"
#include "korvoORB/any.h"
#include "korvoORB/fixed.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/cos_naming.h"
#include "korvoORB/dynany.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/iop.h"
#include "korvoORB/ior.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/object.h"
#include "korvoORB/object_key.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/orb.h"
#include "korvoORB/rope.h"
#include "korvoORB/string.h"
#include "korvoORB/typecode.h"
#include "objects/object_table_targets.h"
#include "support/bare_manager.h"
#include "support/memory_strand.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

// Set once from argv[1] in main, before the first seed is written, and read by writeSeed. The
// directory itself must exist already: writeSeed makes only the one level below it.
std::string outDir;

// Writes bytes as DIR/target/gen_name, replacing a file of that name, so names must differ within
// one target. The result of mkdir is ignored because the directory is usually there from an
// earlier seed; if it could not be made, fopen fails below and ends the program.
void writeSeed(const std::string& target, const std::string& name, const std::vector<unsigned char>& bytes) {
  const std::string dir = outDir + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/gen_" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // The tests run left to right, so fclose is reached only after a full write. Its result counts
  // too, since buffered octets may not reach the disk until then. An empty vector passes: zero
  // octets asked for, zero written.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// The streams marshal in host byte order, so each control octet has to state that order in bit 0.
// The first octet in memory of an int holding 1 is 1 on a little-endian host and 0 on a big-endian
// one.
bool hostIsLittle() {
  const unsigned int one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

// fuzz_exception_reply's control octet: byte order, status (0 user, 1
// system, 2 none) and operation (0 resolve ... 7 next_n).
unsigned char control(unsigned status, unsigned op) {
  // Status takes bits 1 and 2, the operation the bits from 3 up. On a little-endian host
  // control(1, 6) is 1 | 2 | 48 = 51.
  return static_cast<unsigned char>((hostIsLittle() ? 1 : 0) | (status << 1) | (op << 3));
}

// Puts the control octet in front of what the stream holds. That octet is no part of the stream,
// so CDR alignment counts from the octet after it: a ULong marshalled first lies at octets 1 to 4
// of the seed.
std::vector<unsigned char> bytesOf(unsigned char first, MemBufferedStream& s) {
  std::vector<unsigned char> out{first};
  const auto* p = static_cast<const unsigned char*>(s.data());
  out.insert(out.end(), p, p + s.alreadyWritten());
  return out;
}

// string_dup hands each member a string of its own to free, so every call returns a name that
// shares nothing with the others.
CosNaming::Name twoComponents() {
  CosNaming::Name n;
  n.length(2);
  n[0].id = CORBA::string_dup("a");
  n[0].kind = CORBA::string_dup("ctx");
  n[1].id = CORBA::string_dup("b");
  n[1].kind = CORBA::string_dup("");
  return n;
}

// A user exception's body is its repository id, then its members. The id and e are passed
// separately and nothing checks that they belong together, which lets a caller pair an id with
// another exception's members.
template <class E>
void userException(const char* name, const char* id, unsigned op, const E& e) {
  MemBufferedStream s;
  korvo::cdr_put_string(id, s);
  e >>= s;
  writeSeed("fuzz_exception_reply", name, bytesOf(control(0, op), s));
}

// The body is the id, the minor code and the completion status, in that order. Completion is a
// plain ULong rather than the enum, so a value outside the enum can be written as well.
void systemException(const char* name, const char* id, CORBA::ULong minor, CORBA::ULong completion, unsigned op) {
  MemBufferedStream s;
  korvo::cdr_put_string(id, s);
  minor >>= s;
  completion >>= s;
  writeSeed("fuzz_exception_reply", name, bytesOf(control(1, op), s));
}

// The operation number given with each seed must follow the numbering that control's comment
// describes, because it decides which operation the target takes the body to answer.
void exceptionReplies() {
  using NC = CosNaming::NamingContext;
  const CosNaming::Name rest = twoComponents();
  userException("not_found", CosNaming_NamingContext_NotFound_IntfRepoID, 0, NC::NotFound(NC::not_context, rest));
  NC::CannotProceed cp;
  cp.rest_of_name = rest;
  userException("cannot_proceed", CosNaming_NamingContext_CannotProceed_IntfRepoID, 0, cp);
  userException("invalid_name", CosNaming_NamingContext_InvalidName_IntfRepoID, 4, NC::InvalidName());
  userException("already_bound", CosNaming_NamingContext_AlreadyBound_IntfRepoID, 1, NC::AlreadyBound());
  userException("not_empty", CosNaming_NamingContext_NotEmpty_IntfRepoID, 3, NC::NotEmpty());
  // An id that belongs to none of the naming exceptions, with a NotEmpty behind it, which has no
  // members: the body ends after the id.
  userException("undeclared", "IDL:Other/Thing:1.0", 2, NC::NotEmpty());
  userException("none_declared", CosNaming_NamingContext_NotFound_IntfRepoID, 5, NC::NotFound());

  systemException("transient", "IDL:omg.org/CORBA/TRANSIENT:1.0", 7, CORBA::COMPLETED_NO, 0);
  systemException("object_not_exist", "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", 0, CORBA::COMPLETED_YES, 6);
  // COMPLETED_YES, COMPLETED_NO and COMPLETED_MAYBE are 0, 1 and 2, so 3 is the first value
  // outside the enum.
  systemException("completion_3", "IDL:omg.org/CORBA/BAD_PARAM:1.0", 1, 3, 1);
  systemException("unknown_id", "IDL:omg.org/CORBA/NOPE:1.0", 0, CORBA::COMPLETED_MAYBE, 7);

  // Results: a nil reference, a binding list with an iterator, next_n's pair.
  {
    // With status 2 there is no exception, so the body starts with the result itself and no
    // repository id comes first.
    MemBufferedStream s;
    CORBA::Object::marshalObjRef(CORBA::Object::_nil(), s);
    writeSeed("fuzz_exception_reply", "resolve_nil", bytesOf(control(2, 0), s));
  }
  CosNaming::BindingList list;
  list.length(2);
  list[0].binding_name = rest;
  list[0].binding_type = CosNaming::ncontext;
  list[1].binding_name = twoComponents();
  {
    MemBufferedStream s;
    list >>= s;
    // The iterator follows the list because out values are marshalled in the order of the
    // parameters.
    CORBA::Object::marshalObjRef(CORBA::Object::_nil(), s);
    writeSeed("fuzz_exception_reply", "list_two", bytesOf(control(2, 6), s));
  }
  {
    MemBufferedStream s;
    // The operation's return value comes before its out parameter. The Boolean is one octet, so
    // three octets of padding follow it before the list's count.
    CORBA::Boolean(1) >>= s;
    list >>= s;
    writeSeed("fuzz_exception_reply", "next_n_two", bytesOf(control(2, 7), s));
  }
}

// fuzz_cdr_strings: the control octet (byte order, kind) and two values.
template <class V>
void cdrValues(const char* name, unsigned kind, const V& a, const V& b) {
  // Both values go into one stream, so the second starts at whatever phase the first leaves. For
  // short_seq the first takes 4 octets of count and 6 of elements, two octets of padding follow,
  // and the empty sequence's count ends the body at 16.
  MemBufferedStream s;
  a >>= s;
  b >>= s;
  // The kind starts at bit 1: kind 5 on a little-endian host gives 1 | 10 = 11. It must name the
  // type V that the caller passes, since nothing else in the seed tells the two apart.
  writeSeed("fuzz_cdr_strings", name, bytesOf(static_cast<unsigned char>((hostIsLittle() ? 1 : 0) | (kind << 1)), s));
}

void cdrSequences() {
  // none keeps its length of 0, so it marshals as a count with no elements.
  _CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::Short, 2, 2> shorts, none;
  shorts.length(3);
  shorts[0] = -1;
  shorts[1] = 0x7fff;
  shorts[2] = 2;
  cdrValues("short_seq", 5, shorts, none);
  CosNaming::Name empty;
  cdrValues("names", 6, twoComponents(), empty);
  CosNaming::BindingList list;
  list.length(2);
  list[0].binding_name = twoComponents();
  list[0].binding_type = CosNaming::ncontext;
  list[1].binding_name = twoComponents();
  CosNaming::BindingList one;
  one.length(1);
  cdrValues("binding_lists", 7, list, one);
}


// ---- the client and server engines over an in-memory pipe

// One end of the pipe: reads come from in (when it is empty, refill is
// asked first; still empty: the end of the stream), sends are recorded.
class pipeStrand : public reliableStreamStrand {
 public:
  explicit pipeStrand(Rope* r) : reliableStreamStrand(8192 + 8, r, 1) {}
  // There is no descriptor to close, so marking the strand as dying is all that is needed.
  void shutdown() override { _setStrandIsDying(); }

  // Octets waiting to be read; raw_recv takes them from the front and removes them.
  std::deque<unsigned char> in;
  // Everything sent through this strand, only ever appended to. conversation relies on that: it
  // keeps offsets into this vector between refills and writes the whole of it out as a seed at the
  // end.
  std::vector<unsigned char> sent;
  // Set for the client's strand only. The server's strand has none, so an empty in is the end of
  // the stream for it at once.
  std::function<void()> refill;

 protected:
  // Takes all n octets in one call and delivers nothing: they reach the other strand when
  // conversation's refill copies them over.
  void raw_send(const void* p, std::size_t n) override {
    const auto* b = static_cast<const unsigned char*>(p);
    sent.insert(sent.end(), b, b + n);
  }
  // Returns from 1 to n octets, fewer than asked when in holds fewer, so a caller must be ready
  // for a short read.
  std::size_t raw_recv(void* buf, std::size_t n) override {
    if (in.empty() && refill) refill();
    // Tested again because refill may have produced nothing. The strand is marked as dying before
    // the throw, so that it is not taken for a usable one afterwards.
    if (in.empty()) {
      _setStrandIsDying();
      throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
    }
    const std::size_t k = std::min(n, in.size());
    std::copy_n(in.begin(), k, static_cast<unsigned char*>(buf));
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(k));
    return k;
  }
};

// fuzz_giop_server's object: "echoString" answers its string argument.
class echoServant : public virtual korvoObject, public virtual CORBA::Object {
 public:
  explicit echoServant(korvoObjectManager* m) : korvoObject(m) { PR_setobj(this); }
  // Returning 0 says that the operation is not known here, and the engine makes the answer to
  // that. For echoString the order of calls is fixed: read the argument, RequestReceived,
  // InitialiseReply, write the result, ReplyCompleted.
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response) override {
    if (std::strcmp(op, "echoString") != 0) return 0;
    CORBA::String_member arg;
    arg <<= s;
    s.RequestReceived();
    // A one-way request gets no reply message, yet ReplyCompleted is still called to finish the
    // engine's work on the request.
    if (!response) {
      s.ReplyCompleted();
      return 1;
    }
    // The size must be known before the body is written, because the message header carries it. It
    // is counted from the end of the reply header so that alignment padding is included: "hello"
    // adds a 4-octet count and 6 characters with the terminator, after any padding.
    s.InitialiseReply(GIOP::NO_EXCEPTION, static_cast<unsigned int>(arg.NP_alignedSize(GIOP_S::ReplyHeaderSize())));
    arg >>= s;
    s.ReplyCompleted();
    return 1;
  }
};

// Must stay equal to the key that the seed values in conversation give the servant; change one and
// the other has to follow, or the requests below no longer find it.
const CORBA::Octet kServantKey[12] = {0x4b, 0x4f, 0x52, 0x56, 0, 0, 0, 1, 0, 0, 0, 1};
// Differs from kServantKey in its eighth and last octets, so no object has it in this program.
const CORBA::Octet kOtherKey[12] = {0x4b, 0x4f, 0x52, 0x56, 0, 0, 0, 9, 0, 0, 0, 9};

// Makes one call through a GIOP_C that lives only for that call. The sizes go to InitialiseRequest
// before anything is marshalled, and the result must be read before RequestCompleted ends the
// exchange.
void request(Rope* rope, const CORBA::Octet* key, const char* op, const char* arg, bool oneway) {
  GIOP_C c(rope);
  // GIOP counts the terminating null in the operation's length, so "echoString" has 11.
  const CORBA::ULong opsize = static_cast<CORBA::ULong>(std::strlen(op) + 1);
  CORBA::String_member a;
  a = CORBA::string_dup(arg);
  // The whole request is measured from the start of the header, with 12 as the length of the key,
  // so every key passed to this function must have 12 octets.
  const CORBA::ULong size = a.NP_alignedSize(GIOP_C::RequestHeaderSize(12, opsize));
  c.InitialiseRequest(key, 12, op, opsize, size, oneway);
  a >>= c;
  try {
    // Called for a one-way request as well, where there is no result to unmarshal.
    if (c.ReceiveReply() == GIOP::NO_EXCEPTION) {
      if (!oneway) {
        CORBA::String_member back;
        back <<= c;
      }
      c.RequestCompleted();
    } else {
      // The exception's body has not been read at this point; the argument 1 goes with a reply
      // left unread, as it does in locate.
      c.RequestCompleted(1);
    }
  } catch (const CORBA::SystemException&) {
    // The server's system exception reply, completed by the engine.
  }
}

// The answer's status is not looked at: what matters is that both messages pass through the
// strands and are recorded there.
void locate(Rope* rope, const CORBA::Octet* key) {
  GIOP_C c(rope);
  c.IssueLocateRequest(key, 12);
  c.RequestCompleted(1);
}

// Runs client and server in one thread. A request's octets collect in the client strand's sent;
// when the client then wants its reply, raw_recv finds nothing and calls refill, which lets the
// server work and brings the answer back. Each step therefore runs inside the client's own read,
// with no locking between the two sides.
void conversation() {
  // Static so that it outlives this function: the servant holds a pointer to it and is not deleted
  // here.
  static korvotest::bareManager manager;
  // The key fuzz_giop_server's object has: a fixed seed makes it.
  korvoORB::seed.value(0, 0x4b4f5256);
  korvoORB::seed.value(1, 1);
  korvoORB::seed.value(2, 0);
  // Made after the seed is set, since its key comes from it. The other way round the key would not
  // match kServantKey.
  auto* servant = new echoServant(&manager);
  korvo::objectIsReady(servant);

  Anchor clientAnchor, serverAnchor;
  korvotest::memoryRope clientRope(&clientAnchor, 0), serverRope(&serverAnchor, 1, 0);
  pipeStrand* client;
  pipeStrand* server;
  {
    // The strand is built with its rope's lock held, and the block ends to release it before any
    // engine uses the rope. The server's strand below is made the same way.
    korvo_mutex_lock g(clientRope.pd_lock);
    client = new pipeStrand(&clientRope);
  }
  {
    korvo_mutex_lock g(serverRope.pd_lock);
    server = new pipeStrand(&serverRope);
  }
  // The client waits for a reply: the server handles what it has been sent
  // so far, one message at a time, and its answer becomes readable.
  std::size_t passed = 0, answered = 0;
  // Captures the strands and both offsets by reference, so it may run only while this function
  // does. passed and answered mark how much of each sent has been handed over, and only the part
  // after the mark is copied: with 100 octets sent and 60 passed, the last 40 go across.
  client->refill = [&] {
    server->in.insert(server->in.end(), client->sent.begin() + static_cast<std::ptrdiff_t>(passed), client->sent.end());
    passed = client->sent.size();
    Strand::Sync worker(server, 0, 0);
    // Several messages may have gathered since the last refill, so the loop goes on until the
    // server has used them all. A system exception ends it early.
    while (!server->in.empty()) {
      try {
        GIOP_S::dispatcher(server, korvo::objectTableTargets());
      } catch (const CORBA::SystemException&) {
        break;
      }
    }
    // Done after a break too, so that an answer sent before the exception still reaches the
    // client.
    client->in.insert(client->in.end(), server->sent.begin() + static_cast<std::ptrdiff_t>(answered), server->sent.end());
    answered = server->sent.size();
  };

  // fuzz_giop_reply's exchanges alternate echo (kind 0) and locate (kind 2).
  request(&clientRope, kServantKey, "echoString", "hello", false);   // reply with the string
  locate(&clientRope, kServantKey);                                  // OBJECT_HERE
  request(&clientRope, kServantKey, "noSuchOperation", "x", false);  // BAD_OPERATION
  locate(&clientRope, kOtherKey);                                    // UNKNOWN_OBJECT
  request(&clientRope, kOtherKey, "echoString", "lost", false);      // OBJECT_NOT_EXIST
  request(&clientRope, kServantKey, "echoString", "one way", true);  // no reply
  // The one-way call waits for no reply, so nothing reads from the client strand and refill does
  // not run by itself. Without this call the server would not handle the last request.
  client->refill();

  std::vector<unsigned char> toServer{0x00, 0x00};  // no options, no read cap
  toServer.insert(toServer.end(), client->sent.begin(), client->sent.end());
  writeSeed("fuzz_giop_server", "conversation", toServer);
  // Two bits make one kind, the lowest pair first: 0x88 is 10 00 10 00, read as 0, 2, 0, 2. It has
  // to match the order of the calls above.
  std::vector<unsigned char> toClient{0x00, 0x00, 0x88};  // kinds 0 2 0 2
  toClient.insert(toClient.end(), server->sent.begin(), server->sent.end());
  writeSeed("fuzz_giop_reply", "conversation", toClient);
}


// ---- references

void addIiop(IOP::TaggedProfileList& list, const char* host, CORBA::UShort port, const CORBA::Octet* key,
             std::size_t keysize) {
  const tcpSocketEndpoint e(host, port);
  // The old length is the index of the new last element, which encodeProfile fills in place. The
  // list must be grown first, and tcpSocketFactoryType::init must have run, as main sees to before
  // references.
  const CORBA::ULong n = list.length();
  list.length(n + 1);
  tcpSocketFactoryType::singleton()->encodeProfile(&e, key, keysize, list[n]);
}

// Takes the profile's data without its tag. No control octet is needed in front, because an IIOP
// profile body is an encapsulation and begins with its own byte order octet.
std::vector<unsigned char> octetsOf(const IOP::TaggedProfile& p) {
  const auto* b = p.profile_data.NP_data();
  return std::vector<unsigned char>(b, b + p.profile_data.length());
}

void references() {
  static const CORBA::Octet key12[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  IOP::TaggedProfileList one, two;
  addIiop(one, "127.0.0.1", 2809, kServantKey, 12);
  addIiop(two, "127.0.0.1", 2809, key12, 12);  // fuzz_objref's served object
  // The highest port there is, and an object key of no octets: a null pointer goes with the size
  // 0.
  addIiop(two, "localhost", 65535, nullptr, 0);
  const CORBA::ULong n = two.length();
  two.length(n + 1);
  two[n].tag = 99;  // a profile of another kind, kept as it is
  two[n].profile_data.length(3);

  writeSeed("fuzz_iiop_profile", "loopback_2809", octetsOf(one[0]));
  writeSeed("fuzz_iiop_profile", "localhost_empty_key", octetsOf(two[1]));

  auto text = [](const char* id, const IOP::TaggedProfileList* list) {
    // The String_var frees the text. The vector stops before the terminating null, so the seed is
    // the characters alone.
    CORBA::String_var t(IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>(id), list));
    return std::vector<unsigned char>(t.in(), t.in() + std::strlen(t.in()));
  };
  writeSeed("fuzz_ior_string", "echo", text("IDL:Echo:1.0", &one));
  writeSeed("fuzz_ior_string", "three_profiles", text(CosNaming_NamingContext_IntfRepoID, &two));
  // A null id and a null list stand for the nil reference, here and in the objref seeds.
  writeSeed("fuzz_ior_string", "nil", text(nullptr, nullptr));

  // fuzz_objref: octet 0 is the byte order (bit 0) and whether the type
  // "IDL:Fuzz:1.0" is expected (bit 1).
  auto objref = [](const char* name, unsigned char expectFuzz, const char* id, const IOP::TaggedProfileList* list) {
    MemBufferedStream s;
    korvo::marshalIor(id, list, s);
    // expectFuzz is or-ed in unshifted, so callers pass the bit's value, 2, and not 1. On a
    // little-endian host that makes a control octet of 3.
    writeSeed("fuzz_objref", name, bytesOf(static_cast<unsigned char>((hostIsLittle() ? 1 : 0) | expectFuzz), s));
  };
  objref("served_object", 2, "IDL:Fuzz:1.0", &two);
  objref("other_type_anywhere", 0, "IDL:Echo:1.0", &one);
  objref("nil", 2, nullptr, nullptr);
}

}  // namespace

// fuzz_dynany: Anys built with DynAny, one per composite kind, nested.
void dynAnyValues(CORBA::ORB_ptr orb) {
  // to_any gives a new Any that the caller must delete, hence the unique_ptr. It is a snapshot, so
  // the same DynAny can be changed and seeded again, as the union is below.
  const auto seed = [](const char* name, CORBA::DynAny_ptr d) {
    std::unique_ptr<CORBA::Any> a(d->to_any());
    MemBufferedStream s;
    *a >>= s;
    writeSeed("fuzz_dynany", name, bytesOf(hostIsLittle() ? 1 : 0, s));
  };
  CORBA::TypeCode_var str = new CORBA::TypeCode(CORBA::tk_string, 0);
  // Each entry gets a reference of its own through _duplicate, which leaves the runtime's
  // constants and the local variables with theirs.
  CORBA::PR_structMember pm[] = {{"x", CORBA::TypeCode::_duplicate(CORBA::_tc_short)},
                                 {"d", CORBA::TypeCode::_duplicate(CORBA::_tc_double)}};
  CORBA::TypeCode_var point = new CORBA::TypeCode(CORBA::tk_struct, "IDL:P:1.0", "P", pm, 2);
  CORBA::TypeCode_var points = new CORBA::TypeCode(CORBA::tk_sequence, 0, *point);
  CORBA::PR_unionMember um[] = {{"n", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 1},
                                {"s", CORBA::TypeCode::_duplicate(str), 2},
                                {"p", CORBA::TypeCode::_duplicate(points), 0}};
  // The last argument is the index of the default member, here 2 for "p". That entry's label of 0
  // is only a placeholder.
  CORBA::TypeCode_var un = new CORBA::TypeCode("IDL:U:1.0", "U", *CORBA::_tc_long, um, 3, 2);
  CORBA::DynUnion_var u = orb->create_dyn_union(un);
  u->member_name("p");
  {
    // _narrow returns a separate reference; the temporary DynAny_var releases the one that
    // member() returned.
    CORBA::DynSequence_var ps = CORBA::DynSequence::_narrow(CORBA::DynAny_var(u->member()));
    ps->length(2);
    for (CORBA::Short i = 0; i < 2; ++i) {
      CORBA::DynAny_var e = ps->current_component();
      // Each insert into the struct moves on to its next member, so x and d are filled in turn
      // with no call to next: the elements become {0, 0.5} and {1, 1.5}. The sequence does not
      // move by itself, which is why ps->next() ends the loop body.
      e->insert_short(i);
      e->insert_double(i + 0.5);
      ps->next();
    }
  }
  seed("union_of_sequence_of_struct", u);
  {
    // A recursive struct built level by level: a chain three deep.
    CORBA::TypeCode_var self = CORBA::TypeCode::NP_recursiveTc("IDL:N:1.0");
    CORBA::PR_structMember nm[] = {{"v", CORBA::TypeCode::_duplicate(CORBA::_tc_long)},
                                   {"next", new CORBA::TypeCode(CORBA::tk_sequence, 0, *self)}};
    // The repository id equals the one given to NP_recursiveTc, and that is what ties the
    // placeholder inside "next" to this struct.
    CORBA::TypeCode_var node = new CORBA::TypeCode(CORBA::tk_struct, "IDL:N:1.0", "N", nm, 2);
    CORBA::DynStruct_var top = orb->create_dyn_struct(node);
    CORBA::DynAny_var at = CORBA::DynAny::_duplicate(top);
    for (CORBA::Long level = 1; level <= 3; ++level) {
      // Fills v and moves on to "next", so current_component below is the sequence. Levels 1 and 2
      // give it one element and step down into it; level 3 gives it none, which ends the chain.
      at->insert_long(level);
      CORBA::DynSequence_var next = CORBA::DynSequence::_narrow(CORBA::DynAny_var(at->current_component()));
      next->length(level < 3 ? 1 : 0);
      if (level < 3) at = next->current_component();
    }
    seed("recursive_chain", top);
    top->destroy();
  }
  u->member_name("s");
  CORBA::DynAny_var(u->member())->insert_string("text");
  seed("union_string", u);
  // A long member whose octets, read as the other members, would be a
  // string length or sequence count far beyond the value.
  u->member_name("n");
  CORBA::DynAny_var(u->member())->insert_long(100000);
  seed("union_long_100000", u);
  char red[] = "red", green[] = "green";
  char* names[] = {red, green};
  CORBA::TypeCode_var colour = new CORBA::TypeCode("IDL:C:1.0", "C", names, 2);
  CORBA::TypeCode_var colours = new CORBA::TypeCode(CORBA::tk_array, 3, *colour);
  CORBA::DynArray_var arr = orb->create_dyn_array(colours);
  for (CORBA::ULong i = 0; i < 3; ++i) {
    CORBA::DynEnum_var e = CORBA::DynEnum::_narrow(CORBA::DynAny_var(arr->current_component()));
    // The enum has two members, so i % 2 stays in range and gives 0, 1, 0.
    e->value_as_ulong(i % 2);
    arr->next();
  }
  seed("array_of_enum", arr);
  CORBA::PR_structMember em[] = {{"code", CORBA::TypeCode::_duplicate(CORBA::_tc_ulong)},
                                 {"any", CORBA::TypeCode::_duplicate(CORBA::_tc_any)}};
  CORBA::TypeCode_var ex = new CORBA::TypeCode(CORBA::tk_except, "IDL:E:1.0", "E", em, 2);
  // An exception's members are handled like a struct's, so DynStruct serves for tk_except too.
  CORBA::DynStruct_var e = orb->create_dyn_struct(ex);
  e->insert_ulong(7);
  CORBA::Any inner;
  inner <<= CORBA::Double(2.5);
  e->insert_any(inner);
  seed("exception_with_any", e);
}

// fuzz_any: Anys as our runtime writes them, each behind the target's
// control octets (host byte order, memory stream or connection, offset) and
// after the offset's octets.
void anySeeds() {
  using CORBA::TypeCode;
  auto dup = [](CORBA::TypeCode_ptr t) { return TypeCode::_duplicate(t); };
  std::vector<std::pair<std::string, CORBA::Any>> anys;
  // The reference points into the vector and lasts only until the next add, which may move the
  // elements. Each caller fills the Any at once and keeps no reference.
  auto add = [&](const std::string& name) -> CORBA::Any& {
    anys.emplace_back(name, CORBA::Any());
    return anys.back().second;
  };
  // Takes over the reference to tc, so callers pass a new TypeCode or a duplicate. NP_fillInit
  // writes its filler first, and write must then put just the value, in the order and types that
  // tc describes.
  auto fill = [](CORBA::Any& a, CORBA::TypeCode_ptr tc, const std::function<void(MemBufferedStream&)>& write) {
    CORBA::TypeCode_var t(tc);
    MemBufferedStream v;
    t->NP_fillInit(v);
    write(v);
    a.NP_replaceData(t, v);
  };
  add("long") <<= CORBA::Long(7);
  add("double") <<= CORBA::Double(0.5);
  add("long_long") <<= CORBA::LongLong(-5);
  add("unsigned_long_long") <<= CORBA::ULongLong(0x8000000000000001ULL);
  add("long_double") <<= CORBA::LongDouble(-1.5L);
  // -12.345 has five digits, three of them after the point, so it fits six digits with a scale of
  // 3.
  add("fixed") <<= CORBA::Any::from_fixed(CORBA::Fixed("-12.345"), 6, 3);
  {
    const char* text = "text";
    add("string") <<= text;
  }
  add("bounded_string") <<= CORBA::Any::from_string("abc", 8);
  add("typecode") <<= CORBA::_tc_Object;
  add("objref_nil") <<= CORBA::Object::_nil();
  CORBA::PR_structMember sm[] = {{"n", dup(CORBA::_tc_long)}, {"w", dup(CORBA::_tc_double)},
                                 {"s", dup(CORBA::_tc_string)}};
  CORBA::TypeCode_var item(new TypeCode(CORBA::tk_struct, "IDL:Seed/Item:1.0", "Item", sm, 3));
  // The members mix alignments. Counted from an 8-octet boundary, the octet lies at 0, the long
  // long at 8 to 15, the fixed of four digits in three octets at 16 to 18, and the long double
  // starts at 24.
  CORBA::PR_structMember wm[] = {{"o", dup(CORBA::_tc_octet)},
                                 {"ll", dup(CORBA::_tc_longlong)},
                                 {"f", new TypeCode(4, 1)},
                                 {"ld", dup(CORBA::_tc_longdouble)}};
  fill(add("struct_of_wide_members"), new TypeCode(CORBA::tk_struct, "IDL:Seed/Wide:1.0", "Wide", wm, 4),
       [](MemBufferedStream& v) {
         CORBA::Octet(1) >>= v;
         CORBA::LongLong(2) >>= v;
         korvo::cdr_put_fixed(CORBA::Fixed("3.5"), 4, 1, v);
         CORBA::LongDouble(0.25L) >>= v;
       });
  {
    // A tree of a recursive struct: a root with two children.
    CORBA::TypeCode_var self = TypeCode::NP_recursiveTc("IDL:Seed/Tree:1.0");
    CORBA::PR_structMember tm[] = {{"d", dup(CORBA::_tc_double)},
                                   {"kids", new TypeCode(CORBA::tk_sequence, 0, *self)}};
    fill(add("recursive_tree"), new TypeCode(CORBA::tk_struct, "IDL:Seed/Tree:1.0", "Tree", tm, 2),
         [](MemBufferedStream& v) {
           // Values go depth first: the root's d and its count of 2, then each child with its d
           // and a count of 0.
           CORBA::Double(1) >>= v;
           CORBA::ULong(2) >>= v;
           for (double d : {2.0, 3.0}) {
             CORBA::Double(d) >>= v;
             CORBA::ULong(0) >>= v;
           }
         });
  }
  // Duplicated because fill takes over the reference, while item is still needed for the sequence
  // below.
  fill(add("struct"), dup(item), [](MemBufferedStream& v) {
    CORBA::Long(1) >>= v;
    CORBA::Double(2.5) >>= v;
    korvo::cdr_put_string("one", v);
  });
  fill(add("sequence_of_structs"), new TypeCode(CORBA::tk_sequence, 0, *item), [](MemBufferedStream& v) {
    CORBA::ULong(2) >>= v;
    for (CORBA::Long i = 0; i < 2; ++i) {
      i >>= v;
      CORBA::Double(i) >>= v;
      korvo::cdr_put_string("x", v);
    }
  });
  CORBA::PR_structMember am[] = {{"c", dup(CORBA::_tc_char)}, {"a", dup(CORBA::_tc_any)}};
  fill(add("struct_with_any"), new TypeCode(CORBA::tk_struct, "IDL:Seed/Holder:1.0", "Holder", am, 2),
       [](MemBufferedStream& v) {
         CORBA::Char('c') >>= v;
         CORBA::Any inner;
         inner <<= CORBA::Double(-1.0);
         inner >>= v;
       });
  CORBA::PR_unionMember um[] = {{"l", dup(CORBA::_tc_long), 1}, {"d", dup(CORBA::_tc_double), 0}};
  fill(add("union_default"), new TypeCode("IDL:Seed/U:1.0", "U", *CORBA::_tc_short, um, 2, 1),
       [](MemBufferedStream& v) {
         // 9 is not the label of "l", so it selects the default member at index 1, and a double
         // has to follow. Six octets of padding lie between the two when the short starts on an
         // 8-octet boundary.
         CORBA::Short(9) >>= v;
         CORBA::Double(4.0) >>= v;
       });
  CORBA::PR_structMember em[] = {{"code", dup(CORBA::_tc_long)}};
  fill(add("exception"), new TypeCode(CORBA::tk_except, "IDL:Seed/Oops:1.0", "Oops", em, 1),
       [](MemBufferedStream& v) {
         // An exception's value carries its repository id before its members, which a struct's
         // value does not.
         korvo::cdr_put_string("IDL:Seed/Oops:1.0", v);
         CORBA::Long(3) >>= v;
       });
  char red[] = "red", green[] = "green";
  char* names[] = {red, green};
  fill(add("enum"), new TypeCode("IDL:Seed/Colour:1.0", "Colour", names, 2),
       [](MemBufferedStream& v) { CORBA::ULong(1) >>= v; });
  // An array's length is in its TypeCode, so the elements follow with no count before them.
  fill(add("array"), new TypeCode(CORBA::tk_array, 2, *CORBA::_tc_double), [](MemBufferedStream& v) {
    CORBA::Double(1) >>= v;
    CORBA::Double(2) >>= v;
  });
  {
    CORBA::Any inner;
    inner <<= CORBA::Long(5);
    add("any_in_any") <<= inner;
  }
  for (auto& [name, a] : anys) {
    // Each Any gives four seeds. Writing it after four zero octets shifts it against the 8-octet
    // boundaries, so the padding inside it may differ from that at phase 0.
    for (unsigned phase : {0u, 4u}) {
      for (unsigned connection : {0u, 1u}) {
        MemBufferedStream s;
        for (unsigned i = 0; i < phase; ++i) CORBA::Octet(0) >>= s;
        a >>= s;
        // The phase is stored as a number from bit 2 up. On a little-endian host phase 4 over a
        // connection gives 1 | 2 | 16 = 19.
        std::vector<unsigned char> out{static_cast<unsigned char>((hostIsLittle() ? 1 : 0) | (connection << 1) | (phase << 2)),
                                       0};
        const auto* p = static_cast<const unsigned char*>(s.startofstream());
        out.insert(out.end(), p, p + s.alreadyWritten());
        writeSeed("fuzz_any", name + "_" + std::to_string(phase) + (connection ? "_net" : "_mem"), out);
      }
    }
  }
}

// fuzz_typecode and fuzz_tc_parse: TypeCodes of every kind as the runtime
// builds and writes them, and values of them written by the runtime's own
// operators. fuzz_typecode's seeds are a control octet (host byte order)
// then a few TypeCodes; fuzz_tc_parse's a control octet (host byte order for
// both, normal mode or memory alignment, destination offset 0 or 4), one
// TypeCode, then two values of it.
void typeCodeSeeds() {
  using CORBA::TypeCode;
  auto dup = [](CORBA::TypeCode_ptr t) { return TypeCode::_duplicate(t); };
  struct Seed {
    // Becomes part of several file names, so it must be unique among the seeds.
    std::string name;
    CORBA::TypeCode_var tc;
    std::function<void(MemBufferedStream&)> value;
  };
  std::vector<Seed> seeds;
  // Takes over the reference to tc. Many of the value functions capture locals of this function by
  // reference, so they may be called only before it returns, as the loops at the end do.
  auto add = [&](const std::string& name, CORBA::TypeCode_ptr tc, std::function<void(MemBufferedStream&)> value) {
    seeds.push_back(Seed{name, tc, std::move(value)});
  };
  auto str = [](const char* text, MemBufferedStream& s) {
    CORBA::String_member m;
    m = text;
    m >>= s;
  };
  add("long", dup(CORBA::_tc_long), [](MemBufferedStream& s) { CORBA::Long(-5) >>= s; });
  add("double", dup(CORBA::_tc_double), [](MemBufferedStream& s) { CORBA::Double(2.5) >>= s; });
  add("string", new TypeCode(CORBA::tk_string, 8), [&](MemBufferedStream& s) { str("abc", s); });
  add("object", dup(CORBA::_tc_Object), [](MemBufferedStream& s) { CORBA::Object::marshalObjRef(CORBA::Object::_nil(), s); });
  add("typecode", dup(CORBA::_tc_TypeCode), [](MemBufferedStream& s) { *CORBA::_tc_Object >>= s; });
  CORBA::PR_structMember pm[] = {
      {"c", dup(CORBA::_tc_char)}, {"d", dup(CORBA::_tc_double)}, {"s", dup(CORBA::_tc_string)}, {"l", dup(CORBA::_tc_long)}};
  CORBA::TypeCode_var point = new TypeCode(CORBA::tk_struct, "IDL:Seed/Point:1.0", "Point", pm, 4);
  // Must follow pm member by member. From an 8-octet boundary c lies at 0, d at 8 to 15, the
  // string's count at 16 and its two characters at 20, and l at 24 to 27. The value ends at 28, so
  // a second one straight after it has its padding in other places.
  auto pointValue = [&](MemBufferedStream& s) {
    CORBA::Char('x') >>= s;
    CORBA::Double(1.25) >>= s;
    str("p", s);
    CORBA::Long(3) >>= s;
  };
  add("struct", dup(point), pointValue);
  add("sequence_of_struct", new TypeCode(CORBA::tk_sequence, 0, *point), [&](MemBufferedStream& s) {
    CORBA::ULong(2) >>= s;
    pointValue(s);
    pointValue(s);
  });
  add("array_of_short", new TypeCode(CORBA::tk_array, 3, *CORBA::_tc_short), [](MemBufferedStream& s) {
    for (CORBA::Short v : {1, 2, 3}) v >>= s;
  });
  add("octets", new TypeCode(CORBA::tk_sequence, 0, *CORBA::_tc_octet), [](MemBufferedStream& s) {
    CORBA::ULong(3) >>= s;
    for (CORBA::Octet v : {1, 2, 3}) v >>= s;
  });
  char* colours[] = {const_cast<char*>("red"), const_cast<char*>("green"), const_cast<char*>("blue")};
  CORBA::TypeCode_var colour = new TypeCode("IDL:Seed/Colour:1.0", "Colour", colours, 3);
  add("enum", dup(colour), [](MemBufferedStream& s) { CORBA::ULong(2) >>= s; });
  // An alias adds nothing to the value, which is written as the ULong it names.
  add("alias", new TypeCode("IDL:Seed/Id:1.0", "Id", *CORBA::_tc_ulong), [](MemBufferedStream& s) { CORBA::ULong(9) >>= s; });
  // One discriminator type for the union below, with a function that writes a label in that type's
  // own width. tc is borrowed, not owned: the constants and colour outlive the list.
  struct Disc {
    const char* name;
    CORBA::TypeCode_ptr tc;
    std::function<void(MemBufferedStream&)> label;
  };
  const std::vector<Disc> discs = {
      {"short", CORBA::_tc_short, [](MemBufferedStream& s) { CORBA::Short(2) >>= s; }},
      {"long", CORBA::_tc_long, [](MemBufferedStream& s) { CORBA::Long(2) >>= s; }},
      {"boolean", CORBA::_tc_boolean, [](MemBufferedStream& s) { CORBA::Octet(2) >>= s; }},
      {"enum", colour.in(), [](MemBufferedStream& s) { CORBA::ULong(2) >>= s; }},
  };
  for (const Disc& d : discs) {
    CORBA::PR_unionMember um[] = {
        {"d", dup(CORBA::_tc_double), 1}, {"p", dup(point), 2}, {"o", dup(CORBA::_tc_octet), 0}};
    add(std::string("union_") + d.name, new TypeCode("IDL:Seed/U:1.0", "U", *d.tc, um, 3, 2), [&, d](MemBufferedStream& s) {
      // The label written is the one of "p", so a point must follow it.
      d.label(s);
      pointValue(s);
    });
  }
  std::vector<CORBA::PR_structMember> wide;
  for (int i = 0; i < 200; ++i) {
    static const char* names[] = {"a", "b", "c", "d"};
    CORBA::TypeCode_ptr types[] = {CORBA::_tc_long, CORBA::_tc_double, CORBA::_tc_string, colour.in()};
    // The value function given to add below repeats this cycle of four in its switch; the two must
    // be changed together.
    wide.push_back({names[i % 4], dup(types[i % 4])});
  }
  add("wide_struct", new TypeCode(CORBA::tk_struct, "IDL:Seed/Wide:1.0", "Wide", wide.data(), 200), [&](MemBufferedStream& s) {
    for (int i = 0; i < 200; ++i) {
      switch (i % 4) {
        case 0: CORBA::Long(i) >>= s; break;
        case 1: CORBA::Double(i) >>= s; break;
        case 2: str("w", s); break;
        default: CORBA::ULong(1) >>= s;
      }
    }
  });

  // Recursive types: a tree of structs, the same through a typedef, and a
  // union holding a sequence of itself. Their seeds go to
  // fuzz_tc_indirection too.
  const std::size_t firstRecursive = seeds.size();
  auto treeValue = [](MemBufferedStream& s) {
    // A root with two children, the second with one child of its own.
    for (double d : {1.0, 2.0}) {
      // Gives 1 with a count of 2, then 2 with a count of 0, the first child. The lines after the
      // loop add the second child, 3 with a count of 1, and its own child, 4 with a count of 0.
      CORBA::Double(d) >>= s;
      CORBA::ULong(d == 1.0 ? 2 : 0) >>= s;
    }
    CORBA::Double(3) >>= s;
    CORBA::ULong(1) >>= s;
    CORBA::Double(4) >>= s;
    CORBA::ULong(0) >>= s;
  };
  {
    CORBA::TypeCode_var self = TypeCode::NP_recursiveTc("IDL:Seed/Tree:1.0");
    CORBA::PR_structMember tm[] = {{"d", dup(CORBA::_tc_double)},
                                   {"kids", new TypeCode(CORBA::tk_sequence, 0, *self)}};
    add("recursive_struct", new TypeCode(CORBA::tk_struct, "IDL:Seed/Tree:1.0", "Tree", tm, 2), treeValue);
    CORBA::TypeCode_var kids = new TypeCode(CORBA::tk_sequence, 0, *self);
    // Only the TypeCode differs from recursive_struct: the typedef leaves no trace in the value,
    // so treeValue serves both.
    CORBA::PR_structMember am[] = {{"d", dup(CORBA::_tc_double)}, {"kids", new TypeCode("IDL:Seed/Kids:1.0", "Kids", *kids)}};
    add("recursive_typedef", new TypeCode(CORBA::tk_struct, "IDL:Seed/Tree:1.0", "Tree", am, 2), treeValue);
    CORBA::PR_unionMember um[] = {{"v", dup(CORBA::_tc_long), 1}, {"more", TypeCode::NP_recursiveSequenceTc(0, 1), 2}};
    // The last argument, -1, says that there is no default member. The value selects "more" with
    // label 2, then a count of 2 and two unions, each with label 1 and a long: 1 and 7.
    add("recursive_union", new TypeCode("IDL:Seed/RU:1.0", "RU", *CORBA::_tc_long, um, 2, -1), [](MemBufferedStream& s) {
      CORBA::Long(2) >>= s;
      CORBA::ULong(2) >>= s;
      for (CORBA::Long v : {1, 7}) {
        CORBA::Long(1) >>= s;
        v >>= s;
      }
    });
  }

  const unsigned char order = hostIsLittle() ? 1 : 0;
  for (std::size_t i = firstRecursive; i < seeds.size(); ++i) {
    for (unsigned phase4 : {0u, 1u}) {
      MemBufferedStream s;
      *seeds[i].tc >>= s;
      // Written into the TypeCode's own stream, so the value's alignment goes on from where the
      // TypeCode ends. The two phases write the same octets here and differ only in bit 1 of the
      // control octet.
      seeds[i].value(s);
      std::vector<unsigned char> out{static_cast<unsigned char>(order | (phase4 << 1))};
      const auto* p = static_cast<const unsigned char*>(s.startofstream());
      out.insert(out.end(), p, p + s.alreadyWritten());
      writeSeed("fuzz_tc_indirection", seeds[i].name + (phase4 ? "_phase4" : ""), out);
    }
  }
  {
    MemBufferedStream all;
    // One stream holds them all, so each TypeCode after the first starts where the one before it
    // ended.
    for (const Seed& seed : seeds) *seed.tc >>= all;
    std::vector<unsigned char> out{order};
    const auto* p = static_cast<const unsigned char*>(all.startofstream());
    out.insert(out.end(), p, p + all.alreadyWritten());
    writeSeed("fuzz_typecode", "all_kinds", out);
  }
  for (const Seed& seed : seeds) {
    MemBufferedStream t;
    *seed.tc >>= t;
    std::vector<unsigned char> one{order};
    const auto* tp = static_cast<const unsigned char*>(t.startofstream());
    one.insert(one.end(), tp, tp + t.alreadyWritten());
    writeSeed("fuzz_typecode", seed.name, one);
    for (unsigned memAlign : {0u, 1u}) {
      // The values start on an 8-octet boundary of their own stream.
      MemBufferedStream v;
      // The second value starts wherever the first ends, often at another phase, so the two may be
      // padded differently.
      seed.value(v);
      seed.value(v);
      // Both byte order bits are the host's. Memory alignment also sets bit 5, which is 4 in the
      // three-bit prefix field: on a little-endian host the octet is 1 | 2 | 4 | 32 = 39, and 3
      // without it.
      std::vector<unsigned char> out{static_cast<unsigned char>(order | (order << 1) | (memAlign << 2) | (memAlign << 5))};
      out.insert(out.end(), tp, tp + t.alreadyWritten());
      const auto* vp = static_cast<const unsigned char*>(v.startofstream());
      out.insert(out.end(), vp, vp + v.alreadyWritten());
      writeSeed("fuzz_tc_parse", seed.name + (memAlign ? "_aligned" : ""), out);
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  // Has to come before the first of the calls below, all of which end in writeSeed.
  outDir = argv[1];
  // The runtime is set up piece by piece here, and the seeds that need only these pieces are
  // written before ORB_init is called. conversation needs the object part for its servant, and
  // references the TCP factory that init makes.
  korvoObject::globalInit();
  korvo::setDefaultPrincipal();
  exceptionReplies();
  cdrSequences();
  conversation();
  tcpSocketFactoryType::init();
  references();
  anySeeds();
  typeCodeSeeds();
  int orbArgc = 1;
  char orbName[] = "make_corpus";
  // Ended by a null pointer like main's own argv, with the name in a writable array, since
  // ORB_init takes the arguments as ones it may change.
  char* orbArgv[] = {orbName, nullptr};
  dynAnyValues(CORBA::ORB_init(orbArgc, orbArgv, "korvoORB2"));
  return 0;
}
