// The fixture of tests that call scripted servers through generated stubs
// over GIOP 1.2 references and spell the expected octets out as a
// little-endian host writes them: the client runtime pieces, the highest
// GIOP version allowed, and the default version put back afterwards.
#ifndef KORVO_TESTS_SUPPORT_GIOP12_CLIENT_TEST_H
#define KORVO_TESTS_SUPPORT_GIOP12_CLIENT_TEST_H

#include <gtest/gtest.h>

#include "korvoORB/cdr.h"
#include "korvoORB/tunables.h"
#include "support/scripted_server.h"

namespace korvotest {

class giop12ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (korvo::myByteOrder != 1) GTEST_SKIP() << "the literal octets are those of a little-endian host";
    tcpClientRuntime();
    korvoORB::giopMaxMinor = 2;
  }
  void TearDown() override { korvoORB::giopMaxMinor = 0; }
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_GIOP12_CLIENT_TEST_H
