// GIOP_Basetypes::SysExceptRepoID: the repository-id record of each standard
// system exception. The records and versionLen are constant-initialised, so
// they hold their values before any code of any library runs and are only read
// afterwards: no lock.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_SYS_EXCEPT_REPO_ID_H
#define KORVOORB_SYS_EXCEPT_REPO_ID_H

#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"

namespace GIOP_Basetypes {

struct KORVOORB_EXPORT SysExceptRepoID {
  constexpr explicit SysExceptRepoID(const char* base_id) : id(base_id), len(lengthOf(base_id)) {}

  const char* id;    // "IDL:omg.org/CORBA/NAME", without the version suffix
  CORBA::ULong len;  // characters of id, without the NUL

  static const char* const version;  // ":1.0"
  static CORBA::ULong versionLen;    // length of version: 4
  // Longest received system exception id accepted, its NUL included.
  static constexpr CORBA::ULong maxIDLen = 46;

#define KORVO_DECLARE_REPO_ID(NAME) static const SysExceptRepoID NAME;
  KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_DECLARE_REPO_ID)
#undef KORVO_DECLARE_REPO_ID

  static constexpr int count = 31;
  // The records in table order: the order in which a received id is matched.
  static const SysExceptRepoID* record(int index);
  // Throws the system exception of the record at index with the given members.
  [[noreturn]] static void raise(int index, CORBA::ULong minor, CORBA::CompletionStatus status);

  // A plain loop rather than a library call: it is evaluated at compile time
  // in every C++17 library, which keeps the records constant-initialised.
  static constexpr CORBA::ULong lengthOf(const char* s) {
    CORBA::ULong n = 0;
    while (s[n] != '\0') ++n;
    return n;
  }
};

}  // namespace GIOP_Basetypes

#endif  // KORVOORB_SYS_EXCEPT_REPO_ID_H
