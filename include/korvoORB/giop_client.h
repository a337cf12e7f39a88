// GIOP_C: the client side of one GIOP exchange. It takes one connection of a
// rope for its whole life (read and write locks both held, from construction
// to destruction), writes one Request or LocateRequest, reads the matching
// Reply or LocateReply header and leaves the stream positioned at the reply
// body, which the caller reads with the CDR operators since the engine is the
// connection stream itself.
//
// The engine speaks GIOP 1.0 unless giopVersion chooses 1.1 or 1.2 before the
// request is written; the reply must come in the request's version (any
// other is refused as a broken protocol). The invocation loop
// (korvoORB/invocation.h) chooses the version from the target's profile.
// From 1.1 on a reply in fragments is put together (within MaxMessageSize())
// and read from memory, and a request whose body passes
// korvoORB::giopFragmentSize is written to memory and sent in fragments.
//
// A wrong order of calls is a korvoORB::fatalException ("giopClient"). A
// peer that breaks the protocol gets the connection retired (marked dying)
// and CORBA::COMM_FAILURE; an engine destroyed in the middle of an exchange
// retires its connection too, so no later exchange meets a byte stream in an
// unknown position. One engine is used by one thread.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_GIOP_CLIENT_H
#define KORVOORB_GIOP_CLIENT_H

#include <cstdint>
#include <type_traits>
#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/export.h"
#include "korvoORB/giop.h"
#include "korvoORB/net_buffered_stream.h"

class Rope;

class KORVOORB_EXPORT GIOP_C : public NetBufferedStream {
 public:
  enum State { NoRequest = 0, Marshalling = 1, AwaitingReply = 2, ReadingReply = 3, Retired = 4 };

  // Takes a strand of r (the rope decides which) with both locks; a failure
  // to get one propagates (CORBA::COMM_FAILURE) with nothing held.
  explicit GIOP_C(Rope* r);
  // Retires the connection unless the engine is idle (NoRequest).
  ~GIOP_C();

  // The size of a Request up to and including the requesting principal,
  // header included, for a key of keysize octets and an operation name of
  // opnamesize octets (its NUL counted). It is the size for the version and
  // target address the engine most recently made on the calling thread was
  // given (giopVersion, targetAddress): for GIOP 1.2 the header up to the
  // body's boundary of 8. Stubs compute it between making the engine and
  // InitialiseRequest, so it needs no engine argument; without one it is
  // the GIOP 1.0 size.
  static CORBA::ULong RequestHeaderSize(const unsigned int keysize, const unsigned int opnamesize);

  // Chooses GIOP 1.minor for the next request or locate request, lowered
  // to korvoORB::giopMaxMinor (and to 1.2), and with it the form of wide
  // characters in the request and its reply, for the stream and for the
  // thread's sizes (korvoORB/wide_cdr.h). Only while no request is in
  // progress.
  void giopVersion(CORBA::Octet minor);
  CORBA::Octet giopMinor() const { return pd_minor; }
  // How a GIOP 1.2 request names its target: GIOP::KeyAddr (the default)
  // writes the key InitialiseRequest is given; ProfileAddr and
  // ReferenceAddr write member, the union member's CDR octets encoded from
  // an offset that is a multiple of 8 (the engine copies them).
  void targetAddress(GIOP::AddressingDisposition form, const CORBA::Octet* member = nullptr,
                     CORBA::ULong length = 0);

  // The code set choice of the target's address (korvoORB/code_sets.h),
  // after giopVersion. From GIOP 1.1 on, a connection whose code sets are
  // not yet recorded gets the chosen sets in a CodeSets service context on
  // its next Request, and records them once that Request is written; a
  // choice of no component sends nothing. With an incompatible choice
  // InitialiseRequest raises CORBA::CODESET_INCOMPATIBLE
  // (korvoORB::minorCodesetIncompatible, COMPLETED_NO) with nothing written
  // (a LocateRequest carries no data and goes). Only while no request is in
  // progress; GIOP 1.0 ignores it.
  void codeSets(const korvo::codeSetChoice& choice);

  // What a reply that ReceiveReply or IssueLocateRequest reported as
  // LOCATION_FORWARD (OBJECT_FORWARD) said in GIOP 1.2 terms: a plain
  // forward, a permanent one (LOCATION_FORWARD_PERM, OBJECT_FORWARD_PERM;
  // the stream is at the reference), or NEEDS_ADDRESSING_MODE (the stream
  // is at the AddressingDisposition the server wants).
  enum ForwardKind { PlainForward = 0, PermanentForward = 1, AddressingMode = 2 };
  ForwardKind forwardKind() const { return pd_forwardKind; }

  // Writes the Request header. msgsize is the whole message, header
  // included; one whose body exceeds MaxMessageSize() (or that cannot hold
  // the header) raises CORBA::MARSHAL (0, COMPLETED_NO) with nothing written.
  // opname points at opnamesize octets, its NUL included.
  void InitialiseRequest(const void* objkey, const unsigned int objkeysize, const char* opname,
                         const unsigned int opnamesize, const unsigned int msgsize, const unsigned char oneway);

  // Sends the request and reads the matching reply header: NO_EXCEPTION,
  // USER_EXCEPTION or LOCATION_FORWARD, the stream then at the body. A
  // SYSTEM_EXCEPTION reply is thrown as its exception. A oneway request
  // returns NO_EXCEPTION at once. Replies to other request ids are skipped.
  // A CloseConnection in place of the reply retires the connection and
  // raises CORBA::TRANSIENT (0, COMPLETED_NO): the server did not take the
  // request up, so it may be tried again.
  GIOP::ReplyStatusType ReceiveReply();

  // Ends the exchange after the body has been read; skip: drop what is left
  // unread. Octets left without skip are garbage: with korvoORB::strictIIOP
  // the connection is retired and CORBA::COMM_FAILURE (0, COMPLETED_YES) is
  // thrown (the request ran), without it they are dropped.
  void RequestCompleted(unsigned char skip = 0);

  // Sends a LocateRequest for the key and reads the LocateReply header. For
  // OBJECT_FORWARD the stream is then at the object reference. The caller
  // ends the exchange with RequestCompleted() in every case.
  GIOP::LocateStatusType IssueLocateRequest(const void* objkey, const unsigned int objkeysize);

  // Reads a SYSTEM_EXCEPTION reply body (the stream just after the reply
  // status) and throws it; never returns. Called by ReceiveReply.
  [[noreturn]] void UnMarshallSystemException();

  // The largest message size field this engine writes or accepts.
  CORBA::ULong MaxMessageSize() const { return pd_max_message_size; }

  State state() const { return pd_state; }

 private:
  // Retires the connection and throws CORBA::COMM_FAILURE (0, COMPLETED_MAYBE).
  [[noreturn]] void PR_refuseReply();
  // Reads messages until one of type tmpl answers pd_request_id and returns
  // with the stream just after its request id. hasContexts: the message type
  // carries a service context list before the id.
  void PR_awaitReply(const GIOP_Basetypes::MessageHeader::HeaderType& tmpl, bool hasContexts);
  // Reads the fragments that continue the reply whose header block first
  // and size field size were just read, within the message size limit, and
  // leaves the whole reply to be read from memory until RequestCompleted.
  void PR_reassembleReply(const CORBA::Octet* first, CORBA::ULong size);
  // With -ORBgiopFragmentSize passed by a request of msgsize octets in GIOP
  // 1.1 or later, the request is written to memory ...
  void PR_fragmentIfLong(CORBA::ULong msgsize);
  // ... and sent from there in fragments when it is complete.
  void PR_sendInFragments();
  // Publishes the shape of the next request for RequestHeaderSize.
  void PR_publishShape();
  // InitialiseRequest's refusal of an incompatible choice from GIOP 1.1 on.
  void PR_refuseIncompatibleCodeSets() const;
  // Whether the next Request carries the CodeSets context.
  bool PR_sendsCodeSets() const { return pd_sendCodeSets && pd_minor >= 1; }
  // The service context entries of a Request, at a multiple of 4 after the
  // count: the CodeSets context when it is due, recorded on the strand then.
  void PR_writeContexts(korvo::giopHeaderWriter* w);
  // The GIOP 1.2 forms of InitialiseRequest and of the LocateRequest.
  void PR_initialiseRequest12(const void* objkey, const unsigned int objkeysize, const char* opname,
                              const unsigned int opnamesize, const unsigned int msgsize, const unsigned char oneway);
  void PR_writeLocateRequest12(const void* objkey, const unsigned int objkeysize);
  // The GIOP 1.2 statuses after the reply status was read: the service
  // contexts and the body's padding (Reply), the padding (LocateReply).
  void PR_readReplyRest12(bool locate);

  State pd_state;
  CORBA::ULong pd_request_id;
  CORBA::Boolean pd_response_expected;
  CORBA::ULong pd_max_message_size;
  CORBA::Octet pd_minor;
  GIOP::AddressingDisposition pd_form;
  ForwardKind pd_forwardKind;
  std::vector<CORBA::Octet> pd_address;  // a ProfileAddr/ReferenceAddr member
  // The CodeSets context due on the next Request, and its sets.
  bool pd_sendCodeSets = false;
  bool pd_codeSetsIncompatible = false;
  // The sets to send; with an incompatible choice the server's, for the message.
  korvo::transmissionCodeSets pd_codeSetsToSend;
  // A reply put together from fragments, read from memory.
  std::vector<std::uint64_t> pd_reassembled;
  // A request being written for sending in fragments; empty otherwise.
  std::vector<std::uint64_t> pd_fragmentOut;
  // The thread's wide-character sizing form before this engine set its own,
  // given back when the engine goes (an engine of a nested call inside a
  // server's upcall leaves the reply's form as it found it).
  korvo::wideCharForm pd_outerSizing;
};

// The engine is a CDR stream in its own right: arguments and results are
// marshalled on it directly.
template <>
struct korvo::is_cdr_stream<GIOP_C> : std::true_type {};

#endif  // KORVOORB_GIOP_CLIENT_H
