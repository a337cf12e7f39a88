// The object adapter's wiring of an incoming TCP factory, for the tests and
// test servers that make their own: connections served by the GIOP server
// engine for the process's objects and closed with GIOP's CloseConnection.
// Header only; constant data, no lock.
#ifndef KORVO_TESTS_SUPPORT_ADAPTER_WIRING_H
#define KORVO_TESTS_SUPPORT_ADAPTER_WIRING_H

#include "giop/close_connection.h"
#include "korvoORB/giop_server.h"
#include "objects/object_table_targets.h"
#include "transport/farewell.h"

namespace korvotest {

inline void serveObjectTable(Strand* s) { GIOP_S::dispatcher(s, korvo::objectTableTargets()); }

inline constexpr korvo::farewell giopFarewell{korvo::giopCloseConnectionMessage, korvo::giopCloseConnectionSize};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_ADAPTER_WIRING_H
