// The korvo_idl program as a build runs it: options, the preprocessor and
// its overrides, diagnostics located in the user's files, includes, the
// dependency file, and output that is the same on every run and compiles
// warning-free under clang as well.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own that goes away, with everything the run wrote in it, when
// the object leaves scope. If the directory cannot be made, path stays empty and the destructor
// removes nothing.
struct Scratch {
  Scratch() {
    // mkdtemp replaces the six X's in place, so this has to be a writable array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/korvo_idl_test.XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made) path = made;
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing, which inside a destructor
    // would end the whole test program.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = path + "/" + name;
    // A name may carry directories of its own, such as "inc/base.idl"; they are made here.
    fs::create_directories(fs::path(p).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a program started by the test can read the file.
    std::ofstream(p) << text;
    return p;
  }
  std::string path;
};

// A file that is missing or cannot be opened reads as an empty string, not as an error, so a test
// that compares two files has to check for emptiness as well.
std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

struct Result {
  // The exit code, or -1 when the command did not end by a normal exit.
  int status = -1;
  std::string out;  // standard output and error together
};

// Runs the compiler with args (already quoted for the shell) in dir.
Result idl(const std::string& dir, const std::string& args, const std::string& env = "") {
  Result r;
  // Each run in the same directory overwrites this log, which is why its text is read into the
  // result before returning.
  const std::string log = dir + "/.log";
  // The paths are put in single quotes here, while args and env go in as they are so that one
  // string can hold several words. env stands directly before the program, so an assignment such
  // as KORVO_IDL_CPP=false holds for that one run. Because of the cd, relative names in args are
  // taken from dir, and diagnostics can be compared without the scratch path.
  const std::string cmd = "cd '" + dir + "' && " + env + " '" KORVO_BIN_DIR "/korvo_idl' " + args + " >'" + log +
                          "' 2>&1";
  // system returns a wait status, not an exit code; it has to be unpacked before a test can tell 1
  // from 2.
  const int s = std::system(cmd.c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  r.out = slurp(log);
  return r;
}

// The command-line convention of the project's programs.
// Compiles dir/file warning-free with the build's compiler, and with clang
// when there is one.
void expectCompiles(const std::string& dir, const std::string& file) {
  std::vector<std::string> compilers = {KORVO_CXX};
#ifdef KORVO_CLANGXX
  compilers.push_back(KORVO_CLANGXX);
#endif
  for (const std::string& cxx : compilers) {
    // Names the compiler in a failure message, since the same check runs once for each of them.
    SCOPED_TRACE(cxx);
    // -fsyntax-only checks the code without writing an object file, and -Werror turns each warning
    // into a nonzero exit status that the check below can see.
    const std::string cmd = "cd '" + dir + "' && '" + cxx + "' -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I'" +
                            KORVO_SOURCE_DIR "/include' -I'" KORVO_BINARY_DIR "/include' '" + file + "' > cxx.log 2>&1";
    // The log is read only on failure, and before the next compiler overwrites it. It is cut to
    // 8000 characters so that a flood of errors stays readable.
    EXPECT_EQ(0, std::system(cmd.c_str())) << slurp(dir + "/cxx.log").substr(0, 8000);
  }
}

TEST(IdlDriver, HelpVersionAndUsageErrors) {
  Scratch s;
  for (const char* help : {"--help", "-h"}) {
    Result r = idl(s.path, help);
    EXPECT_EQ(0, r.status) << help;
    // Position 0 means the output starts with this text; text found later, or not at all, fails.
    EXPECT_EQ(0u, r.out.find("usage: korvo_idl")) << help;
  }
  Result version = idl(s.path, "--version");
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("korvo_idl " KORVO_VERSION "\n", version.out);
  struct Case {
    const char* args;
    const char* message;
  };
  // a.idl is never written to the scratch directory, so these complaints must come from the
  // arguments alone. Usage errors exit with 2, whereas input or output that fails exits with 1.
  // The message is compared with the entire output, so nothing else may be printed.
  const Case usage[] = {
      {"--frobnicate a.idl", "korvo_idl: unknown argument '--frobnicate' (try 'korvo_idl --help')\n"},
      {"-x", "korvo_idl: unknown argument '-x' (try 'korvo_idl --help')\n"},
      {"", "korvo_idl: no IDL file given (try 'korvo_idl --help')\n"},
      {"a.idl -o", "korvo_idl: -o needs a value (try 'korvo_idl --help')\n"},
      {"a.idl --stem", "korvo_idl: --stem needs a value (try 'korvo_idl --help')\n"},
      {"a.idl b.idl", "korvo_idl: one IDL file at a time, not 'a.idl' and 'b.idl' (try 'korvo_idl --help')\n"},
  };
  for (const Case& c : usage) {
    SCOPED_TRACE(c.args);
    Result r = idl(s.path, c.args);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(c.message, r.out);
  }
}

// -o names a directory that is made as needed, and each file that cannot be
// made is named with the reason.
TEST(IdlDriver, OutputDirectoryIsMadeAsNeeded) {
  Scratch s;
  s.write("bank.idl", "interface Account { void deposit(in unsigned long amount); };\n");
  // None of gen, gen/deep and deps exists yet, so the run has to make nested directories for the
  // output and for the dependency file too.
  Result r = idl(s.path, "-o gen/deep --depfile deps/bank.d bank.idl");
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(fs::exists(s.path + "/gen/deep/bank.h"));
  EXPECT_TRUE(fs::exists(s.path + "/gen/deep/bank.cc"));
  EXPECT_TRUE(fs::exists(s.path + "/deps/bank.d"));
  // A regular file where a parent directory is needed makes creating plain/gen fail.
  s.write("plain", "a file, not a directory");
  Result blocked = idl(s.path, "-o plain/gen bank.idl");
  EXPECT_EQ(1, blocked.status);
  EXPECT_EQ(0u, blocked.out.find("korvo_idl: cannot create directory 'plain/gen': ")) << blocked.out;
  // Exactly one newline: the failure is reported once, with no further errors after it.
  EXPECT_EQ(1, std::count(blocked.out.begin(), blocked.out.end(), '\n')) << blocked.out;
  // A directory that already has the header's name makes opening it for writing fail even for
  // root, whom permission bits would not stop. --stem ro is what turns bank.h into ro.h.
  fs::create_directories(s.path + "/gen/ro.h");
  Result unwritable = idl(s.path, "-o gen --stem ro bank.idl");
  EXPECT_EQ(1, unwritable.status);
  EXPECT_EQ(0u, unwritable.out.find("korvo_idl: cannot write gen/ro.h: Is a directory")) << unwritable.out;
}

TEST(IdlDriver, PreprocessorOptions) {
  Scratch s;
  s.write("m.idl",
          "#ifdef WITH_A\ninterface A {};\n#endif\n#ifndef NO_B\ninterface B {};\n#endif\n"
          "const long n = VALUE;\n");
  struct Case {
    const char* args;
    bool hasA, hasB;
    const char* value;
  };
  // The cases cover a joined -DNAME=value, a separate -D NAME, and a -U that undoes an earlier -D.
  // In the third, WITH_A is defined and then removed, so A is absent, and NO_B drops B.
  const Case cases[] = {
      {"-E -DVALUE=3 m.idl", false, true, "= 3;"},
      {"-E -D WITH_A -DVALUE=4 m.idl", true, true, "= 4;"},
      {"-E -DWITH_A -UWITH_A -DNO_B -DVALUE=5 m.idl", false, false, "= 5;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = idl(s.path, c.args);
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_EQ(c.hasA, r.out.find("interface A") != std::string::npos);
    EXPECT_EQ(c.hasB, r.out.find("interface B") != std::string::npos);
    EXPECT_NE(std::string::npos, r.out.find(c.value));
  }
  // Without VALUE the constant is no expression: the error names the user's line.
  Result bad = idl(s.path, "--dump m.idl");
  EXPECT_EQ(1, bad.status);
  EXPECT_EQ(0u, bad.out.find("m.idl:7:16: error: 'VALUE' is not declared")) << bad.out;
}

TEST(IdlDriver, PreprocessorOverrides) {
  Scratch s;
  s.write("m.idl", "interface A {};\n");
  // The inner quotes pass the whole command as one argument. The message names only its first
  // word, so the program has to split the command into words itself.
  Result opt = idl(s.path, "--cpp 'no-such-preprocessor -x c' m.idl");
  EXPECT_EQ(1, opt.status);
  EXPECT_NE(std::string::npos, opt.out.find("cannot run the preprocessor 'no-such-preprocessor'")) << opt.out;
  // false starts but exits with a failure, which must be told apart from a preprocessor that
  // cannot be started, as above.
  Result env = idl(s.path, "m.idl", "KORVO_IDL_CPP=false");
  EXPECT_EQ(1, env.status);
  EXPECT_NE(std::string::npos, env.out.find("the preprocessor failed")) << env.out;
  // The option wins over the variable.
  Result both = idl(s.path, "--cpp 'cpp -x c -undef -nostdinc' --dump m.idl", "KORVO_IDL_CPP=false");
  EXPECT_EQ(0, both.status) << both.out;
  EXPECT_EQ("interface A IDL:A:1.0\n", both.out);
}

TEST(IdlDriver, IncludedFilesGetTheirOwnHeaders) {
  Scratch s;
  s.write("inc/base.idl", "#pragma prefix \"base.test\"\nmodule B { struct P { long x; }; interface Root {}; };\n");
  s.write("main.idl", "#include \"base.idl\"\nmodule M { interface I : B::Root { B::P get(); }; };\n");
  s.write("bad.idl", "#include \"broken.idl\"\n");
  s.write("inc/broken.idl", "// a comment\n  struct ;\n");
  fs::create_directories(s.path + "/out");
  Result r = idl(s.path, "-I inc -o out --depfile out/main.d main.idl");
  ASSERT_EQ(0, r.status) << r.out;
  const std::string h = slurp(s.path + "/out/main.h");
  EXPECT_NE(std::string::npos, h.find("#include \"base.h\""));
  EXPECT_EQ(std::string::npos, h.find("struct P"));  // that one is base.h's
  EXPECT_NE(std::string::npos, h.find("class I : public virtual ::B::Root"));
  // Only the file named on the command line gets output; base.h is left to a separate run on
  // base.idl.
  EXPECT_FALSE(fs::exists(s.path + "/out/base.h"));
  const std::string dep = slurp(s.path + "/out/main.d");
  EXPECT_NE(std::string::npos, dep.find("base.idl")) << dep;
  EXPECT_NE(std::string::npos, dep.find("out/main.h:")) << dep;

  Result bad = idl(s.path, "-I inc bad.idl");
  EXPECT_EQ(1, bad.status);
  EXPECT_NE(std::string::npos, bad.out.find("inc/broken.idl:2:10: error: expected an identifier, found ';'"))
      << bad.out;
}

TEST(IdlDriver, OutputIsTheSameEveryRunAndNamesNoPath) {
  Scratch s;
  fs::create_directories(s.path + "/one");
  fs::create_directories(s.path + "/two");
  const std::string corpus = KORVO_SOURCE_DIR "/tests/tools/idl/corpus/everything.idl";
  ASSERT_EQ(0, idl(s.path, "-o one '" + corpus + "'").status);
  ASSERT_EQ(0, idl(s.path, "-o two '" + corpus + "'").status);
  for (const char* f : {"everything.h", "everything.cc"}) {
    const std::string a = slurp(s.path + "/one/" + f);
    // Without this check, two missing files would both read as empty and compare equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, slurp(s.path + "/two/" + f)) << f;
    // The corpus is passed by its absolute path, so a generator that copied its input's name into
    // the output would be caught here.
    EXPECT_EQ(std::string::npos, a.find(KORVO_SOURCE_DIR)) << f;
    EXPECT_EQ(std::string::npos, a.find(s.path)) << f;
  }
}

// Every name the generated code uses, taken as a user's name in each role
// an IDL name can have: the generated code must still compile warning-free.
// Each role's module holds probe types and an interface whose generated code
// (marshalling, proxies, skeletons, Any operators) runs where those names are visible.
TEST(IdlDriver, UserNamesNeverCaptureGeneratedNames) {
  // Names of the runtime's namespaces and classes.
  const std::vector<std::string> runtime = {"CORBA", "korvo", "std", "IOP", "GIOP", "korvoORB",
                                            "GIOP_S", "GIOP_C", "Rope", "NetBufferedStream",
                                            "MemBufferedStream", "korvoObject", "korvoObjectKey",
                                            "korvoRopeAndKey", "proxyObjectFactory"};
  // Names of the generated code's parameters, locals and the members it calls.
  const std::vector<std::string> locals = {
      "op", "s", "response_expected", "rk", "r", "key", "keysize", "profiles", "release", "obj",
      "initialoffset", "id", "p", "repoId", "is_cxx_type_id", "result", "made", "k", "ks", "a", "v",
      "held", "value", "type", "names", "members", "discriminator", "aliased", "to", "from", "max",
      "len", "buf", "n", "other", "is_proxy", "setRopeAndKey", "getKey", "length", "dispatch", "e",
      "m", "d", "i", "x", "element", "kind", "bound", "adopted", "made", "ptr", "duplicate", "is_nil"};
  std::vector<std::string> names = locals;
  // unique drops only neighbouring duplicates, hence the sort. "made" is listed twice above, and a
  // name declared twice in one scope would spoil the IDL.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // The members, parameters and enumerators here start with probe_ so that they cannot clash with
  // a name under test. Between them the declarations use structs, sequences, arrays, enums,
  // unions, exceptions and the three parameter directions.
  const std::string probe =
      "  struct Probe { long probe_a; string probe_b; Object probe_c; sequence<long> probe_d; long probe_e[2]; };\n"
      "  typedef sequence<Probe> Probes;\n"
      "  typedef long Grid[2][3];\n"
      "  enum Colour { probe_red, probe_green };\n"
      "  union Choice switch (Colour) { case probe_red: string probe_f; case probe_green: Probes probe_g; };\n"
      "  exception Failure { long probe_h; string probe_i; };\n"
      "  interface Probing {\n"
      "    Probes probeOp(in Probe probe_j, out Probes probe_k, inout Choice probe_l, out Grid probe_m,\n"
      "                   out string probe_n, inout Object probe_o, out any probe_p) raises (Failure);\n"
      "  };\n";
  std::ostringstream idlText;
  // Appends one module to the IDL text: the probe declarations, then pre, one line or block for
  // each name in list, and post. With pre and post empty the names sit directly in the module
  // beside the probe types; otherwise they become members of the construct that pre opens and post
  // closes.
  auto role = [&](const std::string& module, const std::vector<std::string>& list,
                  const std::function<std::string(const std::string&)>& one, const std::string& pre,
                  const std::string& post) {
    idlText << "module " << module << " {\n" << probe << pre;
    for (const std::string& n : list) idlText << one(n);
    idlText << post << "};\n";
  };
  // The two lists are joined without removing duplicates, so a new name belongs in only one of
  // them. The runtime's names are tried as modules and types only.
  std::vector<std::string> modules = runtime;
  modules.insert(modules.end(), names.begin(), names.end());
  role("AsModule", modules, [](const std::string& n) { return "  module " + n + " { const long c = 1; };\n"; }, "", "");
  std::vector<std::string> types = runtime;
  types.insert(types.end(), names.begin(), names.end());
  role("AsType", types, [](const std::string& n) { return "  typedef long " + n + ";\n"; }, "", "");
  role("AsOperation", names, [](const std::string& n) { return "    long " + n + "(in long probe_z);\n"; },
       "  interface Ops : Probing {\n", "  };\n");
  role("AsAttribute", names, [](const std::string& n) { return "    attribute string " + n + ";\n"; },
       "  interface Attrs : Probing {\n", "  };\n");
  {
    std::string params;
    const char* modes[] = {"in", "out", "inout"};
    const char* kinds[] = {"long", "string", "Probe", "Probes", "Object", "Grid", "any", "Choice"};
    // 3 and 8 have no common factor, so the pairs of direction and type repeat only after 24
    // names. Name 0 is an "in long", name 3 an "in Probes" and name 8 an "inout long".
    for (std::size_t i = 0; i < names.size(); ++i)
      params += std::string(i ? ",\n      " : "") + modes[i % 3] + " " + kinds[i % 8] + " " + names[i];
    // The one-element list makes the callback run once, giving a single operation that has all the
    // names as parameters together; its argument is ignored.
    role("AsParameter", {""}, [&](const std::string&) { return "    Probes all(" + params + ") raises (Failure);\n"; },
         "  interface Params : Probing {\n", "  };\n");
  }
  role("AsMember", names, [](const std::string& n) { return "    string " + n + ";\n"; }, "  struct Members {\n",
       "  };\n");
  role("AsUnionMember", names,
       [](const std::string& n) {
         // Static, so the count carries on from call to call and each union member gets a case
         // label of its own: 1, 2, 3 and so on.
         static int label = 0;
         return "    case " + std::to_string(++label) + ": string " + n + ";\n";
       },
       "  union Members switch (long) {\n", "  };\n");
  role("AsExceptionMember", names, [](const std::string& n) { return "    string " + n + ";\n"; },
       "  exception Members {\n", "  };\n");

  Scratch sc;
  sc.write("capture.idl", idlText.str());
  Result r = idl(sc.path, "capture.idl");
  // The IDL is printed on failure because the scratch directory is gone once the test ends.
  ASSERT_EQ(0, r.status) << r.out << idlText.str();
  expectCompiles(sc.path, "capture.cc");
}

// Each seed of the fuzz target's corpus is either refused with an error at
// a file:line:column, or compiles to code that builds warning-free.
TEST(IdlDriver, EveryFuzzSeedIsRefusedWithALocationOrCompiles) {
  const std::regex located("^[^:\n]+:[0-9]+:[0-9]+: error: [^\n]+\n");
  // Counted so that an empty corpus directory fails the test instead of passing without checking
  // anything.
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(KORVO_SOURCE_DIR "/fuzz/corpus/fuzz_idl_front")) {
    if (!entry.is_regular_file()) continue;
    ++seeds;
    const std::string seed = entry.path().string();
    SCOPED_TRACE(seed);
    // A new directory for each seed, so that output left by an earlier seed cannot be compiled in
    // its place.
    Scratch s;
    // --stem fixes the output name at seed.cc whatever the seed file is called.
    Result r = idl(s.path, "--stem seed '" + seed + "'");
    // Only status 1 counts as a refusal. Any other nonzero status, including the -1 of an abnormal
    // end, reaches the assertion below and fails.
    if (r.status == 1) {
      EXPECT_TRUE(std::regex_search(r.out, located)) << r.out;
      continue;
    }
    ASSERT_EQ(0, r.status) << r.out;
    expectCompiles(s.path, "seed.cc");
  }
  EXPECT_GT(seeds, 0);
}

#ifdef KORVO_CLANGXX
// Checks the full corpus file, which expectCompiles is not run on elsewhere in these tests. It
// exists only in builds that define a clang to run.
TEST(IdlDriver, GeneratedCodeIsWarningFreeUnderClang) {
  Scratch s;
  const std::string corpus = KORVO_SOURCE_DIR "/tests/tools/idl/corpus/everything.idl";
  ASSERT_EQ(0, idl(s.path, "'" + corpus + "'").status);
  const std::string cmd = "cd '" + s.path + "' && '" KORVO_CLANGXX "' -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I'" +
                          KORVO_SOURCE_DIR "/include' everything.cc > clang.log 2>&1";
  EXPECT_EQ(0, std::system(cmd.c_str())) << slurp(s.path + "/clang.log");
}
#endif

}  // namespace
