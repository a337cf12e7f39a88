// Arbitrary Request bodies for the naming skeletons: one GIOP Request for a
// context or an iterator of a small naming graph arrives on a memory strand
// and goes through GIOP_S::dispatcher to _sk_NamingContext or
// _sk_BindingIterator and the naming servants. Whatever the body holds, the
// exchange ends in a reply, a MessageError or a CORBA exception: nothing may
// crash, hang or allocate by a size read from the input.
//
// Input: octet 0 bits 0..1 pick the target (0 the root, 1 a sub-context, 2
// an iterator, 3 an unknown key), bit 2 the byte order (1 little-endian),
// bit 3 whether a reply is expected (1: the usual case, inverted), bits 4..7
// the operation (0..12 the table's, in order: bind rebind bind_context
// rebind_context resolve unbind new_context bind_new_context destroy list
// next_one next_n and the iterator's destroy; above that octet 1 is the
// length of a name taken from the input). The rest is the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "giop/principal.h"
#include "korvoORB/cos_naming.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/rope.h"
#include "korvoORB/tunables.h"
#include "naming_server/naming_context_impl.h"
#include "naming_server/naming_graph.h"
#include "objects/object_table_targets.h"
#include "support/bare_manager.h"
#include "support/memory_strand.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

using korvotest::memoryRope;
using korvotest::memoryStrand;

// Servants without endpoints: their references carry no profiles.
const char* const kOps[] = {"bind",    "rebind",          "bind_context", "rebind_context", "resolve",
                            "unbind",  "new_context",     "bind_new_context", "destroy",   "list",
                            "next_one", "next_n",         "destroy"};

class message {
 public:
  explicit message(bool le) : pd_le(le) {}
  void octet(std::uint8_t v) { pd_b.push_back(v); }
  void ulong(std::uint32_t v) {
    while (pd_b.size() % 4) pd_b.push_back(0);
    for (int i = 0; i < 4; ++i) pd_b.push_back(std::uint8_t(v >> (pd_le ? 8 * i : 8 * (3 - i))));
  }
  void octets(const std::uint8_t* p, std::size_t n) { pd_b.insert(pd_b.end(), p, p + n); }
  void align4() {
    while (pd_b.size() % 4) pd_b.push_back(0);
  }
  std::vector<std::uint8_t> done() {
    const std::uint32_t size = static_cast<std::uint32_t>(pd_b.size() - 12);
    for (int i = 0; i < 4; ++i) pd_b[8 + i] = std::uint8_t(size >> (pd_le ? 8 * i : 8 * (3 - i)));
    return pd_b;
  }

 private:
  bool pd_le;
  std::vector<std::uint8_t> pd_b;
};

const korvo_naming::ContextKey kRoot = {'n', 'a', 'm', 'i', 'n', 'g', 'r', 'o', 'o', 't', 0, 1};
const korvo_naming::ContextKey kSub = {'n', 'a', 'm', 'i', 'n', 'g', 's', 'u', 'b', 0, 0, 2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static korvotest::bareManager* manager = [] {
    korvoObject::globalInit();
    tcpSocketFactoryType::init();
    korvo::setDefaultPrincipal();
    korvoORB::MaxMessageSize(1u << 20);
    return new korvotest::bareManager;
  }();

  // A fresh graph each run, so that no run depends on another: the root
  // holds an object and a sub-context, and one iterator is live.
  korvo_naming::NamingGraph graph(kRoot);
  graph.bind_new_context(kRoot, {"sub", ""}, kSub);
  static const std::string nilText = [] {
    CORBA::String_var t(korvo::objectToString(nullptr));
    return std::string(t.in());
  }();
  graph.bind(kRoot, {"obj", "k"}, nilText);
  graph.bind(kRoot, {"more", ""}, nilText);
  korvo_naming::NamingServiceOptions options;
  options.manager = manager;
  options.iterators.max_live = 4;
  korvo_naming::NamingService service(graph, options);
  service.activateAll();
  std::vector<std::uint8_t> iterKey(12, 0);
  {
    CosNaming::NamingContext_var root(service.root());
    CosNaming::BindingList_var bl;
    CosNaming::BindingIterator_var bi;
    root->list(1, bl, bi);
    unsigned char* k = nullptr;
    unsigned long ks = 0;
    bi->PR_getobj()->getKey(k, ks);
    iterKey.assign(k, k + ks);
  }

  const std::uint8_t flags = data[0];
  const bool le = flags & 4;
  const bool response = !(flags & 8);
  std::size_t at = 1;
  std::string op;
  const unsigned pick = flags >> 4;
  if (pick < sizeof(kOps) / sizeof(kOps[0])) {
    op = kOps[pick];
  } else {
    const std::size_t n = std::min<std::size_t>(data[1], size - 2);
    op.assign(reinterpret_cast<const char*>(data + 2), n);
    at = 2 + n;
  }
  std::vector<std::uint8_t> key;
  switch (flags & 3) {
    case 0: key.assign(kRoot.begin(), kRoot.end()); break;
    case 1: key.assign(kSub.begin(), kSub.end()); break;
    case 2: key = iterKey; break;
    default: key.assign(12, 0x5a); break;
  }

  message m(le);
  const std::uint8_t head[] = {'G', 'I', 'O', 'P', 1, 0, std::uint8_t(le ? 1 : 0), 0, 0, 0, 0, 0};
  m.octets(head, sizeof(head));
  m.ulong(0);  // no service contexts
  m.ulong(1);  // request id
  m.octet(response ? 1 : 0);
  m.ulong(static_cast<std::uint32_t>(key.size()));
  m.octets(key.data(), key.size());
  m.ulong(static_cast<std::uint32_t>(op.size() + 1));
  m.octets(reinterpret_cast<const std::uint8_t*>(op.c_str()), op.size() + 1);
  m.ulong(0);  // no principal
  m.align4();
  if (at < size) m.octets(data + at, size - at);

  Anchor anchor;
  auto rope = std::make_unique<memoryRope>(&anchor, 1);
  const std::vector<std::uint8_t> message = m.done();
  Strand* strand;
  {
    korvo_mutex_lock g(rope->pd_lock);
    strand = new memoryStrand(message.data(), message.size(), 0, 8192 + 8, rope.get());
  }
  try {
    GIOP_S::dispatcher(strand, korvo::objectTableTargets());
  } catch (const CORBA::SystemException&) {
  }
  rope.reset();
  return 0;
}
