// korvo_idl: the IDL compiler of korvoORB 2. Preprocesses the IDL file,
// parses and checks it, and writes the C++ stubs (<stem>.h, <stem>.cc) or,
// with --combat, the interfaces' type information in Combat's Tcl form.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ast.h"
#include "combat_backend.h"
#include "cxx_backend.h"
#include "front_end.h"
#include "preprocessor.h"

#ifndef KORVO_IDL_VERSION
#define KORVO_IDL_VERSION "0"
#endif

namespace {

const char kUsage[] =
    "usage: korvo_idl [options] file.idl\n"
    "  -I DIR             add DIR to the include search path\n"
    "  -D NAME[=VALUE]    define a preprocessor macro\n"
    "  -U NAME            undefine a preprocessor macro\n"
    "  -E                 write the preprocessed text to standard output and stop\n"
    "  -o DIR             write the generated files into DIR (default: .)\n"
    "  --cpp COMMAND      the preprocessor command (default: \"cpp -x c -undef -nostdinc\";\n"
    "                     the environment variable KORVO_IDL_CPP sets it too)\n"
    "  --depfile FILE     write the IDL file's dependencies as a make rule to FILE\n"
    "  --dep-target NAME  the target of that rule (default: the generated header)\n"
    "  --export-macro M   mark the generated classes with M (from korvoORB/export.h)\n"
    "  --stem NAME        name the generated files NAME.h and NAME.cc (default: the IDL file's name)\n"
    "  --include-prefix P include the generated headers as \"P<name>.h\" (for example korvoORB/)\n"
    "  --dump             write the syntax tree to standard output instead of code\n"
    "  --combat           write <stem>_ir.tcl, the type information for Combat, instead of C++\n"
    "  --help             this text\n"
    "  --version          the compiler's version\n";

// Returns false once the failure is reported, so callers can turn the result straight into an exit
// status. The stream is closed before it is tested because buffered text may reach the disk only
// then; a test right after the insertion could miss a full disk. Binary mode keeps the generated
// line endings as they are.
bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "korvo_idl: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Runs the stages in order: options, preprocessing, parsing, then one kind of output. Exit status
// 2 means a wrong command line, 1 a failure while preprocessing, parsing, generating or writing,
// and 0 success. --help and --version leave with 0 as soon as they are met, without looking at
// later arguments.
int main(int argc, char** argv) {
  idl::PreprocessOptions pp;
  if (const char* env = std::getenv("KORVO_IDL_CPP")) {
    // An empty variable counts as unset and leaves the default command. The environment is read
    // before the options, so --cpp replaces it.
    if (*env) pp.command = env;
  }
  std::string outDir = ".";
  std::string file;
  std::string exportMacro;
  std::string stemOption;
  std::string includePrefix;
  bool onlyPreprocess = false, dump = false, combat = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Fetches the value of the current option. A two-character option may carry it in the same
    // argument: -Iinc gives "inc", while a bare -I takes the next argument. Longer options such as
    // --cpp take the next argument only. Doing so advances i, held by reference, so the loop does
    // not read the value again as an option or file name.
    auto value = [&](const char* opt) -> std::string {
      const std::size_t n = std::strlen(opt);
      if (a.size() > n && a.compare(0, n, opt) == 0 && n == 2) return a.substr(n);
      if (i + 1 >= argc) {
        std::fprintf(stderr, "korvo_idl: %s needs a value\n", opt);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("korvo_idl %s\n", KORVO_IDL_VERSION);
      return 0;
    } else if (a.compare(0, 2, "-I") == 0) {
      pp.includeDirs.push_back(value("-I"));
    } else if (a.compare(0, 2, "-D") == 0) {
      pp.defines.push_back(value("-D"));
    } else if (a.compare(0, 2, "-U") == 0) {
      pp.undefines.push_back(value("-U"));
    } else if (a == "-E") {
      onlyPreprocess = true;
    } else if (a.compare(0, 2, "-o") == 0) {
      outDir = value("-o");
    } else if (a == "--cpp") {
      pp.command = value("--cpp");
    } else if (a == "--depfile") {
      pp.depfile = value("--depfile");
    } else if (a == "--dep-target") {
      pp.depTarget = value("--dep-target");
    } else if (a == "--export-macro") {
      exportMacro = value("--export-macro");
    } else if (a == "--stem") {
      stemOption = value("--stem");
    } else if (a == "--include-prefix") {
      includePrefix = value("--include-prefix");
    } else if (a == "--dump") {
      dump = true;
    } else if (a == "--combat") {
      combat = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "korvo_idl: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else if (file.empty()) {
      file = a;
    } else {
      std::fprintf(stderr, "korvo_idl: one IDL file at a time (%s and %s)\n", file.c_str(), a.c_str());
      return 2;
    }
  }
  if (file.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string stem = file;
  const std::size_t slash = stem.find_last_of('/');
  if (slash != std::string::npos) stem = stem.substr(slash + 1);
  // Only the last extension goes: "idl/bank.v1.idl" becomes "bank.v1.idl" and then "bank.v1". A
  // dot in first place does not start an extension, so ".idl" stays whole instead of leaving an
  // empty stem.
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
  // Kept apart because --stem may replace stem below, and the C++ generator is given both names.
  const std::string idlStem = stem;
  if (!stemOption.empty()) stem = stemOption;
  // Has to wait until the output directory and the stem are final. With the defaults, bank.idl
  // gives the target "./bank.h".
  if (!pp.depfile.empty() && pp.depTarget.empty()) pp.depTarget = outDir + "/" + stem + ".h";

  std::string text;
  if (!idl::preprocess(pp, file, text)) return 1;
  if (onlyPreprocess) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  idl::Tree tree;
  if (!idl::parseText(text, file, tree, std::cerr)) return 1;
  if (dump) {
    std::cout << idl::dumpTree(tree);
    return 0;
  }
  if (combat) {
    std::string tcl;
    if (!idl::generateCombat(tree, tcl, std::cerr)) return 1;
    return writeFile(outDir + "/" + stem + "_ir.tcl", tcl) ? 0 : 1;
  }
  idl::CxxOptions options;
  options.stem = stem;
  options.idlStem = idlStem;
  options.includePrefix = includePrefix;
  options.exportMacro = exportMacro;
  std::string header, source;
  // Both texts are complete in memory before either file is opened, so a generation error leaves
  // files from an earlier run untouched.
  if (!idl::generateCxx(tree, options, header, source, std::cerr)) return 1;
  if (!writeFile(outDir + "/" + stem + ".h", header)) return 1;
  if (!writeFile(outDir + "/" + stem + ".cc", source)) return 1;
  return 0;
}
