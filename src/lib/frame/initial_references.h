// korvoInitialReferences: the process's store of initial references (name ->
// object reference, in the order the names were added), the remote bootstrap
// agent it asks for names it does not hold, and the agent this process
// serves under the object key "INIT" (CORBA_InitialReferences_i).
//
// Ownership: the store holds one reference on every stored object, on the
// remote agent and on the local agent. It is made at its first use and never
// destroyed, so that no reference is released while the process exits.
//
// Locking: one mutex guards the records and both agent pointers. It is never
// held across a remote call: a lookup through the remote agent copies the
// agent reference under the lock, calls it without the lock and takes the
// lock again to cache the answer, so an agent that resolves to this process,
// or two processes whose agents name each other, cannot deadlock. The lock
// nests inside the BOA lock (the adapter makes the local agent under it) and
// outside the object table lock.
#ifndef KORVO_FRAME_INITIAL_REFERENCES_H
#define KORVO_FRAME_INITIAL_REFERENCES_H

#include <string>
#include <vector>

#include "frame/initial_references_stubs.h"
#include "korvoORB/basetypes.h"
#include "korvoORB/boa.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/string.h"
#include "korvothread/korvothread.h"

class CORBA_InitialReferences_i;

class korvoInitialReferences {
 public:
  struct serviceRecord {
    CORBA::String_member name;
    CORBA::Object_member ref;
  };

  // Attempts of one remote "get" the agent reference's own transient
  // handler allows before it gives up.
  static constexpr CORBA::ULong agentTransientRetries = 3;

  static korvoInitialReferences& singleton();

  // Stores a duplicate of ref (nil for nil or null) under name, releasing an
  // earlier reference of that name; a new name is appended. A null name is
  // ignored.
  void set(const char* name, CORBA::Object_ptr ref);
  // The reference stored under name, else the remote agent's answer (cached
  // when not nil); nil when neither has one. The caller owns the result.
  // Failures of the agent are not raised: the answer is then nil, and one
  // line at trace level 1 names the agent's address and what failed.
  CORBA::Object_ptr get(const char* name);
  // The stored reference alone, never asking the remote agent (nil when the
  // name is not stored). This is what the local agent answers with: an agent
  // that passed questions on would send them round for ever between agents
  // that name each other.
  CORBA::Object_ptr getLocal(const char* name);
  // A new list of the stored names, owned by the caller.
  CORBA_InitialReferences::ObjIdList* list();

  // Makes and registers the local agent once; every failure is swallowed.
  // Needs the adapter (CORBA::BOA::getBOA).
  void createBootstrapAgent();
  // The local agent with one reference for the caller, or null.
  korvoObject* bootstrapAgentImpl();
  // Uses the agent at host:port from now on (replacing the previous one);
  // every failure is swallowed and leaves the previous agent. No connection
  // is made here.
  void initialiseBootstrapAgent(const char* host, CORBA::UShort port);
  // The remote agent with one reference for the caller (nil when none).
  CORBA_InitialReferences_ptr remoteAgent();

  korvoInitialReferences(const korvoInitialReferences&) = delete;
  korvoInitialReferences& operator=(const korvoInitialReferences&) = delete;

 private:
  korvoInitialReferences();
  ~korvoInitialReferences() = delete;

  // Under pd_lock: the record of name or null.
  serviceRecord* PR_find(const char* name);

  korvo_mutex pd_lock;
  std::vector<serviceRecord> pd_records;
  CORBA_InitialReferences_ptr pd_remoteAgent;  // nil until set
  std::string pd_agentHost;                    // its address, for the log
  CORBA::UShort pd_agentPort = 0;
  CORBA_InitialReferences_i* pd_localAgent;     // null until made
};

// The agent this process serves: answers from the store's records.
class CORBA_InitialReferences_i : public _sk_CORBA_InitialReferences {
 public:
  // A local object registered with the adapter (obj_is_ready).
  explicit CORBA_InitialReferences_i(CORBA::BOA_ptr boa);

  CORBA::Object_ptr get(const char* name) override;
  ObjIdList* list() override;

 private:
  ~CORBA_InitialReferences_i() override;
};

#endif  // KORVO_FRAME_INITIAL_REFERENCES_H
