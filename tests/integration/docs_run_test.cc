// The documents run as written. Every fenced block of README.md,
// docs/guide.md and docs/idl.md says what it is in its info string after the
// language:
//
//   ```sh run                 run, with the document's other "run" blocks in
//                             order, in one shell session
//   ```cpp build NAME         the file NAME (compiled and linked on its own
//                             against the installed runtime, with the stubs
//                             of the document's IDL files)
//   ```idl build NAME         the file NAME, compiled by korvo_idl
//   ```cmake build            the CMakeLists.txt (one a document), configured
//                             and built against the installed package, no
//                             warning allowed
//   ```LANG synopsis          shown only: a command's form, a fragment, a
//                             long run such as scripts/test
//
// A shell or C++ block without one of these is an error. The files are
// written to a work folder in the build tree beside a link "build" to the
// build tree; the build tree is installed into a prefix there first. The
// session runs in network, mount and process namespaces of its own: the
// documents' fixed ports (2809, the naming service's default) and /tmp
// (a private tmpfs) are its alone, and every program it left running ends
// with it. Its PATH starts with the installed programs, and PKG_CONFIG_PATH
// names the installed korvoorb2.pc.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/child_run.h"

namespace {

using namespace std::chrono_literals;

struct block {
  std::string doc;
  int line = 0;  // of the opening fence
  std::string lang;
  std::string mark;
  std::string name;
  std::string body;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// The fenced blocks of a document, in order.
std::vector<block> blocksOf(const std::string& doc) {
  std::istringstream in(readFile(std::string(KORVO_SOURCE_DIR) + "/" + doc));
  std::vector<block> out;
  std::string l;
  int n = 0;
  block* open = nullptr;
  while (std::getline(in, l)) {
    ++n;
    if (l.rfind("```", 0) != 0) {
      if (open) open->body += l + "\n";
      continue;
    }
    if (open) {
      open = nullptr;
      continue;
    }
    block b;
    b.doc = doc;
    b.line = n;
    std::istringstream info(l.substr(3));
    info >> b.lang >> b.mark >> b.name;
    out.push_back(b);
    open = &out.back();
  }
  return out;
}

const std::vector<std::string> kDocuments = {"README.md", "docs/guide.md", "docs/idl.md"};

std::string where(const block& b) { return b.doc + ":" + std::to_string(b.line); }

TEST(Docs, EveryShellAndCppBlockSaysWhetherItRuns) {
  int runnable = 0;
  for (const std::string& doc : kDocuments) {
    const std::vector<block> blocks = blocksOf(doc);
    ASSERT_FALSE(blocks.empty()) << doc;
    for (const block& b : blocks) {
      SCOPED_TRACE(where(b));
      if (b.lang == "sh") {
        EXPECT_TRUE(b.mark == "run" || b.mark == "synopsis") << "a shell block is 'sh run' or 'sh synopsis'";
        EXPECT_TRUE(b.name.empty());
      } else if (b.lang == "cpp" || b.lang == "idl") {
        EXPECT_TRUE((b.mark == "build" && !b.name.empty()) || (b.mark == "synopsis" && b.name.empty()))
            << "a " << b.lang << " block is '" << b.lang << " build NAME' or '" << b.lang << " synopsis'";
      } else if (b.lang == "cmake") {
        EXPECT_TRUE(b.mark == "build" || b.mark == "synopsis") << "a CMake block is 'cmake build' or 'cmake synopsis'";
      }
      if (b.mark == "run" || b.mark == "build") ++runnable;
    }
  }
  EXPECT_GE(runnable, 8);
}

// The build tree holding this test's programs.
std::string buildDir() {
  const std::string bin = KORVO_BIN_DIR;
  return bin.substr(0, bin.rfind('/'));
}

// Runs a shell command line in dir with the document environment; the
// result's text names the step when it failed.
korvotest::childResult step(const std::string& dir, const std::string& command,
                            std::chrono::milliseconds bound = 300s) {
  const korvotest::EnvChanges env = {{"KORVOORB_CONFIG", std::nullopt}};
  return korvotest::runChild("/bin/sh", {"-c", "cd \"$0\" && " + command, dir}, env, "", bound);
}

std::string report(const std::string& what, const korvotest::childResult& r) {
  return what + (r.killed ? " (killed after its bound)" : "") + " exit " + std::to_string(r.code) +
         "\n--- standard output:\n" + r.out + "--- standard error:\n" + r.err;
}

bool ok(const korvotest::childResult& r) { return r.exited && r.code == 0; }

class DocsRun : public ::testing::TestWithParam<std::string> {};

TEST_P(DocsRun, RunnableBlocksRunAndBuild) {
  if (std::string(KORVO_SANITIZE_LIST).size())
    GTEST_SKIP() << "the documents' programs are built without sanitizers: run in the plain build";
  if (!ok(step("/", "unshare --map-root-user --net --mount --pid --fork --kill-child true", 30s)))
    GTEST_SKIP() << "no user, network and process namespaces here";

  const std::string doc = GetParam();
  const std::vector<block> blocks = blocksOf(doc);
  std::string stem = doc.substr(doc.rfind('/') + 1);
  stem = stem.substr(0, stem.find('.'));
  const std::string work = buildDir() + "/docs-run/" + stem;
  const auto fresh = step("/", "rm -rf \"" + work + "\" && mkdir -p \"" + work + "\" && ln -s \"" + buildDir() +
                                   "\" \"" + work + "/build\" && cmake --install \"" + buildDir() + "\" --prefix \"" +
                                   work + "/prefix\" >/dev/null");
  ASSERT_TRUE(ok(fresh)) << report("preparing " + work, fresh);
  const std::string prefix = work + "/prefix";

  // Files first: every build block with a name, the IDL files compiled.
  std::vector<std::string> stubs;
  for (const block& b : blocks) {
    if (b.mark != "build") continue;
    const std::string file = b.lang == "cmake" ? "CMakeLists.txt" : b.name;
    ASSERT_TRUE(writeFile(work + "/" + file, b.body)) << where(b);
    if (b.lang != "idl") continue;
    const auto r = step(work, "\"" + prefix + "/bin/korvo_idl\" -o gen " + b.name);
    ASSERT_TRUE(ok(r)) << report(where(b) + ": korvo_idl " + b.name, r);
    stubs.push_back("gen/" + b.name.substr(0, b.name.rfind('.')) + ".cc");
  }
  std::string stubList;
  for (const std::string& s : stubs) stubList += " " + s;

  for (const block& b : blocks) {
    if (b.mark != "build") continue;
    SCOPED_TRACE(where(b));
    if (b.lang == "cpp") {
      const std::string exe = "cpp-" + std::to_string(b.line);
      const auto r = step(work, std::string(KORVO_CXX) + " -std=c++17 -Wall -Wextra -Werror -Igen -I\"" + prefix +
                                    "/include\" " + b.name + stubList + " -o " + exe + " -L\"" + prefix +
                                    "/lib\" -lkorvoorb2_rt -lkorvothread2_rt -Wl,-rpath,\"" + prefix + "/lib\"");
      EXPECT_TRUE(ok(r)) << report("building " + b.name, r);
    } else if (b.lang == "cmake") {
      const auto r = step(work, "cmake -S . -B cmake-build -DCMAKE_PREFIX_PATH=\"" + prefix +
                                    "\" -Wdev && cmake --build cmake-build");
      EXPECT_TRUE(ok(r)) << report("configuring and building the CMake block", r);
      EXPECT_EQ(r.err.find("CMake Warning"), std::string::npos) << r.err;
    }
  }

  // The session: every run block in order, in namespaces of its own.
  std::string session = "set -eu\n";
  int runs = 0;
  for (const block& b : blocks) {
    if (b.mark != "run") continue;
    ++runs;
    session += "echo '>>> " + where(b) + "'\n" + b.body;
  }
  if (runs == 0) return;
  ASSERT_TRUE(writeFile(work + "/session.sh", session));
  // The session gets a /tmp of its own; a build tree that lives under /tmp is
  // bound back at its own path so that the programs and the prefix stay reachable.
  const std::string keep = "case \"$0\" in /tmp/*) mount --rbind /tmp /mnt && mount -t tmpfs tmpfs /tmp && "
                           "mkdir -p \"$0\" && mount --rbind \"/mnt/${0#/tmp/}\" \"$0\" ;; "
                           "*) mount -t tmpfs tmpfs /tmp ;; esac";
  const std::string inside = keep + " && ip link set lo up && PATH=\"" + prefix +
                             "/bin:$PATH\" PKG_CONFIG_PATH=\"" + prefix +
                             "/lib/pkgconfig\" exec bash session.sh";
  const auto r = step(work,
                      "unshare --map-root-user --net --mount --pid --fork --kill-child --mount-proc sh -c '" +
                          inside + "' \"" + buildDir() + "\"",
                      240s);
  EXPECT_TRUE(ok(r)) << report("the session of " + doc + " (" + work + "/session.sh)", r);
}

INSTANTIATE_TEST_SUITE_P(Documents, DocsRun, ::testing::ValuesIn(kDocuments),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param.substr(info.param.rfind('/') + 1);
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
