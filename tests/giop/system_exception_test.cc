// The exception family: the 31 system exceptions with their repository ids
// and records, copying and catching by base class, the raising functions and
// the nil-pointer warning.
#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "korvoORB/sys_except_repo_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>

#include "support/capture_stderr.h"

namespace {

using CORBA::CompletionStatus;
using CORBA::SystemException;
using CORBA::ULong;
using GIOP_Basetypes::SysExceptRepoID;

// Puts each system exception through raising, copying and table lookup, driven by one table of
// rows. A Row pairs the expected name, id and type with plain function pointers that throw that
// class. catchSystem runs such a function and records what arrived in a Caught, which the tests
// then compare with the row. The suite's parameter is the row index, and the same number goes to
// SysExceptRepoID::record and raise, so the two orders must agree. The remaining tests cover index
// limits, slicing, user exceptions, the raising functions and the trace level that lets a warning
// out.
struct Row {
  const char* name;
  const char* id;  // written out here, not derived from the class name
  const SysExceptRepoID* record;
  void (*raise)(ULong, CompletionStatus);
  // Rethrows a copy (copy constructor), then a copy made by assignment.
  void (*copyThrow)(const SystemException&);
  void (*assignThrow)(const SystemException&);
  // A reference is enough here because type_info objects live until the program ends.
  const std::type_info& type;
};

// The lambdas capture nothing, so they convert to the function pointers in Row. Each dynamic_cast
// is to a reference and throws std::bad_cast if the exception is not of class NAME. The assignment
// target starts with minor 99 and COMPLETED_YES, values the copy test does not raise, so an
// assignment that leaves a member unchanged shows up.
#define ROW(NAME, ID)                                                                                   \
  Row {                                                                                                 \
    #NAME, ID, &SysExceptRepoID::NAME, [](ULong m, CompletionStatus s) { throw CORBA::NAME(m, s); },   \
        [](const SystemException& e) { throw CORBA::NAME(dynamic_cast<const CORBA::NAME&>(e)); },       \
        [](const SystemException& e) {                                                                  \
          CORBA::NAME copy(99, CORBA::COMPLETED_YES);                                                   \
          copy = dynamic_cast<const CORBA::NAME&>(e);                                                   \
          throw copy;                                                                                   \
        },                                                                                              \
        typeid(CORBA::NAME)                                                                             \
  }

// Position matters: row i is compared with SysExceptRepoID::record(i). MARSHAL, for example, is
// row 9, so record(9) must return &SysExceptRepoID::MARSHAL.
const Row kRows[] = {
    ROW(UNKNOWN, "IDL:omg.org/CORBA/UNKNOWN"),
    ROW(BAD_PARAM, "IDL:omg.org/CORBA/BAD_PARAM"),
    ROW(NO_MEMORY, "IDL:omg.org/CORBA/NO_MEMORY"),
    ROW(IMP_LIMIT, "IDL:omg.org/CORBA/IMP_LIMIT"),
    ROW(COMM_FAILURE, "IDL:omg.org/CORBA/COMM_FAILURE"),
    ROW(INV_OBJREF, "IDL:omg.org/CORBA/INV_OBJREF"),
    ROW(OBJECT_NOT_EXIST, "IDL:omg.org/CORBA/OBJECT_NOT_EXIST"),
    ROW(NO_PERMISSION, "IDL:omg.org/CORBA/NO_PERMISSION"),
    ROW(INTERNAL, "IDL:omg.org/CORBA/INTERNAL"),
    ROW(MARSHAL, "IDL:omg.org/CORBA/MARSHAL"),
    ROW(INITIALIZE, "IDL:omg.org/CORBA/INITIALIZE"),
    ROW(NO_IMPLEMENT, "IDL:omg.org/CORBA/NO_IMPLEMENT"),
    ROW(BAD_TYPECODE, "IDL:omg.org/CORBA/BAD_TYPECODE"),
    ROW(BAD_OPERATION, "IDL:omg.org/CORBA/BAD_OPERATION"),
    ROW(NO_RESOURCES, "IDL:omg.org/CORBA/NO_RESOURCES"),
    ROW(NO_RESPONSE, "IDL:omg.org/CORBA/NO_RESPONSE"),
    ROW(PERSIST_STORE, "IDL:omg.org/CORBA/PERSIST_STORE"),
    ROW(BAD_INV_ORDER, "IDL:omg.org/CORBA/BAD_INV_ORDER"),
    ROW(TRANSIENT, "IDL:omg.org/CORBA/TRANSIENT"),
    ROW(FREE_MEM, "IDL:omg.org/CORBA/FREE_MEM"),
    ROW(INV_IDENT, "IDL:omg.org/CORBA/INV_IDENT"),
    ROW(INV_FLAG, "IDL:omg.org/CORBA/INV_FLAG"),
    ROW(INTF_REPOS, "IDL:omg.org/CORBA/INTF_REPOS"),
    ROW(BAD_CONTEXT, "IDL:omg.org/CORBA/BAD_CONTEXT"),
    ROW(OBJ_ADAPTER, "IDL:omg.org/CORBA/OBJ_ADAPTER"),
    ROW(DATA_CONVERSION, "IDL:omg.org/CORBA/DATA_CONVERSION"),
    ROW(TRANSACTION_REQUIRED, "IDL:omg.org/CORBA/TRANSACTION_REQUIRED"),
    ROW(TRANSACTION_ROLLEDBACK, "IDL:omg.org/CORBA/TRANSACTION_ROLLEDBACK"),
    ROW(INVALID_TRANSACTION, "IDL:omg.org/CORBA/INVALID_TRANSACTION"),
    ROW(WRONG_TRANSACTION, "IDL:omg.org/CORBA/WRONG_TRANSACTION"),
    ROW(CODESET_INCOMPATIBLE, "IDL:omg.org/CORBA/CODESET_INCOMPATIBLE"),
};
#undef ROW

constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kRowCount == 31, "every standard system exception has a row");

// What a caught system exception looked like.
struct Caught {
  // Stays null when no system exception was caught, so tests assert on it before dereferencing.
  const std::type_info* type = nullptr;
  std::string id;
  ULong minor = 0;
  CompletionStatus completed = CORBA::COMPLETED_YES;
};

// Only exceptions derived from SystemException are handled; one of another kind passes through to
// the caller. If f returns normally, the defaults of Caught come back.
template <typename F>
Caught catchSystem(F&& f) {
  Caught c;
  try {
    f();
  } catch (const SystemException& e) {
    // typeid of a reference to a polymorphic class gives the class actually thrown, not
    // SystemException.
    c.type = &typeid(e);
    c.id = e.NP_RepositoryId();
    c.minor = e.minor();
    c.completed = e.completed();
  }
  return c;
}

class EachSystemException : public ::testing::TestWithParam<int> {
 protected:
  const Row& row() const { return kRows[GetParam()]; }
};

TEST_P(EachSystemException, CaughtByBaseWithItsRepositoryIdAndMembers) {
  const Row& r = row();
  // 7 and COMPLETED_MAYBE differ from the defaults in Caught, so members that were not carried
  // through cannot pass unnoticed.
  Caught c = catchSystem([&] { r.raise(7, CORBA::COMPLETED_MAYBE); });
  ASSERT_NE(c.type, nullptr);
  EXPECT_EQ(*c.type, r.type);
  EXPECT_EQ(c.id, r.id);
  EXPECT_EQ(c.minor, 7u);
  EXPECT_EQ(c.completed, CORBA::COMPLETED_MAYBE);

  // The UserException handler has to come before the one for Exception, which would otherwise take
  // both kinds. The flag also stays false if nothing is thrown.
  bool caughtAsException = false;
  try {
    r.raise(0, CORBA::COMPLETED_NO);
  } catch (const CORBA::UserException&) {
    ADD_FAILURE() << r.name << " caught as a user exception";
  } catch (const CORBA::Exception& e) {
    caughtAsException = dynamic_cast<const SystemException*>(&e) != nullptr;
  }
  EXPECT_TRUE(caughtAsException);
}

TEST_P(EachSystemException, CopyAndAssignmentKeepClassAndMembers) {
  const Row& r = row();
  for (auto copier : {r.copyThrow, r.assignThrow}) {
    // The copier throws while the first exception is still being handled, so e is valid as its
    // source. The new exception leaves the inner handler and is the one catchSystem records.
    Caught c = catchSystem([&] {
      try {
        r.raise(0xfffffffeu, CORBA::COMPLETED_NO);
      } catch (const SystemException& e) {
        copier(e);
      }
    });
    ASSERT_NE(c.type, nullptr);
    EXPECT_EQ(*c.type, r.type);
    EXPECT_EQ(c.id, r.id);
    EXPECT_EQ(c.minor, 0xfffffffeu);
    EXPECT_EQ(c.completed, CORBA::COMPLETED_NO);
  }
}

TEST_P(EachSystemException, RecordHoldsTheBaseIdInTableOrder) {
  const Row& r = row();
  ASSERT_STREQ(r.record->id, r.id);
  EXPECT_EQ(r.record->len, std::strlen(r.id));
  // Compares addresses: the lookup must return the named static record itself, not an equal copy.
  EXPECT_EQ(SysExceptRepoID::record(GetParam()), r.record);
  // Base id, version suffix and NUL fit the receiving limit.
  EXPECT_LE(r.record->len + SysExceptRepoID::versionLen + 1, SysExceptRepoID::maxIDLen);

  Caught c = catchSystem([&] { SysExceptRepoID::raise(GetParam(), 3, CORBA::COMPLETED_YES); });
  ASSERT_NE(c.type, nullptr);
  EXPECT_EQ(*c.type, r.type);
  EXPECT_EQ(c.minor, 3u);
  EXPECT_EQ(c.completed, CORBA::COMPLETED_YES);
}

// Range excludes its end, giving indexes 0 to 30. The row name becomes the test name suffix, which
// gtest requires to be unique.
INSTANTIATE_TEST_SUITE_P(All, EachSystemException, ::testing::Range(0, kRowCount),
                         [](const ::testing::TestParamInfo<int>& info) { return kRows[info.param].name; });

TEST(SysExceptRepoID, VersionSuffixAndLimits) {
  EXPECT_STREQ(SysExceptRepoID::version, ":1.0");
  EXPECT_EQ(SysExceptRepoID::versionLen, 4u);
  EXPECT_EQ(SysExceptRepoID::maxIDLen, 46u);
  // The longest full id takes 45 octets with its NUL.
  ULong longest = 0;
  const SysExceptRepoID* longestRecord = nullptr;
  for (int i = 0; i < SysExceptRepoID::count; ++i) {
    const SysExceptRepoID* r = SysExceptRepoID::record(i);
    // The strict comparison keeps the first of equally long ids. The prefix "IDL:omg.org/CORBA/"
    // has 18 characters and TRANSACTION_ROLLEDBACK 22, so the maximum is 40, and 40 + 4 + 1 gives
    // 45.
    if (r->len > longest) {
      longest = r->len;
      longestRecord = r;
    }
  }
  EXPECT_EQ(longestRecord, &SysExceptRepoID::TRANSACTION_ROLLEDBACK);
  EXPECT_EQ(longest + SysExceptRepoID::versionLen + 1, 45u);
  EXPECT_EQ(SysExceptRepoID::BAD_OPERATION.len, 31u);
}

TEST(SysExceptRepoID, OutOfRangeIndex) {
  EXPECT_EQ(SysExceptRepoID::record(-1), nullptr);
  EXPECT_EQ(SysExceptRepoID::record(SysExceptRepoID::count), nullptr);
  // count is one past the last valid index. The raise falls back to UNKNOWN and drops the caller's
  // 5 and COMPLETED_NO in favour of 0 and COMPLETED_MAYBE.
  Caught c = catchSystem([] { SysExceptRepoID::raise(SysExceptRepoID::count, 5, CORBA::COMPLETED_NO); });
  ASSERT_NE(c.type, nullptr);
  EXPECT_EQ(*c.type, typeid(CORBA::UNKNOWN));
  EXPECT_EQ(c.minor, 0u);
  EXPECT_EQ(c.completed, CORBA::COMPLETED_MAYBE);
}

TEST(SystemException, BaseClassHasEmptyRepositoryIdAndCopies) {
  SystemException base(4, CORBA::COMPLETED_MAYBE);
  EXPECT_STREQ(base.NP_RepositoryId(), "");
  SystemException copy(base);
  EXPECT_EQ(copy.minor(), 4u);
  EXPECT_EQ(copy.completed(), CORBA::COMPLETED_MAYBE);
  // A copy into the base class is a plain SystemException again.
  CORBA::BAD_PARAM bp(9, CORBA::COMPLETED_YES);
  SystemException sliced(bp);
  EXPECT_STREQ(sliced.NP_RepositoryId(), "");
  EXPECT_EQ(sliced.minor(), 9u);
  // Starts with values unlike those of bp, so both members must be overwritten for the checks to
  // hold.
  SystemException assigned(0, CORBA::COMPLETED_NO);
  assigned = bp;
  EXPECT_EQ(assigned.minor(), 9u);
  EXPECT_EQ(assigned.completed(), CORBA::COMPLETED_YES);
  EXPECT_STREQ(bp.NP_RepositoryId(), "IDL:omg.org/CORBA/BAD_PARAM");
}

TEST(SystemException, CompletionStatusValuesTravelAsULong) {
  // These numbers are part of the GIOP encoding of a system exception, so reordering the enum
  // would change what peers read.
  EXPECT_EQ(static_cast<ULong>(CORBA::COMPLETED_YES), 0u);
  EXPECT_EQ(static_cast<ULong>(CORBA::COMPLETED_NO), 1u);
  EXPECT_EQ(static_cast<ULong>(CORBA::COMPLETED_MAYBE), 2u);
}

class SampleUserException : public CORBA::UserException {
 public:
  explicit SampleUserException(int v) : value(v) {}
  int value;
};

TEST(UserException, CaughtAsUserExceptionAndExceptionButNotSystem) {
  int seen = 0;
  // The inner try offers the exception to a SystemException handler first; it must go past that
  // one and reach the outer handler, or seen stays 0.
  try {
    try {
      throw SampleUserException(5);
    } catch (const SystemException&) {
      ADD_FAILURE() << "a user exception was caught as a system exception";
    }
  } catch (const CORBA::UserException& u) {
    seen = dynamic_cast<const SampleUserException&>(u).value;
  }
  EXPECT_EQ(seen, 5);
  try {
    throw SampleUserException(6);
  } catch (const CORBA::Exception& e) {
    SampleUserException copy(dynamic_cast<const SampleUserException&>(e));
    EXPECT_EQ(copy.value, 6);
  }
}

struct RaisingCase {
  const char* name;
  void (*fn)();
  const std::type_info& type;
};

TEST(RaisingFunctions, ThrowTheirExceptionWithMinorZeroCompletedNo) {
  const RaisingCase cases[] = {
      {"_CORBA_new_operator_return_null", &_CORBA_new_operator_return_null, typeid(CORBA::NO_MEMORY)},
      {"_CORBA_bound_check_error", &_CORBA_bound_check_error, typeid(CORBA::BAD_PARAM)},
      {"_CORBA_marshal_error", &_CORBA_marshal_error, typeid(CORBA::MARSHAL)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The raising functions take no arguments, so the pointer itself serves as the callable.
    Caught c = catchSystem(tc.fn);
    ASSERT_NE(c.type, nullptr);
    EXPECT_EQ(*c.type, tc.type);
    EXPECT_EQ(c.minor, 0u);
    EXPECT_EQ(c.completed, CORBA::COMPLETED_NO);
  }
}

class NilPointerWarning : public ::testing::Test {
 protected:
  void TearDown() override { korvoORB::traceLevel = pd_saved; }
  // Initialised when gtest constructs the fixture, before the test body changes the global level.
  // TearDown restores it even after a failed assertion, so later tests see the old level.
  ULong pd_saved = korvoORB::traceLevel;
};

TEST_F(NilPointerWarning, WrittenOnlyAboveTraceLevelTen) {
  const std::string warning =
      "Warning: korvoORB2 detects that a nil pointer is wrongly used as a nil object reference.\n";
  // 10 and 11 sit on either side of the threshold: 10 is still silent and 11 is the first level
  // that writes.
  const struct {
    ULong level;
    bool writes;
  } cases[] = {{0, false}, {1, false}, {10, false}, {11, true}, {20, true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.level);
    korvoORB::traceLevel = tc.level;
    korvo_test::CaptureStderr capture;
    CORBA::Boolean answer = _CORBA_use_nil_ptr_as_nil_objref();
    std::string text = capture.text();
    EXPECT_TRUE(answer);
    // Comparing the whole text also rules out a repeated warning or extra output. The answer is
    // true whether or not anything is written.
    EXPECT_EQ(text, tc.writes ? warning : std::string());
  }
}

}  // namespace
