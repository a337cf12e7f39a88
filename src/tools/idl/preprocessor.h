// Running the C preprocessor over an IDL file: the command line is built
// from the options, the program runs as a child process and its standard
// output is collected. The preprocessor's own diagnostics go to the
// compiler's standard error as they are.
#ifndef KORVO_IDL_PREPROCESSOR_H
#define KORVO_IDL_PREPROCESSOR_H

#include <string>
#include <vector>

namespace idl {

struct PreprocessOptions {
  // The program and its leading arguments, split at blanks ("cpp -x c -undef -nostdinc").
  std::string command = "cpp -x c -undef -nostdinc";
  std::vector<std::string> includeDirs;
  std::vector<std::string> defines;    // NAME or NAME=VALUE
  std::vector<std::string> undefines;
  std::string depfile;    // written by the preprocessor when not empty
  std::string depTarget;  // the rule's target in the depfile
};

// The preprocessed text of file; false (with a message on stderr) when the
// preprocessor could not be run or failed.
bool preprocess(const PreprocessOptions& options, const std::string& file, std::string& out);

}  // namespace idl

#endif  // KORVO_IDL_PREPROCESSOR_H
