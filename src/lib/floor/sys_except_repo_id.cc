#include "korvoORB/sys_except_repo_id.h"

namespace GIOP_Basetypes {

namespace {
constexpr char kVersion[] = ":1.0";
}  // namespace

// Constant initialisers: the values are in place before any dynamic
// initialiser, so code running at another library's load may read them.
const char* const SysExceptRepoID::version = kVersion;
CORBA::ULong SysExceptRepoID::versionLen = lengthOf(kVersion);

#define KORVO_DEFINE_REPO_ID(NAME) const SysExceptRepoID SysExceptRepoID::NAME("IDL:omg.org/CORBA/" #NAME);
KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_DEFINE_REPO_ID)
#undef KORVO_DEFINE_REPO_ID

namespace {
const SysExceptRepoID* const kRecords[] = {
#define KORVO_RECORD_ADDRESS(NAME) &SysExceptRepoID::NAME,
    KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_RECORD_ADDRESS)
#undef KORVO_RECORD_ADDRESS
};
static_assert(sizeof(kRecords) / sizeof(kRecords[0]) == SysExceptRepoID::count, "31 system exceptions");

using Thrower = void (*)(CORBA::ULong, CORBA::CompletionStatus);
const Thrower kThrowers[] = {
#define KORVO_THROWER(NAME) [](CORBA::ULong m, CORBA::CompletionStatus s) { throw CORBA::NAME(m, s); },
    KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_THROWER)
#undef KORVO_THROWER
};
}  // namespace

const SysExceptRepoID* SysExceptRepoID::record(int index) {
  return (index >= 0 && index < count) ? kRecords[index] : nullptr;
}

void SysExceptRepoID::raise(int index, CORBA::ULong minor, CORBA::CompletionStatus status) {
  if (index < 0 || index >= count) throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
  kThrowers[index](minor, status);
  throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
}

}  // namespace GIOP_Basetypes
