// The POA skeleton of the Echo interface, written by hand in the shape the
// IDL compiler emits for POA servants: an abstract servant class with the
// interface's operations, _this, _is_a and the dispatch of the basic
// adapter's skeleton (arguments, RequestReceived before the upcall, the
// reply; a oneway runs and drops its outcome).
#ifndef KORVO_TESTS_POA_POA_ECHO_SKELETON_H
#define KORVO_TESTS_POA_POA_ECHO_SKELETON_H

#include <cstring>

#include "echo/echo.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/idl_support.h"
#include "korvoORB/invocation.h"
#include "korvoORB/portable_server.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"

class POA_Echo : public virtual PortableServer::ServantBase {
 public:
  ~POA_Echo() override = default;

  virtual char* echoString(const char* mesg) = 0;

  Echo_ptr _this() {
    CORBA::Object_var obj = _0KV_this();
    return Echo::_narrow(obj.in());
  }
  CORBA::Boolean _is_a(const char* id) override { return Echo::_0KV_is_a(id) || ServantBase::_is_a(id); }
  const char* _0KV_mostDerivedRepoId() const override { return Echo_IntfRepoID; }

  CORBA::Boolean _dispatch(GIOP_S& _0KV_s, const char* _0KV_op, CORBA::Boolean _0KV_response) override {
    if (!_0KV_op) return 0;
    if (std::strcmp(_0KV_op, "echoString") == 0) {
      CORBA::String_var _0KV_a_mesg;
      _0KV_a_mesg = korvo::idlGetString(_0KV_s, 0u, CORBA::COMPLETED_NO);
      _0KV_s.RequestReceived();
      CORBA::String_var _0KV_result;
      if (!_0KV_response) {
        try {
          _0KV_result = echoString(_0KV_a_mesg.in());
        } catch (const CORBA::Exception&) {
          // Dropped with the result: there is no reply to carry it.
        }
        _0KV_s.ReplyCompleted();
        return 1;
      }
      _0KV_result = echoString(_0KV_a_mesg.in());
      CORBA::ULong _0KV_off = GIOP_S::ReplyHeaderSize();
      _0KV_off = korvo::stringArgSize(_0KV_off, korvo::cdr_string_length(_0KV_result.in()));
      _0KV_s.InitialiseReply(GIOP::NO_EXCEPTION, _0KV_off);
      korvo::cdr_put_string(_0KV_result.in(), _0KV_s);
      _0KV_s.ReplyCompleted();
      return 1;
    }
    return 0;
  }

 protected:
  POA_Echo() = default;
};

#endif  // KORVO_TESTS_POA_POA_ECHO_SKELETON_H
