// _korvoORB_2_6, the version marker of this runtime. Code generated for this
// version reads it in a static initialiser, so such code links only against a
// runtime that defines it. KORVOORB_VERSION, the release the programs print
// for --version (the build checks it against the project's version).
// Constant text, no lock.
#ifndef KORVOORB_VERSION_H
#define KORVOORB_VERSION_H

#include "korvoORB/export.h"

#define KORVOORB_VERSION "2.6.0"

extern KORVOORB_EXPORT const char* const _korvoORB_2_6;  // "korvoORB version 2.6.x"

#endif  // KORVOORB_VERSION_H
