// korvo_bench_client: the load driver (harness/load_harness.h) calling
// Echo::echoString on the object whose stringified reference is in the file
// named by --target. Each client thread narrows its own reference; they share
// the runtime's rope to the server, which opens at most
// korvoORB::maxTcpConnectionPerServer connections, so --conn-per-thread
// raises that tunable to the thread count. --sizes prints the GIOP request
// and reply sizes of one call, for the raw TCP ping-pong to copy. --any
// calls AnyEcho::echoAny instead (the reference in the target file with
// ".any" appended), with an Any holding a sequence of structs {long, double,
// string}; --any-after-long calls echoAfterLong, whose long before the Any
// puts the Any's value at the other 8-octet phase of the message. --structs
// calls Bench::StructEcho::echoItems (the reference in the target file with
// ".structs" appended) through the stubs korvo_idl generates from
// bench/idl/struct_echo.idl, with a sequence of the same structs. --items
// sets how many structs (1,000 unless given).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "any_echo.h"
#include "echo/echo.h"
#include "harness/load_harness.h"
#include "struct_echo.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/invocation.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/object_key.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "korvoORB/typecode.h"

namespace {

const char kOperation[] = "echoString";

class KorvoCaller : public bench::Caller {
 public:
  KorvoCaller(CORBA::ORB_ptr orb, const std::string& ior, const std::string& payload) : pd_payload(payload) {
    CORBA::Object_var obj = orb->string_to_object(ior.c_str());
    pd_echo = Echo::_narrow(obj);
    if (CORBA::is_nil(pd_echo)) throw std::runtime_error("the reference is not an Echo");
  }

  // One call with the control message that ends the benchmark server.
  void quitServer() { CORBA::String_var r = pd_echo->echoString("\x01quit"); }

  void call() override {
    CORBA::String_var r;
    try {
      r = pd_echo->echoString(pd_payload.c_str());
    } catch (const CORBA::SystemException& e) {
      throw std::runtime_error(std::string("echoString raised ") + e.NP_RepositoryId());
    }
    const char* s = r.in();
    if (std::strlen(s) != pd_payload.size() || std::memcmp(s, pd_payload.data(), pd_payload.size()) != 0)
      throw std::runtime_error("echoString answered a different string");
  }

 private:
  const std::string pd_payload;
  Echo_var pd_echo;
};

// The Any every call sends: sequence<Item> with count elements, where
// struct Item { long id; double weight; string label; }.
void fillItems(CORBA::Any& a, CORBA::ULong count) {
  CORBA::PR_structMember members[] = {{"id", CORBA::TypeCode::_duplicate(CORBA::_tc_long)},
                                      {"weight", CORBA::TypeCode::_duplicate(CORBA::_tc_double)},
                                      {"label", CORBA::TypeCode::_duplicate(CORBA::_tc_string)}};
  CORBA::TypeCode_var item(new CORBA::TypeCode(CORBA::tk_struct, "IDL:Bench/Item:1.0", "Item", members, 3));
  CORBA::TypeCode_var seq(new CORBA::TypeCode(CORBA::tk_sequence, 0, *item));
  MemBufferedStream s;
  seq->NP_fillInit(s);
  count >>= s;
  for (CORBA::Long i = 0; i < static_cast<CORBA::Long>(count); ++i) {
    i >>= s;
    CORBA::Double(i * 0.5) >>= s;
    const std::string label = "item-" + std::to_string(i);
    korvo::cdr_put_string(label.c_str(), s);
  }
  a.NP_replaceData(seq, s);
}

class KorvoAnyCaller : public bench::Caller {
 public:
  KorvoAnyCaller(CORBA::ORB_ptr orb, const std::string& ior, int items, bool afterLong) : pd_afterLong(afterLong) {
    CORBA::Object_var obj = orb->string_to_object(ior.c_str());
    pd_echo = AnyEcho::_narrow(obj);
    if (CORBA::is_nil(pd_echo)) throw std::runtime_error("the reference is not an AnyEcho");
    fillItems(pd_sent, static_cast<CORBA::ULong>(items));
    // An Any keeps the value at the 8-octet phase it was read at: the octets
    // it holds after reading it at either phase, written after 0 and 4
    // octets and read back.
    for (int i = 0; i < 2; ++i) {
      MemBufferedStream wire;
      if (i) CORBA::ULong(0) >>= wire;
      pd_sent >>= wire;
      wire.skip(4 * i);
      pd_read[i] <<= wire;
      pd_read[i].NP_getBuffer(pd_view[i]);
    }
  }

  void call() override {
    CORBA::Any_var r;
    try {
      if (pd_afterLong) {
        CORBA::Any* out = nullptr;
        if (pd_echo->echoAfterLong(7, pd_sent, out) != 7) throw std::runtime_error("echoAfterLong answered another long");
        r = out;
      } else {
        r = pd_echo->echoAny(pd_sent);
      }
    } catch (const CORBA::SystemException& e) {
      throw std::runtime_error(std::string("echoAny raised ") + e.NP_RepositoryId());
    }
    // The same TypeCode gives the same value octets at the same phase:
    // compare them with those the value has at either phase.
    MemBufferedStream v;
    r->NP_getBuffer(v);
    if (!sameOctets(v, pd_view[0]) && !sameOctets(v, pd_view[1]))
      throw std::runtime_error("echoAny answered a different value");
  }

 private:
  static bool sameOctets(const MemBufferedStream& a, const MemBufferedStream& b) {
    return a.unRead() == b.unRead() && std::memcmp(a.data(), b.data(), a.unRead()) == 0;
  }

  const bool pd_afterLong;
  CORBA::Any pd_sent;
  CORBA::Any pd_read[2];
  MemBufferedStream pd_view[2];
  AnyEcho_var pd_echo;
};

// The generated-stub call: the same 1,000 items as a typed sequence.
class KorvoStructCaller : public bench::Caller {
 public:
  KorvoStructCaller(CORBA::ORB_ptr orb, const std::string& ior, int items) {
    CORBA::Object_var obj = orb->string_to_object(ior.c_str());
    pd_echo = Bench::StructEcho::_narrow(obj);
    if (CORBA::is_nil(pd_echo)) throw std::runtime_error("the reference is not a Bench::StructEcho");
    pd_sent.length(static_cast<CORBA::ULong>(items));
    for (CORBA::ULong i = 0; i < pd_sent.length(); ++i) {
      pd_sent[i].id = static_cast<CORBA::Long>(i);
      pd_sent[i].weight = i * 0.5;
      pd_sent[i].label = CORBA::string_dup(("item-" + std::to_string(i)).c_str());
    }
  }

  void call() override {
    Bench::ItemSeq_var r;
    try {
      r = pd_echo->echoItems(pd_sent);
    } catch (const CORBA::SystemException& e) {
      throw std::runtime_error(std::string("echoItems raised ") + e.NP_RepositoryId());
    }
    if (r->length() != pd_sent.length()) throw std::runtime_error("echoItems answered a different length");
    for (CORBA::ULong i = 0; i < pd_sent.length(); ++i) {
      const Bench::Item& a = r[i];
      const Bench::Item& b = pd_sent[i];
      if (a.id != b.id || a.weight != b.weight || std::strcmp(a.label, b.label) != 0)
        throw std::runtime_error("echoItems answered a different item");
    }
  }

 private:
  Bench::ItemSeq pd_sent;
  Bench::StructEcho_var pd_echo;
};

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  const bench::Options opts = bench::parseOptions(argc, argv);

  if (opts.sizesOnly) {
    const std::string payload = bench::makePayload(opts.size);
    const CORBA::ULong req =
        korvo::stringArgSize(GIOP_C::RequestHeaderSize(korvoObjectKey::size, sizeof(kOperation)),
                             korvo::cdr_string_length(payload.c_str()));
    const CORBA::ULong rep = korvo::stringArgSize(GIOP_S::ReplyHeaderSize(), korvo::cdr_string_length(payload.c_str()));
    std::printf("SIZES size=%zu req_bytes=%lu rep_bytes=%lu\n", opts.size, static_cast<unsigned long>(req),
                static_cast<unsigned long>(rep));
    return 0;
  }
  if (opts.connPerThread)
    korvoORB::maxTcpConnectionPerServer =
        std::max<CORBA::ULong>(korvoORB::maxTcpConnectionPerServer, static_cast<CORBA::ULong>(opts.threads));
  if (opts.anyArg) {
    const std::string anyIor = bench::readSmallFile(opts.target + ".any");
    return bench::runLoad("korvo", opts,
                          [&](int, const std::string&) {
                            return std::make_unique<KorvoAnyCaller>(orb, anyIor, opts.items, opts.anyAfterLong);
                          });
  }
  if (opts.structsArg) {
    const std::string structIor = bench::readSmallFile(opts.target + ".structs");
    return bench::runLoad("korvo", opts,
                          [&](int, const std::string&) {
                            return std::make_unique<KorvoStructCaller>(orb, structIor, opts.items);
                          });
  }
  const std::string ior = bench::readSmallFile(opts.target);
  if (opts.quit) {
    KorvoCaller quit(orb, ior, std::string());
    quit.quitServer();
    return 0;
  }
  return bench::runLoad("korvo", opts, [&](int, const std::string& payload) {
    return std::make_unique<KorvoCaller>(orb, ior, payload);
  });
}
