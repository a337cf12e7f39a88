// What the two echo servers share around their bodies: whatever escapes a
// server's start-up or serving (a rejected option, a port taken, a runtime
// bug report) ends the program with one line on standard error and exit
// status 1, never with an abort.
#ifndef KORVO_EXAMPLES_ECHO_SERVER_GUARD_H
#define KORVO_EXAMPLES_ECHO_SERVER_GUARD_H

// Returns body(argc, argv), or 1 after writing "PROGRAM: what went wrong".
int runEchoServer(const char* program, int (*body)(int, char**), int argc, char** argv);

#endif  // KORVO_EXAMPLES_ECHO_SERVER_GUARD_H
