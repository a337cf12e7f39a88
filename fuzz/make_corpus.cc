// Writes seed inputs for fuzz targets marshalled by the runtime's own streams
// and types, so that the seeds are exactly what a peer of this ORB sends.
// Built with the fuzz targets (not one itself); run as
//   make_corpus DIR
// it writes DIR/fuzz_exception_reply/gen_* (reply bodies: the naming user
// exceptions, system exceptions, and results of the naming operations, each
// behind the target's control octet for this host's byte order) and
// DIR/fuzz_cdr_strings/gen_* (short sequences, names and binding lists).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "korvoORB/giop.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"

namespace {

std::string outDir;

void writeSeed(const std::string& target, const std::string& name, const std::vector<unsigned char>& bytes) {
  const std::string dir = outDir + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/gen_" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

bool hostIsLittle() {
  const unsigned int one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

// fuzz_exception_reply's control octet: byte order, status (0 user, 1
// system, 2 none) and operation (0 resolve ... 7 next_n).
unsigned char control(unsigned status, unsigned op) {
  return static_cast<unsigned char>((hostIsLittle() ? 1 : 0) | (status << 1) | (op << 3));
}

std::vector<unsigned char> bytesOf(unsigned char first, MemBufferedStream& s) {
  std::vector<unsigned char> out{first};
  const auto* p = static_cast<const unsigned char*>(s.data());
  out.insert(out.end(), p, p + s.alreadyWritten());
  return out;
}

CosNaming::Name twoComponents() {
  CosNaming::Name n;
  n.length(2);
  n[0].id = CORBA::string_dup("a");
  n[0].kind = CORBA::string_dup("ctx");
  n[1].id = CORBA::string_dup("b");
  n[1].kind = CORBA::string_dup("");
  return n;
}

template <class E>
void userException(const char* name, const char* id, unsigned op, const E& e) {
  MemBufferedStream s;
  korvo::cdr_put_string(id, s);
  e >>= s;
  writeSeed("fuzz_exception_reply", name, bytesOf(control(0, op), s));
}

void systemException(const char* name, const char* id, CORBA::ULong minor, CORBA::ULong completion, unsigned op) {
  MemBufferedStream s;
  korvo::cdr_put_string(id, s);
  minor >>= s;
  completion >>= s;
  writeSeed("fuzz_exception_reply", name, bytesOf(control(1, op), s));
}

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
  userException("undeclared", "IDL:Other/Thing:1.0", 2, NC::NotEmpty());
  userException("none_declared", CosNaming_NamingContext_NotFound_IntfRepoID, 5, NC::NotFound());

  systemException("transient", "IDL:omg.org/CORBA/TRANSIENT:1.0", 7, CORBA::COMPLETED_NO, 0);
  systemException("object_not_exist", "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", 0, CORBA::COMPLETED_YES, 6);
  systemException("completion_3", "IDL:omg.org/CORBA/BAD_PARAM:1.0", 1, 3, 1);
  systemException("unknown_id", "IDL:omg.org/CORBA/NOPE:1.0", 0, CORBA::COMPLETED_MAYBE, 7);

  // Results: a nil reference, a binding list with an iterator, next_n's pair.
  {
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
    CORBA::Object::marshalObjRef(CORBA::Object::_nil(), s);
    writeSeed("fuzz_exception_reply", "list_two", bytesOf(control(2, 6), s));
  }
  {
    MemBufferedStream s;
    CORBA::Boolean(1) >>= s;
    list >>= s;
    writeSeed("fuzz_exception_reply", "next_n_two", bytesOf(control(2, 7), s));
  }
}

// fuzz_cdr_strings: the control octet (byte order, kind) and two values.
template <class V>
void cdrValues(const char* name, unsigned kind, const V& a, const V& b) {
  MemBufferedStream s;
  a >>= s;
  b >>= s;
  writeSeed("fuzz_cdr_strings", name, bytesOf(static_cast<unsigned char>((hostIsLittle() ? 1 : 0) | (kind << 1)), s));
}

void cdrSequences() {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  outDir = argv[1];
  korvoObject::globalInit();
  exceptionReplies();
  cdrSequences();
  return 0;
}
