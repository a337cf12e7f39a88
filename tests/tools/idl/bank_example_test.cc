// The complete example of docs/idl.md, built from docs/idl_example: its
// server and client run as two processes and print what the document says.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/child_process.h"

namespace {

TEST(IdlBankExample, ClientTalksToServer) {
  korvotest::childProcess server(korvotest::binPath("bank_server"), {});
  ASSERT_GT(server.pid(), 0);
  auto ior = server.line(std::chrono::seconds(20));
  ASSERT_TRUE(ior.has_value());
  ASSERT_EQ(0u, ior->rfind("IOR:", 0));

  korvotest::childProcess client(korvotest::binPath("bank_client"), {*ior});
  ASSERT_GT(client.pid(), 0);
  EXPECT_EQ("Ada has 70", client.line().value_or("<none>"));
  EXPECT_EQ("refused: 500 asked, 70 there", client.line().value_or("<none>"));
  auto status = client.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(0, WEXITSTATUS(*status));
}

}  // namespace
