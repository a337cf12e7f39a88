// What the four echo programs share around their bodies: whatever escapes
// their own handlers (a rejected option, a port taken, a runtime bug report
// outside the clients' handlers) ends the program with one line on standard
// error and exit status 1, never with an abort.
#ifndef KORVO_EXAMPLES_ECHO_PROGRAM_GUARD_H
#define KORVO_EXAMPLES_ECHO_PROGRAM_GUARD_H

// Returns body(argc, argv), or 1 after writing "PROGRAM: what went wrong".
int runEchoProgram(const char* program, int (*body)(int, char**), int argc, char** argv);

#endif  // KORVO_EXAMPLES_ECHO_PROGRAM_GUARD_H
