// naming_server and the tools (korvo_ior, korvo_naming, korvo_idl) share one
// command-line convention: --help and -h print the usage on standard output
// with status 0, --version prints "PROG VERSION" with status 0, and an
// unknown argument or any other usage error is one line
// "PROG: <what is wrong> (try 'PROG --help')" on standard error with status
// 2. None of these runs start a server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "korvoORB/version.h"
#include "support/child_process.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

const korvotest::EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};

korvotest::childResult run(const std::string& program, const std::vector<std::string>& args) {
  return korvotest::runChild(korvotest::binPath(program), args, kEnv, "", std::chrono::seconds(60));
}

std::string usageError(const std::string& program, const std::string& why) {
  return program + ": " + why + " (try '" + program + " --help')\n";
}

class CommandLine : public ::testing::TestWithParam<const char*> {};

TEST_P(CommandLine, HelpVersionAndUnknownArguments) {
  const std::string program = GetParam();
  const auto help = run(program, {"--help"});
  ASSERT_TRUE(help.exited) << help.err;
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: " + program + " ", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  const auto h = run(program, {"-h"});
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.out, help.out);
  EXPECT_EQ(h.err, "");

  const auto version = run(program, {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, program + " " + KORVOORB_VERSION + "\n");
  EXPECT_EQ(version.err, "");

  for (const char* arg : {"--frob", "-x"}) {
    SCOPED_TRACE(arg);
    const auto r = run(program, {arg});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usageError(program, std::string("unknown argument '") + arg + "'"));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::Values("naming_server", "korvo_ior", "korvo_naming", "korvo_idl"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// naming_server's own usage errors (the tools' are in tools_test.cc).
TEST(NamingServerCommandLine, UsageErrorsAreOneLineWithStatus2) {
  korvo_test::TempDir dir;
  const std::string data = dir.path() + "/never";
  struct row {
    std::vector<std::string> args;
    std::string why;
  };
  const std::vector<row> rows = {
      {{"--data-dir", data, "--port"}, "missing value for --port"},
      {{"--data-dir", data, "--port", "65536"}, "invalid port '65536' (0 to 65535)"},
      {{"--data-dir", data, "--port", "12x"}, "invalid port '12x' (0 to 65535)"},
      {{"--data-dir", data, "--port", ""}, "invalid port '' (0 to 65535)"},
      {{"--data-dir"}, "missing value for --data-dir"},
      {{"--data-dir", data, "--ior-file"}, "missing value for --ior-file"},
      {{"--data-dir", data, "extra"}, "unknown argument 'extra'"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const auto got = run("naming_server", r.args);
    ASSERT_TRUE(got.exited) << got.err;
    EXPECT_EQ(got.code, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, usageError("naming_server", r.why));
  }
}

}  // namespace
