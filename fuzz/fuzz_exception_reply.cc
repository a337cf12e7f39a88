// Arbitrary reply bodies for the client stubs: a naming context or binding
// iterator proxy calls one operation over a memory strand whose peer answers
// the existence check with OBJECT_HERE and then sends one Reply, with the
// status the input picks, whose body is the input. The stubs decode user
// exception bodies (NotFound, CannotProceed, InvalidName, AlreadyBound,
// NotEmpty, or an undeclared id), the engine decodes system exception bodies,
// and results (references, bindings, binding lists) are decoded as well. The
// call may only end normally, in a declared user exception or in a
// CORBA::SystemException; nothing may crash, hang, leak or allocate by a
// size read from the body. No handler retries, so one call is one exchange.
//
// Input: octet 0 bit 0 is the reply's byte order (1 little-endian), bits 1..2
// the status (0 USER_EXCEPTION, 1 SYSTEM_EXCEPTION, 2 NO_EXCEPTION, 3
// USER_EXCEPTION again), bits 3..5 the operation (resolve, bind, unbind,
// destroy, bind_new_context, new_context, list, the iterator's next_n), bit 6
// sets korvoORB::strictIIOP. The rest is the reply body after the status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "giop/principal.h"
#include "korvoORB/cos_naming.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/iop.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope.h"
#include "korvoORB/tunables.h"
#include "support/memory_strand.h"
#include "transport/anchor.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

using korvotest::memoryRope;
using korvotest::memoryStrand;

CORBA::Boolean noRetry(void*, CORBA::ULong, const CORBA::SystemException&) { return 0; }
CORBA::Boolean noRetryTransient(void*, CORBA::ULong, const CORBA::TRANSIENT&) { return 0; }
CORBA::Boolean noRetryComm(void*, CORBA::ULong, const CORBA::COMM_FAILURE&) { return 0; }

// GIOP 1.0 messages in one byte order, sizes patched in by end().
class wire {
 public:
  explicit wire(bool le) : pd_le(le) {}
  void header(std::uint8_t type) {
    pd_start = pd_b.size();
    const std::uint8_t h[] = {'G', 'I', 'O', 'P', 1, 0, std::uint8_t(pd_le ? 1 : 0), type, 0, 0, 0, 0};
    pd_b.insert(pd_b.end(), h, h + sizeof h);
  }
  void ulong(std::uint32_t v) {
    while ((pd_b.size() - pd_start) % 4) pd_b.push_back(0);
    for (int i = 0; i < 4; ++i) pd_b.push_back(std::uint8_t(v >> (pd_le ? 8 * i : 8 * (3 - i))));
  }
  void octets(const std::uint8_t* p, std::size_t n) { pd_b.insert(pd_b.end(), p, p + n); }
  void end() {
    const std::uint32_t size = static_cast<std::uint32_t>(pd_b.size() - pd_start - 12);
    for (int i = 0; i < 4; ++i) pd_b[pd_start + 8 + i] = std::uint8_t(size >> (pd_le ? 8 * i : 8 * (3 - i)));
  }
  const std::vector<std::uint8_t>& bytes() const { return pd_b; }

 private:
  bool pd_le;
  std::size_t pd_start = 0;
  std::vector<std::uint8_t> pd_b;
};

// A proxy on rope; it copies the key and the (empty) profile list.
template <class P>
P* proxyOn(Rope* rope) {
  CORBA::Octet key[4] = {'c', 't', 'x', '1'};
  IOP::TaggedProfileList none;
  rope->incrRefCount();  // the proxy takes this reference over
  CORBA::Object* obj = korvo::newProxy<P>(rope, key, 4, &none, 0);
  P* p = dynamic_cast<P*>(obj);
  require(p != nullptr);
  return p;
}

CosNaming::Name oneName() {
  CosNaming::Name n;
  n.length(1);
  n[0].id = CORBA::string_dup("a");
  n[0].kind = CORBA::string_dup("");
  return n;
}

void call(int op, Rope* rope) {
  if (op == 7) {
    CosNaming::BindingIterator_var it(proxyOn<CosNaming::_proxy_BindingIterator>(rope));
    CosNaming::BindingList_var bl;
    it->next_n(3, bl);
    require(bl.operator->() != nullptr);
    return;
  }
  CosNaming::NamingContext_var ctx(proxyOn<CosNaming::_proxy_NamingContext>(rope));
  const CosNaming::Name name = oneName();
  switch (op) {
    case 0: {
      CORBA::Object_var r(ctx->resolve(name));
      break;
    }
    case 1: ctx->bind(name, CORBA::Object::_nil()); break;
    case 2: ctx->unbind(name); break;
    case 3: ctx->destroy(); break;
    case 4: {
      CosNaming::NamingContext_var r(ctx->bind_new_context(name));
      break;
    }
    case 5: {
      CosNaming::NamingContext_var r(ctx->new_context());
      break;
    }
    default: {
      CosNaming::BindingList_var bl;
      CosNaming::BindingIterator_var bi;
      ctx->list(2, bl, bi);
      require(bl.operator->() != nullptr);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const bool once = [] {
    korvoORB::traceLevel = 0;
    korvoObject::globalInit();
    korvo::setDefaultPrincipal();
    korvoORB::MaxMessageSize(1u << 20);
    korvoORB::installTransientExceptionHandler(nullptr, noRetryTransient);
    korvoORB::installCommFailureExceptionHandler(nullptr, noRetryComm);
    korvoORB::installSystemExceptionHandler(nullptr, noRetry);
    return true;
  }();
  (void)once;
  const bool le = data[0] & 1;
  static const std::uint32_t statuses[] = {GIOP::USER_EXCEPTION, GIOP::SYSTEM_EXCEPTION, GIOP::NO_EXCEPTION,
                                           GIOP::USER_EXCEPTION};
  const std::uint32_t status = statuses[(data[0] >> 1) & 3];
  const int op = (data[0] >> 3) & 7;
  korvoORB::strictIIOP = (data[0] >> 6) & 1;

  // Request ids on a fresh strand start at 1: the existence check, then the
  // operation. Each answer is readable only once its request has gone: a
  // reply already waiting when the operation starts would make the client
  // retire the connection as one its peer closed, and no body would ever be
  // read.
  wire w(le);
  w.header(GIOP::LocateReply);
  w.ulong(1);
  w.ulong(GIOP::OBJECT_HERE);
  w.end();
  const std::size_t locateReply = w.bytes().size();
  w.header(GIOP::Reply);
  w.ulong(0);  // no service contexts
  w.ulong(2);
  w.ulong(status);
  if (size > 1) w.octets(data + 1, size - 1);
  w.end();

  Anchor anchor;
  auto rope = std::make_unique<memoryRope>(&anchor, 0);
  {
    korvo_mutex_lock g(rope->pd_lock);
    new memoryStrand(w.bytes().data(), w.bytes().size(), 0, 8192 + 8, rope.get(), {locateReply});
  }
  try {
    call(op, rope.get());
  } catch (const CosNaming::NamingContext::NotFound&) {
  } catch (const CosNaming::NamingContext::CannotProceed&) {
  } catch (const CosNaming::NamingContext::InvalidName&) {
  } catch (const CosNaming::NamingContext::AlreadyBound&) {
  } catch (const CosNaming::NamingContext::NotEmpty&) {
  } catch (const CORBA::SystemException&) {
  }
  rope.reset();
  return 0;
}
