/*
 * Sets up a parse engine for one TypeCode with either a memory or a network source; parse() and
 * both getUnionLabel() overloads here only throw NO_IMPLEMENT.
 */
#include "korvoORB/tc_parse_engine.h"

#include "korvoORB/exceptions.h"
#include "korvoORB/net_buffered_stream.h"

namespace korvo {
// Defined before the constructors and destructor, so the type is complete where they are compiled.
class tcUnionTables {};
}  // namespace korvo

// The kind is read from tc at once, so tc must not be null. The two constructors differ in which
// source pointer is set and in pd_from_net.
tcParseEngine::tcParseEngine(CORBA::TypeCode* tc, MemBufferedStream* source)
    : pd_mem_source(source),
      pd_net_source(nullptr),
      pd_from_net(0),
      pd_cur_kind(tc->kind()),
      pd_tc_view(),
      pd_mem_align(0),
      pd_tc(tc),
      pd_empty_steps_left(0) {}

tcParseEngine::tcParseEngine(CORBA::TypeCode* tc, NetBufferedStream* source)
    : pd_mem_source(nullptr),
      pd_net_source(source),
      pd_from_net(1),
      pd_cur_kind(tc->kind()),
      pd_tc_view(),
      pd_mem_align(0),
      pd_tc(tc),
      pd_empty_steps_left(0) {}

tcParseEngine::~tcParseEngine() = default;

CORBA::ULong tcParseEngine::parse(MemBufferedStream&, CORBA::Boolean) { throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO); }

CORBA::Octet* tcParseEngine::getUnionLabel(CORBA::TCKind, MemBufferedStream&, CORBA::ULong&) {
  throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO);
}

CORBA::Octet* tcParseEngine::getUnionLabel(CORBA::TCKind, NetBufferedStream&, CORBA::ULong&) {
  throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO);
}
