// The seven policies of the POA: one local object per policy, holding its
// value, made by the POA's factories. Immutable once made; no lock.
#ifndef KORVO_POA_POA_POLICIES_H
#define KORVO_POA_POA_POLICIES_H

#include "korvoORB/portable_server.h"

namespace korvo {

// Implements the POA's policy interfaces with one template, so that each alias below only picks an
// interface, its value type and its policy number. poaPolicies::from finds the interface again by
// dynamic_cast and reads value(), without asking policy_type(). The value is const, so reading it
// needs no order of calls.
template <class Interface, class Value, CORBA::PolicyType Type>
class poaPolicy final : public Interface {
 public:
  explicit poaPolicy(Value v) : pd_value(v) {}
  CORBA::PolicyType policy_type() override { return Type; }
  // Makes a separate object with the same value, not another reference to this one.
  CORBA::Policy_ptr copy() override { return new poaPolicy(pd_value); }
  Value value() override { return pd_value; }

 private:
  // Private, so that a policy can be neither a local variable nor deleted through this type; the
  // factories and copy() make it with new, and deletion goes through a base class's virtual
  // destructor.
  ~poaPolicy() override = default;
  const Value pd_value;
};

using threadPolicy =
    poaPolicy<PortableServer::ThreadPolicy, PortableServer::ThreadPolicyValue, PortableServer::THREAD_POLICY_ID>;
using lifespanPolicy = poaPolicy<PortableServer::LifespanPolicy, PortableServer::LifespanPolicyValue,
                                 PortableServer::LIFESPAN_POLICY_ID>;
using idUniquenessPolicy = poaPolicy<PortableServer::IdUniquenessPolicy, PortableServer::IdUniquenessPolicyValue,
                                     PortableServer::ID_UNIQUENESS_POLICY_ID>;
using idAssignmentPolicy = poaPolicy<PortableServer::IdAssignmentPolicy, PortableServer::IdAssignmentPolicyValue,
                                     PortableServer::ID_ASSIGNMENT_POLICY_ID>;
using implicitActivationPolicy =
    poaPolicy<PortableServer::ImplicitActivationPolicy, PortableServer::ImplicitActivationPolicyValue,
              PortableServer::IMPLICIT_ACTIVATION_POLICY_ID>;
using servantRetentionPolicy =
    poaPolicy<PortableServer::ServantRetentionPolicy, PortableServer::ServantRetentionPolicyValue,
              PortableServer::SERVANT_RETENTION_POLICY_ID>;
using requestProcessingPolicy =
    poaPolicy<PortableServer::RequestProcessingPolicy, PortableServer::RequestProcessingPolicyValue,
              PortableServer::REQUEST_PROCESSING_POLICY_ID>;

}  // namespace korvo

#endif  // KORVO_POA_POA_POLICIES_H
