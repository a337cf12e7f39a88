// Exceptions name themselves: _name(), _rep_id() and the text operator<<
// writes, for system exceptions of every completion status, the ORB's and
// the naming service's user exceptions and the bases.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"

namespace {

// Streams exceptions to text and checks it against the names and repository ids they report.
// printed() takes a reference to the base class, so the right text depends on the exception's own
// virtual functions and not on the type the caller sees. One test walks a table of hand-picked
// exceptions, the next expands a single check for a whole list of system exceptions, and the last
// uses a local class with an unusual id. The tests share no state and can run in any order.
std::string printed(const CORBA::Exception& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

// One row of the table. The shared pointer to the base lets exceptions of different classes sit in
// one array, and the strings are literals, so the row does not own them.
struct NamedCase {
  std::shared_ptr<CORBA::Exception> e;
  const char* name;
  const char* repId;
  const char* text;
};

TEST(ExceptionNames, EachExceptionNamesItself) {
  using NC = CosNaming::NamingContext;
  // The rows cover edges as well as plain cases. Minor 4294967295 is the largest 32-bit value and
  // would show as -1 if printed signed; completion status 3 lies past the three defined ones and
  // prints as (invalid). The two InvalidName rows share a _name() and differ only in id and
  // printed scope.
  const NamedCase cases[] = {
      {std::make_shared<CORBA::COMM_FAILURE>(111, CORBA::COMPLETED_NO), "COMM_FAILURE",
       "IDL:omg.org/CORBA/COMM_FAILURE:1.0", "CORBA::COMM_FAILURE (minor 111, COMPLETED_NO)"},
      {std::make_shared<CORBA::TRANSIENT>(0, CORBA::COMPLETED_MAYBE), "TRANSIENT", "IDL:omg.org/CORBA/TRANSIENT:1.0",
       "CORBA::TRANSIENT (minor 0, COMPLETED_MAYBE)"},
      {std::make_shared<CORBA::TRANSACTION_ROLLEDBACK>(4294967295u, CORBA::COMPLETED_YES), "TRANSACTION_ROLLEDBACK",
       "IDL:omg.org/CORBA/TRANSACTION_ROLLEDBACK:1.0",
       "CORBA::TRANSACTION_ROLLEDBACK (minor 4294967295, COMPLETED_YES)"},
      {std::make_shared<CORBA::BAD_PARAM>(7, static_cast<CORBA::CompletionStatus>(3)), "BAD_PARAM",
       "IDL:omg.org/CORBA/BAD_PARAM:1.0", "CORBA::BAD_PARAM (minor 7, COMPLETED_(invalid))"},
      {std::make_shared<CORBA::SystemException>(3, CORBA::COMPLETED_NO), "SystemException",
       "IDL:omg.org/CORBA/SystemException:1.0", "CORBA::SystemException (minor 3, COMPLETED_NO)"},
      {std::make_shared<CORBA::ORB::InvalidName>(), "InvalidName", "IDL:omg.org/CORBA/ORB/InvalidName:1.0",
       "CORBA::ORB::InvalidName"},
      {std::make_shared<NC::NotFound>(NC::not_context, CosNaming::Name()), "NotFound",
       "IDL:omg.org/CosNaming/NamingContext/NotFound:1.0", "CosNaming::NamingContext::NotFound"},
      {std::make_shared<NC::CannotProceed>(), "CannotProceed", "IDL:omg.org/CosNaming/NamingContext/CannotProceed:1.0",
       "CosNaming::NamingContext::CannotProceed"},
      {std::make_shared<NC::InvalidName>(), "InvalidName", "IDL:omg.org/CosNaming/NamingContext/InvalidName:1.0",
       "CosNaming::NamingContext::InvalidName"},
      {std::make_shared<NC::AlreadyBound>(), "AlreadyBound", "IDL:omg.org/CosNaming/NamingContext/AlreadyBound:1.0",
       "CosNaming::NamingContext::AlreadyBound"},
      {std::make_shared<NC::NotEmpty>(), "NotEmpty", "IDL:omg.org/CosNaming/NamingContext/NotEmpty:1.0",
       "CosNaming::NamingContext::NotEmpty"},
      {std::make_shared<CORBA::UserException>(), "UserException", "IDL:omg.org/CORBA/UserException:1.0",
       "CORBA::UserException"},
  };
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(c.e->_name(), c.name);
    EXPECT_STREQ(c.e->_rep_id(), c.repId);
    EXPECT_EQ(printed(*c.e), c.text);
  }
}

// Every standard system exception: its _rep_id is the id it travels with,
// its name is the last segment, and a caught copy prints as the original.
TEST(ExceptionNames, AllSystemExceptionsAgreeWithTheirWireIds) {
// NP_RepositoryId() carries no version, so ":1.0" is added before comparing it with _rep_id(). The
// braces give each expansion its own e. Throwing copies e, and catching by reference keeps the
// copy's class, so a copy that lost its minor code or status would show in the text.
#define KORVO_CHECK_ONE(NAME)                                                                    \
  {                                                                                              \
    CORBA::NAME e(5, CORBA::COMPLETED_NO);                                                       \
    EXPECT_STREQ(e._name(), #NAME);                                                              \
    EXPECT_EQ(std::string(e._rep_id()), std::string(e.NP_RepositoryId()) + ":1.0");              \
    try {                                                                                        \
      throw e;                                                                                   \
    } catch (const CORBA::Exception& caught) {                                                   \
      EXPECT_EQ(printed(caught), "CORBA::" #NAME " (minor 5, COMPLETED_NO)");                    \
    }                                                                                            \
  }
  KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_CHECK_ONE)
#undef KORVO_CHECK_ONE
}

// An exception whose id is not of the IDL form prints its _name().
class OddlyNamed : public CORBA::UserException {
 public:
  // With no "IDL:" in front, the id offers no scoped name to print, so the output is this string
  // alone.
  const char* _name() const override { return "OddlyNamed"; }
  const char* _rep_id() const override { return "omg.org/Odd:1.0"; }
};

TEST(ExceptionNames, AnIdOfAnotherFormPrintsTheName) { EXPECT_EQ(printed(OddlyNamed()), "OddlyNamed"); }

}  // namespace
