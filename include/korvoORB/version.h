// _korvoORB_2_6, the version marker of this runtime. Code generated for this
// version reads it in a static initialiser, so such code links only against a
// runtime that defines it. Constant text, no lock.
#ifndef KORVOORB_VERSION_H
#define KORVOORB_VERSION_H

#include "korvoORB/export.h"

extern KORVOORB_EXPORT const char* const _korvoORB_2_6;  // "korvoORB version 2.6.x"

#endif  // KORVOORB_VERSION_H
