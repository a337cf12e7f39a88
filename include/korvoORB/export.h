// KORVOORB_EXPORT marks the classes, functions and variables of the runtime's
// public headers (the application interface and the base of generated code)
// as exported from the shared library. Header-only; owns nothing.
#ifndef KORVOORB_EXPORT_H
#define KORVOORB_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define KORVOORB_EXPORT __attribute__((visibility("default")))
#else
#define KORVOORB_EXPORT
#endif

#endif  // KORVOORB_EXPORT_H
