// An Echo server for the tests across hosts: one Echo object with a fixed key
// on a fixed port, made ready through the object adapter, so that a server
// killed and started again answers the same reference. Every call the
// servant executes is written to standard output as the line "ran TEXT"
// (one write per line, flushed), so a test can count how often each call
// ran. The reference is the first line. "fail" as the text raises
// CORBA::BAD_PARAM. Ends on SIGTERM or SIGINT through impl_shutdown.
//
//   echo_counting_server PORT [-ORB... -BOA...]
//
// Exit status 2 for a bad command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/stop_on_signal.h"

namespace {

// The key every run of the server gives its object.
const CORBA::Octet kKey[korvoObjectKey::size] = {0x6b, 0x76, 0x63, 0x6e, 1, 2, 3, 4, 5, 6, 7, 8};

class Echo_i : public _sk_Echo {
 public:
  explicit Echo_i(const korvoObjectKey& k) : _sk_Echo(k) {}
  char* echoString(const char* mesg) override {
    const std::string line = std::string("ran ") + mesg + "\n";
    [[maybe_unused]] const ssize_t written = ::write(1, line.data(), line.size());
    if (std::strcmp(mesg, "fail") == 0) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_YES);
    return CORBA::string_dup(mesg);
  }
};

}  // namespace

int main(int argc, char** argv) {
  korvoORB::stopOnSignal stop;
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  if (argc != 2) {
    std::fprintf(stderr, "usage: echo_counting_server PORT\n");
    return 2;
  }
  std::string port = argv[1];
  std::vector<char*> boaArgs = {argv[0], const_cast<char*>("-BOAiiop_port"), port.data(), nullptr};
  int boaArgc = 3;
  CORBA::BOA_ptr boa = orb->BOA_init(boaArgc, boaArgs.data(), "korvoORB2_BOA");
  auto* servant = new Echo_i(korvoObjectKey::fromOctets(kKey));
  boa->obj_is_ready(servant);
  CORBA::String_var ior = orb->object_to_string(servant);
  const std::string line = std::string(ior.in()) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(1, line.data(), line.size());
  stop.start(boa);
  boa->impl_is_ready(0, 0);
  return 0;
}
