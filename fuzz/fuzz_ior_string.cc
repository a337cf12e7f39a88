// Parses arbitrary text as a stringified object reference. The input, cut at
// its first NUL, is the text. A parsed reference is stringified again, and
// that text must parse back to the same type id and profiles; its IIOP
// profiles are decoded as well, where a malformed body may only be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "korvoORB/exceptions.h"
#include "korvoORB/ior.h"
#include "korvoORB/log.h"
#include "korvoORB/string.h"
#include "transport/endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

struct Parsed {
  std::unique_ptr<char[]> id;
  std::unique_ptr<IOP::TaggedProfileList> profiles;
};

bool parse(const char* text, Parsed& out) {
  unsigned char* id = nullptr;
  IOP::TaggedProfileList* list = nullptr;
  try {
    IOP::EncapStrToIor(reinterpret_cast<const unsigned char*>(text), id, list);
  } catch (const CORBA::MARSHAL& e) {
    require(e.completed() == CORBA::COMPLETED_NO);
    return false;
  }
  out.id.reset(reinterpret_cast<char*>(id));
  out.profiles.reset(list);
  return true;
}

bool sameProfiles(const IOP::TaggedProfileList& a, const IOP::TaggedProfileList& b) {
  if (a.length() != b.length()) return false;
  for (CORBA::ULong i = 0; i < a.length(); ++i) {
    const IOP::TaggedProfile& x = a[i];
    const IOP::TaggedProfile& y = b[i];
    if (x.tag != y.tag || x.profile_data.length() != y.profile_data.length()) return false;
    if (x.profile_data.length() &&
        std::memcmp(x.profile_data.NP_data(), y.profile_data.NP_data(), x.profile_data.length()) != 0)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    korvoORB::traceLevel = 0;
    tcpSocketFactoryType::init();
    return true;
  }();
  (void)ready;

  const std::string text(reinterpret_cast<const char*>(data), size);  // c_str() stops at a NUL
  Parsed first;
  if (!parse(text.c_str(), first)) return 0;

  CORBA::String_var again(
      IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>(first.id.get()), first.profiles.get()));
  Parsed second;
  require(parse(again.in(), second));
  require(std::strcmp(first.id.get(), second.id.get()) == 0);
  require(sameProfiles(*first.profiles, *second.profiles));

  for (CORBA::ULong i = 0; i < first.profiles->length(); ++i) {
    Endpoint* e = nullptr;
    CORBA::Octet* key = nullptr;
    std::size_t keysize = 0;
    try {
      if (tcpSocketFactoryType::singleton()->decodeProfile((*first.profiles)[i], e, key, keysize)) {
        require(e != nullptr && key != nullptr);
        require(keysize <= (*first.profiles)[i].profile_data.length());
      }
    } catch (const CORBA::MARSHAL& m) {
      require(m.completed() == CORBA::COMPLETED_NO && e == nullptr && key == nullptr);
    }
    delete e;
    delete[] key;
  }
  return 0;
}
