// Raw GIOP probes of a server's bootstrap agent over 127.0.0.1: a
// LocateRequest and a "list" Request with the object key "INIT", read back
// without the runtime's client side, so they can question any process.
#ifndef KORVO_TESTS_SUPPORT_BOOT_PROBE_H
#define KORVO_TESTS_SUPPORT_BOOT_PROBE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvoORB/basetypes.h"
#include "support/marshal_bytes.h"

namespace korvotest {

// A ULong of a message at offset, in the order its header's flag gives.
std::uint32_t messageULong(const Bytes& m, std::size_t offset);

struct initListAnswer {
  std::uint32_t status = 99;        // the Reply status
  std::vector<std::string> names;   // NO_EXCEPTION: the names
  std::string exceptionId;          // SYSTEM_EXCEPTION: the repository id
};

// The LocateReply status for the key "INIT", or nothing without an answer.
std::optional<std::uint32_t> locateInit(CORBA::UShort port);
// The answer to "list" on the key "INIT", or nothing without an answer.
std::optional<initListAnswer> listInit(CORBA::UShort port);

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_BOOT_PROBE_H
