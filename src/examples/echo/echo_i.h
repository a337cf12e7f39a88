// Echo_i: the servant of the echo servers. echoString answers a new copy of
// its argument, which the skeleton marshals and then frees.
#ifndef KORVO_EXAMPLES_ECHO_I_H
#define KORVO_EXAMPLES_ECHO_I_H

#include "echo/echo.h"
#include "korvoORB/string.h"

class Echo_i : public virtual _sk_Echo {
 public:
  Echo_i() = default;
  char* echoString(const char* mesg) override { return CORBA::string_dup(mesg); }
};

#endif  // KORVO_EXAMPLES_ECHO_I_H
