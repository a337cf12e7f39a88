// korvo_idl: the IDL compiler of korvoORB 2. Preprocesses the IDL file,
// parses and checks it, and writes the C++ stubs (<stem>.h, <stem>.cc) or,
// with --combat, the interfaces' type information in Combat's Tcl form.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ast.h"
#include "combat_backend.h"
#include "cxx_backend.h"
#include "front_end.h"
#include "korvoORB/version.h"
#include "preprocessor.h"

namespace {

// main() matches each of these options by hand, so the text and that chain must change together.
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
    "  -h, --help         this text\n"
    "  --version          the compiler's version\n";

// Usage errors: one line naming what is wrong, status 2.
[[noreturn]] void usageError(const std::string& what) {
  std::fprintf(stderr, "korvo_idl: %s (try 'korvo_idl --help')\n", what.c_str());
  std::exit(2);
}

bool makeDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The second test catches a path that exists but is no directory when the call sets no error.
  if (ec || !std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "korvo_idl: cannot create directory '%s': %s\n", dir.c_str(),
                 ec ? ec.message().c_str() : "a file of that name is in the way");
    return false;
  }
  return true;
}

bool writeFile(const std::string& path, const std::string& text) {
  // The stream tells that it failed but not why; errno is cleared so that an older error is not
  // reported as the cause.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  // Closing here flushes the buffer while the result can still be checked: a full disk may show
  // only now, and the destructor would not report it.
  if (out) out.close();
  if (!out) {
    // Copied at once, since later library calls may change errno.
    const int error = errno;
    std::fprintf(stderr, "korvo_idl: cannot write %s: %s\n", path.c_str(),
                 error ? std::strerror(error) : "write failed");
    return false;
  }
  return true;
}

}  // namespace

// Options, preprocessing, parsing, then one backend. Status 0 is success, 1 a failure in the work
// and 2 a usage error. -E stops after preprocessing and --dump after parsing, so -E wins over
// --dump, and --dump over --combat.
int main(int argc, char** argv) {
  idl::PreprocessOptions pp;
  // Read before the arguments, so --cpp overrides it. An empty variable counts as unset.
  if (const char* env = std::getenv("KORVO_IDL_CPP")) {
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
    // Fetches an option's value, from the same argument or by advancing i to the next one, so it
    // must be called just once for each option.
    auto value = [&](const char* opt) -> std::string {
      const std::size_t n = std::strlen(opt);
      // Only two-character options take an attached value: -Iinc gives inc, while -I inc takes the
      // next argument. Long options use the next argument, and --stem=x is rejected as unknown.
      if (a.size() > n && a.compare(0, n, opt) == 0 && n == 2) return a.substr(n);
      if (i + 1 >= argc) usageError(std::string(opt) + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("korvo_idl %s\n", KORVOORB_VERSION);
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
      // A lone - lands here too, so it cannot stand for standard input.
      std::fprintf(stderr, "korvo_idl: unknown argument '%s' (try 'korvo_idl --help')\n", a.c_str());
      return 2;
    } else if (file.empty()) {
      file = a;
    } else {
      usageError("one IDL file at a time, not '" + file + "' and '" + a + "'");
    }
  }
  if (file.empty()) usageError("no IDL file given");
  std::string stem = file;
  const std::size_t slash = stem.find_last_of('/');
  if (slash != std::string::npos) stem = stem.substr(slash + 1);
  const std::size_t dot = stem.rfind('.');
  // Only the last suffix goes: dir/a.b.idl gives a.b. A name whose only dot is its first
  // character, such as .idl, stays whole.
  if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
  // The IDL file's own stem is kept besides the one --stem sets; the C++ backend gets both.
  const std::string idlStem = stem;
  if (!stemOption.empty()) stem = stemOption;
  // Needs the final stem, so it has to follow the --stem step: a.idl gives ./a.h by default.
  if (!pp.depfile.empty() && pp.depTarget.empty()) pp.depTarget = outDir + "/" + stem + ".h";

  // The output directory, and the dependency file's, are made as needed.
  if (!onlyPreprocess && !dump && !makeDirectory(outDir)) return 1;
  if (!pp.depfile.empty()) {
    // Empty for a bare file name, which needs no directory.
    const std::string depDir = std::filesystem::path(pp.depfile).parent_path().string();
    if (!depDir.empty() && !makeDirectory(depDir)) return 1;
  }
  std::string text;
  if (!idl::preprocess(pp, file, text)) return 1;
  if (onlyPreprocess) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  idl::Tree tree;
  // Diagnostics go to standard error, which leaves standard output to the --dump tree.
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
  idl::generateCxx(tree, options, header, source);
  // Both texts are complete before either is written. If the second write fails, the new header
  // stays on disk and the status is 1.
  if (!writeFile(outDir + "/" + stem + ".h", header)) return 1;
  if (!writeFile(outDir + "/" + stem + ".cc", source)) return 1;
  return 0;
}
