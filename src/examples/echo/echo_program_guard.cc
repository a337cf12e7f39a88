/*
 * Runs a program body and passes its result on unchanged; a CORBA exception is printed through its
 * stream operator, a runtime bug report with its file and line, and both give 1.
 */
#include "echo/echo_program_guard.h"

#include <exception>
#include <iostream>

#include "korvoORB/CORBA.h"

int runEchoProgram(const char* program, int (*body)(int, char**), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const CORBA::Exception& e) {
    std::cerr << program << ": " << e << std::endl;
  } catch (const korvoORB::fatalException& e) {
    std::cerr << program << ": korvoORB2 bug in file " << e.file() << " line " << e.line() << ": " << e.errmsg()
              << std::endl;
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << std::endl;
  }
  return 1;
}
