// The policy factories of the POA, the combination rules create_POA
// checks, and the out-of-line parts of the policy interfaces.
#include "poa/poa_policies.h"

#include "poa/poa_impl.h"

namespace CORBA {
Policy::~Policy() = default;
}  // namespace CORBA

namespace PortableServer {
ThreadPolicy::~ThreadPolicy() = default;
LifespanPolicy::~LifespanPolicy() = default;
IdUniquenessPolicy::~IdUniquenessPolicy() = default;
IdAssignmentPolicy::~IdAssignmentPolicy() = default;
ImplicitActivationPolicy::~ImplicitActivationPolicy() = default;
ServantRetentionPolicy::~ServantRetentionPolicy() = default;
RequestProcessingPolicy::~RequestProcessingPolicy() = default;
}  // namespace PortableServer

namespace korvo {

namespace {

// Takes the value of policy p (of interface I) into field, once per type:
// a second policy of the type with another value is invalid.
template <class I, class V>
bool take(CORBA::Policy_ptr p, V& field, bool& seen) {
  I* typed = dynamic_cast<I*>(p);
  if (!typed) return false;
  const V v = typed->value();
  if (seen && v != field) throw PortableServer::POA::InvalidPolicy();
  field = v;
  seen = true;
  return true;
}

}  // namespace

poaPolicies poaPolicies::from(const CORBA::PolicyList& list) {
  poaPolicies out;
  bool seen[7] = {};
  // The index of the last policy of each type, for the combination errors.
  CORBA::UShort at[7] = {};
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    CORBA::Policy_ptr p = list[i].in();
    const auto index = static_cast<CORBA::UShort>(i);
    try {
      if (p && take<PortableServer::ThreadPolicy>(p, out.thread, seen[0])) {
        at[0] = index;
      } else if (p && take<PortableServer::LifespanPolicy>(p, out.lifespan, seen[1])) {
        at[1] = index;
      } else if (p && take<PortableServer::IdUniquenessPolicy>(p, out.uniqueness, seen[2])) {
        at[2] = index;
      } else if (p && take<PortableServer::IdAssignmentPolicy>(p, out.assignment, seen[3])) {
        at[3] = index;
      } else if (p && take<PortableServer::ImplicitActivationPolicy>(p, out.activation, seen[4])) {
        at[4] = index;
      } else if (p && take<PortableServer::ServantRetentionPolicy>(p, out.retention, seen[5])) {
        at[5] = index;
      } else if (p && take<PortableServer::RequestProcessingPolicy>(p, out.processing, seen[6])) {
        at[6] = index;
      } else {
        throw PortableServer::POA::InvalidPolicy(index);
      }
    } catch (const PortableServer::POA::InvalidPolicy&) {
      throw PortableServer::POA::InvalidPolicy(index);
    }
  }
  // Implicit activation needs ids the POA makes and a map to keep the
  // servants in; the map alone needs RETAIN; a default servant serves many
  // ids; NON_RETAIN needs something other than the map to find servants.
  if (out.activation == PortableServer::IMPLICIT_ACTIVATION &&
      (out.assignment != PortableServer::SYSTEM_ID || out.retention != PortableServer::RETAIN))
    throw PortableServer::POA::InvalidPolicy(at[4]);
  if (out.processing == PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY && out.retention != PortableServer::RETAIN)
    throw PortableServer::POA::InvalidPolicy(seen[6] ? at[6] : at[5]);
  if (out.processing == PortableServer::USE_DEFAULT_SERVANT && out.uniqueness != PortableServer::MULTIPLE_ID)
    throw PortableServer::POA::InvalidPolicy(at[6]);
  return out;
}

PortableServer::ThreadPolicy_ptr poaImpl::create_thread_policy(PortableServer::ThreadPolicyValue value) {
  return new threadPolicy(value);
}

PortableServer::LifespanPolicy_ptr poaImpl::create_lifespan_policy(PortableServer::LifespanPolicyValue value) {
  return new lifespanPolicy(value);
}

PortableServer::IdUniquenessPolicy_ptr poaImpl::create_id_uniqueness_policy(
    PortableServer::IdUniquenessPolicyValue value) {
  return new idUniquenessPolicy(value);
}

PortableServer::IdAssignmentPolicy_ptr poaImpl::create_id_assignment_policy(
    PortableServer::IdAssignmentPolicyValue value) {
  return new idAssignmentPolicy(value);
}

PortableServer::ImplicitActivationPolicy_ptr poaImpl::create_implicit_activation_policy(
    PortableServer::ImplicitActivationPolicyValue value) {
  return new implicitActivationPolicy(value);
}

PortableServer::ServantRetentionPolicy_ptr poaImpl::create_servant_retention_policy(
    PortableServer::ServantRetentionPolicyValue value) {
  return new servantRetentionPolicy(value);
}

PortableServer::RequestProcessingPolicy_ptr poaImpl::create_request_processing_policy(
    PortableServer::RequestProcessingPolicyValue value) {
  return new requestProcessingPolicy(value);
}

}  // namespace korvo
