#include "frame/init_failure.h"

#include <utility>

#include "korvoORB/orb.h"

namespace {

thread_local std::string noted;
thread_local bool notedArguments = false;
thread_local bool lastOnArguments = false;

}  // namespace

namespace korvo {

void noteInitFailure(const std::string& reason, bool arguments) {
  noted = reason;
  notedArguments = arguments;
}

void throwInitFailure(CORBA::ULong minor, CORBA::CompletionStatus status) {
  lastOnArguments = notedArguments;
  const std::string reason = std::move(noted);
  noted.clear();
  notedArguments = false;
  throw CORBA::INITIALIZE(minor, status, reason);
}

}  // namespace korvo

namespace korvoORB {

CORBA::Boolean initFailedOnArguments() { return lastOnArguments; }

}  // namespace korvoORB
