// IIOP 1.1 and 1.2 profiles: the ones this process writes carry an empty
// component list (no TAG_ORB_TYPE), 1.0 ones none at all; references of
// other ORBs keep their components, and profiles this runtime does not
// read, octet for octet when they are passed on, as text and in CDR.
#include <gtest/gtest.h>

#include <string>

#include "korvoORB/corba_object.h"
#include "korvoORB/ior.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "korvoORB/string.h"
#include "support/cdr_builder.h"
#include "support/scripted_server.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

using korvotest::Bytes;
using korvotest::CdrBuilder;

const Bytes kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Bytes bytesOf(const IOP::TaggedProfile& p) {
  return Bytes(p.profile_data.NP_data(), p.profile_data.NP_data() + p.profile_data.length());
}

TEST(IorComponents, ProfilesWrittenForEachVersion) {
  korvotest::tcpClientRuntime();
  tcpSocketEndpoint e("127.0.0.1", 0x1234);
  const auto body = [&](CORBA::Octet minor) {
    CdrBuilder b(korvo::myByteOrder != 0);
    b.octet(korvo::myByteOrder).octet(1).octet(minor).str("127.0.0.1").u16(0x1234).u32(12).raw(kKey);
    // TAG_CODE_SETS alone: ISO 8859-1 for char, UTF-16 for wide char, no
    // conversion sets.
    if (minor) b.u32(1).u32(1).u32(20).octet(korvo::myByteOrder).raw({0, 0, 0}).u32(0x00010001).u32(0).u32(0x00010109).u32(0);
    return b.bytes();
  };
  for (CORBA::Octet minor = 0; minor <= 2; ++minor) {
    SCOPED_TRACE(int(minor));
    IOP::TaggedProfile p;
    tcpSocketFactoryType::singleton()->encodeProfile(&e, kKey.data(), kKey.size(), p, minor);
    EXPECT_EQ(p.tag, IOP::TAG_INTERNET_IOP);
    EXPECT_EQ(bytesOf(p), body(minor));
  }
}

// A reference as another ORB writes it: big-endian, an IIOP 1.2 profile with
// an ORB type, code sets and an unknown component, then a multiple
// components profile and a profile of an unknown tag.
struct foreign {
  std::string text;
  Bytes profiles[3];
};

foreign foreignReference() {
  CdrBuilder iiop(false);
  iiop.octet(0).octet(1).octet(2).str("127.0.0.1").u16(9).u32(5).raw({'o', 'b', 'j', '-', '1'});
  iiop.u32(3);
  iiop.u32(0).u32(4).u32(0x41424344);                                           // TAG_ORB_TYPE
  iiop.u32(1).u32(20).octet(0).raw({0, 0, 0}).u32(0x00010001).u32(0).u32(0x00010109).u32(0);  // TAG_CODE_SETS
  iiop.u32(0x4b560001).u32(3).raw({7, 8, 9});                                   // unknown
  CdrBuilder multiple(false);
  multiple.octet(0).u32(1).u32(2).u32(2).raw({0x55, 0x66});
  CdrBuilder ior(false);
  ior.octet(0).str("IDL:Test:1.0").u32(3);
  ior.u32(0).u32(static_cast<std::uint32_t>(iiop.bytes().size())).raw(iiop.bytes());
  ior.u32(1).u32(static_cast<std::uint32_t>(multiple.bytes().size())).raw(multiple.bytes());
  ior.u32(0x4b56ffff).u32(5).raw({1, 2, 3, 4, 5});
  foreign f{"IOR:", {iiop.bytes(), multiple.bytes(), {1, 2, 3, 4, 5}}};
  static const char digits[] = "0123456789abcdef";
  for (std::uint8_t c : ior.bytes()) {
    f.text += digits[c >> 4];
    f.text += digits[c & 15];
  }
  return f;
}

TEST(IorComponents, ForeignComponentsArePassedOnOctetForOctet) {
  korvotest::tcpClientRuntime();
  const foreign f = foreignReference();
  const CORBA::ULong tags[3] = {IOP::TAG_INTERNET_IOP, IOP::TAG_MULTIPLE_COMPONENTS, 0x4b56ffff};
  korvoObject* core = korvo::stringToObject(f.text.c_str());
  ASSERT_NE(core, nullptr);
  CORBA::Object_var obj(static_cast<CORBA::Object*>(core->_widenFromTheMostDerivedIntf(nullptr)));
  ASSERT_FALSE(CORBA::is_nil(obj));
  const auto sameProfiles = [&](const IOP::TaggedProfileList* list) {
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->length(), 3u);
    for (CORBA::ULong i = 0; i < 3; ++i) {
      EXPECT_EQ((*list)[i].tag, tags[i]);
      EXPECT_EQ(bytesOf((*list)[i]), f.profiles[i]) << "profile " << i;
    }
  };
  sameProfiles(core->iopProfiles());

  // Passed on as text (in this host's order) and in CDR: the profiles are
  // the sender's octets still.
  CORBA::String_var again(korvo::objectToString(core));
  char* rawId = nullptr;
  IOP::TaggedProfileList* rawList = nullptr;
  ASSERT_TRUE(korvo::stringToIor(again.in(), rawId, rawList));
  std::unique_ptr<char[]> id(rawId);
  std::unique_ptr<IOP::TaggedProfileList> back(rawList);
  EXPECT_STREQ(id.get(), "IDL:Test:1.0");
  sameProfiles(back.get());

  MemBufferedStream s;
  CORBA::Object::marshalObjRef(obj, s);
  CdrBuilder expected(korvo::myByteOrder != 0);
  expected.str("IDL:Test:1.0").u32(3);
  for (int i = 0; i < 3; ++i) expected.u32(tags[i]).u32(static_cast<std::uint32_t>(f.profiles[i].size())).raw(f.profiles[i]);
  const auto* a = static_cast<const std::uint8_t*>(s.startofstream());
  EXPECT_EQ(Bytes(a, a + s.alreadyWritten()), expected.bytes());
}

}  // namespace
