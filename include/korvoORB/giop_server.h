// GIOP_S: the server side of one GIOP exchange. The worker thread of an
// accepted connection calls GIOP_S::dispatcher once per incoming message; the
// dispatcher builds an engine on the connection, reads the message header and
// hands the message to its handler. A Request is parsed, its target found
// through the targets the engine was given (the object adapter gives the
// process's object table) and dispatched to the target's skeleton, which reads the
// arguments from the engine (it is
// the connection stream itself), calls RequestReceived, runs the upcall,
// writes the reply with InitialiseReply / the CDR operators / ReplyCompleted.
//
// The engine holds the connection's read lock from construction to
// destruction and its write lock from RequestReceived (or from the start of a
// MessageError or LocateReply) until the reply is flushed, so replies never
// interleave. A wrong order of calls is a korvoORB::fatalException
// ("giopServer"). A peer that breaks the protocol gets a MessageError, the
// connection retired and CORBA::COMM_FAILURE thrown to the worker; malformed
// request header fields only cost a MessageError. An engine destroyed in any
// state but NoRequest retires its connection. One engine is used by one thread.
//
// Every message is read and answered in its own GIOP version, 1.0, 1.1 or
// 1.2 (a later version gets a MessageError of 1.2 and the connection
// retired). From 1.1 on the first CodeSets service context a connection's
// requests carry fixes its transmission code sets (Strand::codeSets); one
// naming sets this runtime cannot use gets its request answered with
// CORBA::CODESET_INCOMPATIBLE (korvoORB::minorCodesetIncompatible,
// COMPLETED_NO), the connection serving on unnegotiated. A GIOP 1.2
// target address in any of its three forms is reduced to the object key it
// names before the target is looked up.
//
// Every length read from the wire is checked against what remains of the
// announced message before anything is allocated or skipped, and no message
// larger than MaxMessageSize() is read at all.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_GIOP_SERVER_H
#define KORVOORB_GIOP_SERVER_H

#include <type_traits>
#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/giop.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/object_key.h"
#include "korvoORB/sys_except_repo_id.h"

class Strand;
class giopServerTargets;
class giopFragments;

class KORVOORB_EXPORT GIOP_S : public NetBufferedStream {
 public:
  enum State { NoRequest = 0, ReadingRequest = 1, Executing = 2, WritingReply = 3, Retired = 4 };

  // Octets held inline for the operation name and the principal; longer ones
  // go to a heap block.
  static constexpr unsigned int inlineBufferSize = 32;

  // The engine on s with its read lock, serving the given targets, which
  // must outlive it; a dying strand raises CORBA::COMM_FAILURE (0,
  // COMPLETED_NO) with nothing held.
  GIOP_S(Strand* s, giopServerTargets& targets);
  // Retires the connection unless the engine is idle (NoRequest).
  ~GIOP_S();

  // Reads and handles one incoming message on s, for the given targets; a
  // message in fragments (GIOP 1.1 and 1.2) is read on until it is whole,
  // and so are the messages whose fragments interleave with it (GIOP 1.2).
  static void dispatcher(Strand* s, giopServerTargets& targets);

  // The handlers, entered after the 8-octet header block has been read;
  // byteorder is octet 6 of the header (non-zero: little-endian).
  void HandleRequest(unsigned char byteorder);
  void HandleLocateRequest(unsigned char byteorder);
  void HandleCancelRequest(unsigned char byteorder);
  void HandleMessageError();
  void HandleCloseConnection();

  // For skeletons, in this order: read the arguments; RequestReceived (skip:
  // drop whatever is still unread); run the upcall; InitialiseReply with the
  // whole reply size (ReplyHeaderSize() plus the aligned result sizes); write
  // the results; ReplyCompleted. A oneway operation leaves out the reply and
  // ReplyCompleted only ends the exchange.
  //
  // Octets left unread without skip are garbage: with korvoORB::strictIIOP
  // the connection is retired and CORBA::COMM_FAILURE (0, COMPLETED_NO)
  // thrown, otherwise they are dropped.
  void RequestReceived(unsigned char skip = 0);
  // A reply whose body exceeds MaxMessageSize() raises CORBA::MARSHAL (0,
  // COMPLETED_YES) with nothing written.
  void InitialiseReply(const GIOP::ReplyStatusType status, const unsigned int msgsize);
  void ReplyCompleted();

  // Writes and flushes a MessageError message under the write lock, and
  // releases the write lock.
  void SendMsgErrorMessage();

  // The size of a Reply header: message header, empty service context list,
  // request id and status. The same 24 octets in every version: in GIOP 1.2
  // the body that follows starts at a multiple of 8 without padding.
  static constexpr CORBA::ULong ReplyHeaderSize() { return 24; }

  // The minor GIOP version of the message being handled (0, 1 or 2); the
  // answer is written in the same version.
  CORBA::Octet giopMinor() const { return pd_minor; }

  // The largest message size field this engine accepts or writes.
  CORBA::ULong MaxMessageSize() const { return pd_max_message_size; }

  State state() const { return pd_state; }
  // The request being handled.
  CORBA::ULong request_id() const { return pd_request_id; }
  CORBA::Boolean response_expected() const { return pd_response_expected; }
  // The operation name, NUL-terminated within its received length.
  const char* operation() const { return pd_operation; }
  // The requesting principal as received (not necessarily text).
  const CORBA::Octet* principal() const { return pd_principal; }
  CORBA::ULong principalLength() const { return pd_principal_len; }
  // The target's key; the null key for a key that is not 12 octets long.
  const korvoObjectKey& objectKey() const { return pd_objkey; }
  // The target's key as received, whatever its length.
  const CORBA::Octet* keyOctets() const { return pd_key; }
  CORBA::ULong keyLength() const { return pd_key_len; }

 private:
  // Sends a MessageError, retires the connection and throws
  // CORBA::COMM_FAILURE (0, status).
  [[noreturn]] void PR_refuse(CORBA::CompletionStatus status);
  // Reads a message size field in the given order, refusing one above the
  // limit before anything of the body is read, and announces it.
  void PR_readSize(unsigned char byteorder);
  // Reads a key of keylen octets, kept as received; true when it is the
  // 4-octet key "INIT".
  bool PR_readKey(CORBA::ULong keylen);
  // Takes a key from elsewhere (a profile address), as PR_readKey does.
  bool PR_setKey(const std::vector<CORBA::Octet>& key);
  // Sets the 12-octet key from the key held; true for "INIT".
  bool PR_classifyKey();
  // The key length and key of GIOP 1.0/1.1, or the TargetAddress of 1.2;
  // true for the key "INIT".
  bool PR_readTarget();
  // The Request header fields after the size field, in the message's
  // version; true for the key "INIT".
  bool PR_readRequestHeader();
  // A GIOP 1.1+ service context list, count first: a connection's first
  // CodeSets context is taken (PR_takeCodeSets), every other one skipped.
  // A CodeSets context shorter than a CodeSetContext, or an entry that does
  // not fit in the message, raises CORBA::MARSHAL (0, COMPLETED_NO).
  void PR_readServiceContexts();
  // Records a client's usable choice on the strand (a char set other than
  // ISO 8859-1 logged once per connection), or marks the request to be
  // answered with CORBA::CODESET_INCOMPATIBLE.
  void PR_takeCodeSets(const korvo::transmissionCodeSets& sets);
  // One message read from the strand; fragments are put together.
  void PR_dispatchOne(giopFragments& fragments);
  // A Request or LocateRequest put together from fragments: its type,
  // version, byte order and the body in memory aligned as in the message.
  void PR_dispatchWhole(CORBA::Octet type, CORBA::Octet minor, CORBA::Boolean byteorder, CORBA::Octet* body,
                        CORBA::ULong size);
  // The handlers after the size field has been read and announced.
  void PR_serveRequest();
  void PR_serveLocateRequest();
  // The LocateReply for status with nothing or a system exception after it.
  void PR_writeLocateReply(GIOP::LocateStatusType status, const GIOP_Basetypes::SysExceptRepoID* rec,
                           const CORBA::SystemException* ex);
  // Logs at trace level 1 that the upcall ended in an exception of another
  // kind than a system exception: the operation, the object's key, the type
  // (null: unknown) and what() when it has one.
  void PR_logForeignException(const char* type, const char* what) const;
  // Reads a length-prefixed field into buf (inline) or a heap block that
  // grows only as the octets arrive, so a length alone never costs memory.
  CORBA::ULong PR_readField(CORBA::Octet* buf, std::vector<CORBA::Octet>& heap, CORBA::Octet*& at);
  // The heap half of PR_readField, for a field longer than the inline buffer.
  void PR_readFieldToHeap(CORBA::ULong len, std::vector<CORBA::Octet>& heap);
  void PR_freeFields();
  // The handling of a system exception raised while a request was served.
  void PR_answerSystemException(const GIOP_Basetypes::SysExceptRepoID& rec, const CORBA::SystemException& ex);
  // A request whose target was not found: forward through the loader hook or
  // answer OBJECT_NOT_EXIST.
  void PR_unknownTarget(const CORBA::SystemException& ex);

  // Where requests find their target object.
  giopServerTargets& pd_targets;
  State pd_state;
  CORBA::Octet pd_minor;
  // The target address named nothing this process could serve (a profile
  // address of another transport, a bad profile index): no loader is asked.
  bool pd_targetUnknown;
  // The request's CodeSets context named sets this runtime cannot use.
  bool pd_codeSetsRefused = false;
  CORBA::ULong pd_request_id;
  CORBA::Boolean pd_response_expected;
  CORBA::ULong pd_max_message_size;
  // The messages pending in fragments on the connection, while the
  // dispatcher runs.
  giopFragments* pd_fragments;
  char* pd_operation;
  CORBA::Octet pd_op_buffer[inlineBufferSize];
  std::vector<CORBA::Octet> pd_op_heap;
  CORBA::Octet* pd_principal;
  CORBA::ULong pd_principal_len;
  CORBA::Octet pd_pr_buffer[inlineBufferSize];
  std::vector<CORBA::Octet> pd_pr_heap;
  korvoObjectKey pd_objkey;
  CORBA::Octet* pd_key;
  CORBA::ULong pd_key_len;
  CORBA::Octet pd_key_buffer[inlineBufferSize];
  std::vector<CORBA::Octet> pd_key_heap;
};

// The engine is a CDR stream in its own right: skeletons read arguments and
// write results on it directly.
template <>
struct korvo::is_cdr_stream<GIOP_S> : std::true_type {};

namespace korvo {

// Writes a complete Reply with status SYSTEM_EXCEPTION for ex, whose class
// rec names: the full repository id (rec's id, the version suffix and a NUL),
// the minor code and the completion status. The engine must be in Executing.
KORVOORB_EXPORT void giopWriteSystemExceptionReply(GIOP_S& s, const GIOP_Basetypes::SysExceptRepoID& rec,
                                                   const CORBA::SystemException& ex);

// The record of ex's class among the 31 standard system exceptions, or null
// when ex is of none of them.
KORVOORB_EXPORT const GIOP_Basetypes::SysExceptRepoID* systemExceptionRecord(const CORBA::SystemException& ex);

}  // namespace korvo

#endif  // KORVOORB_GIOP_SERVER_H
