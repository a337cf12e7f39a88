// docs/guide.md against the code: every file it shows is the file in the
// tree, every output it shows is what the programs print when run as the
// guide runs them, every -ORB option -ORBhelp lists is in its table, and the
// README links it and keeps its two Quick start commands.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/child_run.h"
#include "support/naming_server_child.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using korvotest::binPath;

// Reaches only the programs started through run(); greeter_server is started directly as a
// childProcess, without these changes.
const korvotest::EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};

// Reads in binary so that comparisons are byte for byte. A file that can't be opened gives an
// empty string rather than an error.
std::string readFile(const std::string& relative) {
  std::ifstream in(std::string(KORVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fenced block after each "<!-- KIND: NAME -->" line, by NAME.
std::map<std::string, std::string> blocks(const std::string& text, const std::string& kind) {
  // Keyed by name: if a name occurs twice under one kind, the later block replaces the earlier.
  std::map<std::string, std::string> out;
  const std::string marker = "<!-- " + kind + ": ";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const std::size_t nameEnd = text.find(" -->\n", at);
    const std::string name = text.substr(at + marker.size(), nameEnd - at - marker.size());
    const std::size_t open = text.find("```", nameEnd);
    // Skips the rest of the fence line, so a language tag after the backticks is not part of the
    // block.
    const std::size_t body = text.find('\n', open) + 1;
    // Starts at the newline that ends the opening fence, so an empty block still finds its close.
    // With the body "ab\n" at 4, close is 6 and the length 6 + 1 - 4 = 3 keeps the final newline,
    // as in a file on disk.
    const std::size_t close = text.find("\n```\n", body - 1);
    out[name] = close == std::string::npos ? "" : text.substr(body, close + 1 - body);
  }
  return out;
}

korvotest::childResult run(const std::string& program, const std::vector<std::string>& args) {
  return korvotest::runChild(binPath(program), args, kEnv, "", std::chrono::seconds(60));
}

TEST(Guide, ShowsTheFilesAsTheyAre) {
  const std::string guide = readFile("docs/guide.md");
  const auto files = blocks(guide, "file");
  // Without this floor, a changed marker would leave the map empty and the loop below would pass
  // without comparing anything.
  ASSERT_GE(files.size(), 4u);
  for (const auto& [path, shown] : files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(shown, readFile(path));
  }
}

TEST(Guide, OutputsAreWhatTheProgramsPrint) {
  korvotest::tcpClientRuntime();
  const std::string guide = readFile("docs/guide.md");
  const auto outputs = blocks(guide, "output");
  // These three must hold before the at() calls below, which throw on a missing name.
  ASSERT_EQ(outputs.count("greeter"), 1u);
  ASSERT_EQ(outputs.count("korvo_naming"), 1u);
  ASSERT_EQ(outputs.count("korvo_ior"), 1u);

  korvo_test::TempDir dir;
  korvotest::namingServerChild naming(dir.path() + "/ns");
  ASSERT_TRUE(naming.started()) << naming.output();
  const std::vector<std::string> ns = {"-ORBInitRef",
                                       "NameService=corbaloc::127.0.0.1:" + std::to_string(naming.port()) +
                                           "/NameService"};
  // The shell takes the program path as $0 and the options as "$@"; exec keeps the pid, so
  // server.kill() reaches the server and not a shell.
  std::vector<std::string> serverArgs = {"-c", "exec \"$0\" \"$@\"", binPath("greeter_server")};
  serverArgs.insert(serverArgs.end(), ns.begin(), ns.end());
  korvotest::childProcess server("/bin/sh", serverArgs);
  // The clients may run only after this line. It is also the first line of the guide's greeter
  // block, with its newline put back below.
  auto ready = server.line(std::chrono::seconds(30));
  ASSERT_TRUE(ready) << "greeter_server said nothing";

  std::string printed = *ready + "\n";
  int lastCode = -1;
  // The empty name has to stay last: lastCode is overwritten on each pass, and the exit status 1
  // expected below belongs to that run.
  for (const char* name : {"World", "Guide", ""}) {
    std::vector<std::string> args = ns;
    args.push_back(name);
    const auto r = run("greeter_client", args);
    printed += r.out + r.err;
    lastCode = r.code;
  }
  EXPECT_EQ(printed, outputs.at("greeter"));
  EXPECT_EQ(lastCode, 1);

  std::vector<std::string> listArgs = ns;
  listArgs.insert(listArgs.end(), {"list", "-r"});
  const auto list = run("korvo_naming", listArgs);
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, outputs.at("korvo_naming"));

  // The memory rules run to their end.
  const auto rules = run("memory_rules", {});
  EXPECT_EQ(rules.code, 0);
  EXPECT_EQ(rules.out, "memory rules: ok\n");

  std::smatch m;
  // The reference comes from the guide's own command line, so the command and the output shown for
  // it are checked as a pair. The match points into guide, which must outlive it.
  ASSERT_TRUE(std::regex_search(guide, m, std::regex("korvo_ior (IOR:[0-9a-f]+)\n")));
  const auto shown = run("korvo_ior", {m[1].str()});
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, outputs.at("korvo_ior"));
  server.kill();
}

TEST(Guide, ListsEveryOption) {
  const std::string guide = readFile("docs/guide.md");
  const auto help = run("korvo_ior", {"-ORBhelp", "--help"});
  ASSERT_EQ(help.code, 0);
  std::istringstream lines(help.err);
  std::string line;
  int options = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    // Only lines indented by exactly two spaces before the option count; headings and continuation
    // lines are passed over.
    if (!std::regex_search(line, m, std::regex("^  (-(ORB|BOA)[A-Za-z_]+)"))) continue;
    ++options;
    // The closing backtick makes the whole name match, so a longer option with the same beginning
    // can't stand in for a missing one.
    EXPECT_NE(guide.find("| `" + m[1].str() + "` |"), std::string::npos) << m[1].str() << " is not in the guide";
  }
  // Fails if the help layout changes so that the pattern finds few options or none.
  EXPECT_GE(options, 15);
  // No closing backtick is asked for here, so a table cell may go on after the name.
  for (const char* option : {"KORVOORB_CONFIG",
                             "KORVOORB_USEHOSTNAME", "NAMESERVICE", "ORBInitialHost", "GATEKEEPER_ALLOWFILE",
                             "GATEKEEPER_DENYFILE"})
    EXPECT_NE(guide.find(std::string("| `") + option), std::string::npos) << option;
}

TEST(Guide, TheReadmeLinksItAndKeepsItsQuickStart) {
  const std::string readme = readFile("README.md");
  EXPECT_NE(readme.find("(docs/guide.md)"), std::string::npos);
  const std::size_t quick = readme.find("## Quick start\n");
  ASSERT_NE(quick, std::string::npos);
  const std::string fence = "```sh synopsis\n";
  // Searching from the heading passes over any such block earlier in the README.
  const std::size_t open = readme.find(fence, quick);
  ASSERT_NE(open, std::string::npos);
  const std::size_t body = open + fence.size();
  const std::size_t close = readme.find("```\n", body);
  // Exact comparison: an added, removed or reordered command fails, and so does a block that is
  // never closed.
  EXPECT_EQ(readme.substr(body, close - body), "scripts/demo\nscripts/test\n");
}

}  // namespace
