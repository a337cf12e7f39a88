// The C++ back end: a checked syntax tree in, the header and the source of
// the stubs out (interface classes, proxies, skeletons, nil objects, proxy
// factories, helpers, holders, and the data types with their CDR forms).
// Only declarations the front end marked as the main file's are generated;
// included IDL files are reached through their own generated headers. The output depends on the
// tree and the options alone (no paths, no dates).
#ifndef KORVO_IDL_CXX_BACKEND_H
#define KORVO_IDL_CXX_BACKEND_H

#include <string>

#include "ast.h"

namespace idl {

struct CxxOptions {
  std::string stem;          // file names: <stem>.h and <stem>.cc
  std::string idlStem;       // the IDL file's base name, for comments and messages
  std::string includePrefix; // prefix of generated headers in #include lines ("korvoORB/")
  std::string exportMacro;   // marks the generated classes when not empty (from korvoORB/export.h)
};

// The two files for the declarations of the tree that belong to the main
// file. Every construct of a tree the front end accepted maps: the front end
// refuses, with their location, those that do not.
void generateCxx(const Tree& tree, const CxxOptions& options, std::string& header, std::string& source);

}  // namespace idl

#endif  // KORVO_IDL_CXX_BACKEND_H
