// serveUntilSignal: the main of the small test servers. Makes the ORB and
// the BOA, makes and readies one servant of each type given, in order,
// prints each one's stringified reference as one line on standard output,
// and serves until SIGTERM or SIGINT (korvoORB::stopOnSignal). Header-only
// and on the public interface alone: servers that link the shared runtime
// use it as well as those that link the internal archive. The servants
// belong to the BOA.
#ifndef KORVO_TESTS_SUPPORT_SERVE_UNTIL_SIGNAL_H
#define KORVO_TESTS_SUPPORT_SERVE_UNTIL_SIGNAL_H

#include <iostream>

#include "korvoORB/CORBA.h"
#include "korvoORB/stop_on_signal.h"

namespace korvotest {

template <class Servant>
void readyAndPrint(CORBA::ORB_ptr orb, CORBA::BOA_ptr boa) {
  Servant* servant = new Servant();
  boa->obj_is_ready(servant);
  CORBA::Object_var ref = servant->_this();
  CORBA::String_var ior = orb->object_to_string(ref);
  std::cout << static_cast<const char*>(ior) << std::endl;
}

template <class... Servants>
int serveUntilSignal(int argc, char** argv) {
  korvoORB::stopOnSignal stop;
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");
  (readyAndPrint<Servants>(orb, boa), ...);
  stop.start(boa);
  boa->impl_is_ready(0, 0);
  return 0;
}

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_SERVE_UNTIL_SIGNAL_H
