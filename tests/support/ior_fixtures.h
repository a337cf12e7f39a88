// Object references written out by hand, octet by octet, for the IOR and IIOP
// profile tests and the fuzz seeds, plus a checker for raised system
// exceptions.
#ifndef KORVO_TESTS_SUPPORT_IOR_FIXTURES_H
#define KORVO_TESTS_SUPPORT_IOR_FIXTURES_H

#include <gtest/gtest.h>

#include "korvoORB/exceptions.h"

namespace korvotest {

// The reference both fixtures describe.
inline constexpr const char* kEchoTypeId = "IDL:Echo:1.0";
inline constexpr const char* kEchoHost = "127.0.0.1";
inline constexpr CORBA::UShort kEchoPort = 12345;
inline constexpr CORBA::Octet kEchoKey[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// As a big-endian ORB writes it: byte order flag 0 and every multi-octet
// field most significant octet first, padding zero.
inline constexpr const char* kEchoIorBigEndian =
    "IOR:"
    "00000000"                    // byte order 0, 3 octets padding
    "0000000d"                    // type id length 13
    "49444c3a4563686f3a312e3000"  // "IDL:Echo:1.0" NUL
    "000000"                      // padding to 24
    "00000001"                    // one profile
    "00000000"                    // tag TAG_INTERNET_IOP
    "00000024"                    // profile data: 36 octets
    "00010000"                    //   byte order 0, IIOP 1.0, padding
    "0000000a"                    //   host length 10
    "3132372e302e302e3100"        //   "127.0.0.1" NUL
    "3039"                        //   port 12345
    "0000000c"                    //   key length 12
    "0102030405060708090a0b0c";   //   key

// The same reference from a little-endian writer, byte order flag 1.
inline constexpr const char* kEchoIorLittleEndian =
    "IOR:"
    "01000000"
    "0d000000"
    "49444c3a4563686f3a312e3000"
    "000000"
    "01000000"
    "00000000"
    "24000000"
    "01010000"
    "0a000000"
    "3132372e302e302e3100"
    "3930"
    "0c000000"
    "0102030405060708090a0b0c";

// The nil reference (empty type id, no profiles) in each byte order.
inline constexpr const char* kNilIorLittleEndian = "IOR:01000000010000000000000000000000";
inline constexpr const char* kNilIorBigEndian = "IOR:00000000000000010000000000000000";

// Runs f, which must raise E with minor 0 and the given completion status.
template <class E, class F>
void expectSystemException(F&& f, CORBA::CompletionStatus status, const char* what) {
  try {
    f();
    ADD_FAILURE() << what << ": no exception";
  } catch (const E& e) {
    EXPECT_EQ(0u, e.minor()) << what;
    EXPECT_EQ(status, e.completed()) << what;
  } catch (const CORBA::SystemException& e) {
    ADD_FAILURE() << what << ": raised " << e.NP_RepositoryId();
  }
}

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_IOR_FIXTURES_H
