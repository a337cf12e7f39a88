// The Echo interface's one operation as octets on a plain socket, for the
// flood tests that open many more connections than an ORB client would:
// echoString requests built by hand and their replies read back.
#ifndef KORVO_TESTS_SUPPORT_ECHO_WIRE_H
#define KORVO_TESTS_SUPPORT_ECHO_WIRE_H

#include <optional>
#include <string>

#include "korvoORB/basetypes.h"
#include "support/scripted_peer.h"

namespace korvotest {

// A GIOP 1.0 Request for echoString(text) on key, response expected.
Bytes echoRequest(CORBA::ULong id, const Bytes& key, const std::string& text);

// The string a whole Reply message carries when it answers request id
// without an exception; nothing for any other message.
std::optional<std::string> echoReplyText(const Bytes& reply, CORBA::ULong id);

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_ECHO_WIRE_H
