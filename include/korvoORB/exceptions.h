// The CORBA exception family: the root, system and user exception bases, the
// 31 standard system exceptions, and the global raising functions that the
// runtime and generated code call. Exceptions hold no shared state.
//
// Every exception names itself: _name() is its unscoped name ("BAD_PARAM",
// "NotFound"), _rep_id() its full repository id with the version, and
// operator<< on a std::ostream writes its scoped name; for a system exception
// followed by the minor code and the completion status, as in
// "CORBA::COMM_FAILURE (minor 111, COMPLETED_NO)", and the detail text when
// there is one: "...: cannot connect to 127.0.0.1:5601: Connection refused".
//
// The detail text (_info(), a korvoORB extension) says what went wrong where
// the runtime raised the exception on the calling side. It never travels:
// a reply carries the repository id, minor code and completion status only.
// korvoORB's own minor codes (korvoORB::minor* below) are used only for
// exceptions raised on the calling side; those that travel keep the minor
// code they have (0, a system error number, what the peer sent, or the
// standard's own code where the standard gives one, as for
// CODESET_INCOMPATIBLE).
#ifndef KORVOORB_EXCEPTIONS_H
#define KORVOORB_EXCEPTIONS_H

#include <iosfwd>
#include <memory>
#include <string>

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"

// The standard system exceptions in the order of their repository-id records,
// which is also the order in which a received id is matched.
#define KORVO_FOR_EACH_SYSTEM_EXCEPTION(X) \
  X(UNKNOWN)                               \
  X(BAD_PARAM)                             \
  X(NO_MEMORY)                             \
  X(IMP_LIMIT)                             \
  X(COMM_FAILURE)                          \
  X(INV_OBJREF)                            \
  X(OBJECT_NOT_EXIST)                      \
  X(NO_PERMISSION)                         \
  X(INTERNAL)                              \
  X(MARSHAL)                               \
  X(INITIALIZE)                            \
  X(NO_IMPLEMENT)                          \
  X(BAD_TYPECODE)                          \
  X(BAD_OPERATION)                         \
  X(NO_RESOURCES)                          \
  X(NO_RESPONSE)                           \
  X(PERSIST_STORE)                         \
  X(BAD_INV_ORDER)                         \
  X(TRANSIENT)                             \
  X(FREE_MEM)                              \
  X(INV_IDENT)                             \
  X(INV_FLAG)                              \
  X(INTF_REPOS)                            \
  X(BAD_CONTEXT)                           \
  X(OBJ_ADAPTER)                           \
  X(DATA_CONVERSION)                       \
  X(TRANSACTION_REQUIRED)                  \
  X(TRANSACTION_ROLLEDBACK)                \
  X(INVALID_TRANSACTION)                   \
  X(WRONG_TRANSACTION)                     \
  X(CODESET_INCOMPATIBLE)

namespace CORBA {

enum CompletionStatus { COMPLETED_YES = 0, COMPLETED_NO = 1, COMPLETED_MAYBE = 2 };
static_assert(sizeof(CompletionStatus) == 4, "CompletionStatus travels as a ULong");

class KORVOORB_EXPORT Exception {
 public:
  Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  virtual ~Exception();

  // "Exception" and "IDL:omg.org/CORBA/Exception:1.0" here; every class
  // below answers with its own.
  virtual const char* _name() const;
  virtual const char* _rep_id() const;
};

class KORVOORB_EXPORT SystemException : public Exception {
 public:
  SystemException(ULong minor, CompletionStatus status) : pd_minor(minor), pd_status(status) {}
  SystemException(ULong minor, CompletionStatus status, const std::string& info);
  SystemException(const SystemException&) = default;
  SystemException& operator=(const SystemException&) = default;
  ~SystemException() override;

  ULong minor() const { return pd_minor; }
  CompletionStatus completed() const { return pd_status; }
  // The detail text, "" when there is none. Copies share it.
  const char* _info() const { return pd_info ? pd_info->c_str() : ""; }
  // Replaces the detail text.
  void NP_info(const std::string& info);
  // The base repository id ("IDL:omg.org/CORBA/NAME", without the version);
  // the empty string for SystemException itself.
  virtual const char* NP_RepositoryId() const;
  const char* _name() const override;
  const char* _rep_id() const override;

 private:
  ULong pd_minor;
  CompletionStatus pd_status;
  std::shared_ptr<const std::string> pd_info;
};

class KORVOORB_EXPORT UserException : public Exception {
 public:
  UserException() = default;
  UserException(const UserException&) = default;
  UserException& operator=(const UserException&) = default;
  ~UserException() override;
  const char* _name() const override;
  const char* _rep_id() const override;
};

#define KORVO_DECLARE_SYSTEM_EXCEPTION(NAME)                                      \
  class KORVOORB_EXPORT NAME : public SystemException {                           \
   public:                                                                        \
    explicit NAME(ULong minor = 0, CompletionStatus status = COMPLETED_NO)        \
        : SystemException(minor, status) {}                                       \
    NAME(ULong minor, CompletionStatus status, const std::string& info)           \
        : SystemException(minor, status, info) {}                                 \
    NAME(const NAME&) = default;                                                  \
    NAME& operator=(const NAME&) = default;                                       \
    ~NAME() override;                                                             \
    const char* NP_RepositoryId() const override;                                 \
    const char* _name() const override;                                           \
    const char* _rep_id() const override;                                         \
  };
KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_DECLARE_SYSTEM_EXCEPTION)
#undef KORVO_DECLARE_SYSTEM_EXCEPTION

// The text of a completion status: "COMPLETED_YES", "COMPLETED_NO",
// "COMPLETED_MAYBE", or "COMPLETED_(invalid)" for any other value.
KORVOORB_EXPORT const char* completionStatusName(CompletionStatus status);

// The exception's scoped name, taken from its repository id
// ("IDL:omg.org/CosNaming/NamingContext/NotFound:1.0" writes
// "CosNaming::NamingContext::NotFound") or its _name() when the id is of
// another form; for a system exception then " (minor M, COMPLETED_X)".
KORVOORB_EXPORT std::ostream& operator<<(std::ostream& out, const Exception& e);

}  // namespace CORBA

namespace CORBA {
// The vendor minor code set id of the standard's own minor codes.
constexpr ULong OMGVMCID = 0x4F4D0000u;
}  // namespace CORBA

// korvoORB's minor codes, raised on the calling side only, in the range
// 0x4B560000 to 0x4B560FFF ("KV" in the vendor half), and the names of the
// standard's minor codes the runtime raises; the guide lists them.
namespace korvoORB {
constexpr CORBA::ULong minorCodeBase = 0x4B560000u;
// BAD_PARAM: a corbaloc or corbaname URL that is malformed.
constexpr CORBA::ULong minorBadURL = minorCodeBase | 1u;
// BAD_PARAM: the name of a corbaname URL is not bound in its context.
constexpr CORBA::ULong minorNameNotBound = minorCodeBase | 2u;
// CODESET_INCOMPATIBLE: the standard's minor code 1, "code set negotiation
// failed", on either side (it travels).
constexpr CORBA::ULong minorCodesetIncompatible = CORBA::OMGVMCID | 1u;
}  // namespace korvoORB

// Throw CORBA::NO_MEMORY(0, COMPLETED_NO).
[[noreturn]] KORVOORB_EXPORT void _CORBA_new_operator_return_null();
// Throw CORBA::BAD_PARAM(0, COMPLETED_NO): a sequence index out of range.
[[noreturn]] KORVOORB_EXPORT void _CORBA_bound_check_error();
// Throw CORBA::MARSHAL(0, COMPLETED_NO): a received length exceeds the data left.
[[noreturn]] KORVOORB_EXPORT void _CORBA_marshal_error();
// Throw CORBA::BAD_OPERATION(0, COMPLETED_NO) with the detail "invoked on
// a nil object reference": every operation of a nil object.
[[noreturn]] KORVOORB_EXPORT void _CORBA_invoked_on_nil_objref();
// A null pointer used where a nil object reference belongs: warns at trace
// level 11 and above and answers true, since such a pointer counts as nil.
KORVOORB_EXPORT CORBA::Boolean _CORBA_use_nil_ptr_as_nil_objref();

#endif  // KORVOORB_EXCEPTIONS_H
