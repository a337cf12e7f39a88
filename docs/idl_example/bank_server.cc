// The server of docs/idl.md: one Bank::Account, its reference printed on
// standard output, served until the process is stopped.
#include <iostream>
#include <mutex>

#include "bank.h"
#include "korvoORB/CORBA.h"

// Keeps a balance and an owner name in memory; each operation holds the one mutex throughout, so
// no other request can come between a check and its change. The servant is made ready before its
// reference is printed, and main then blocks in impl_is_ready.
class Account_i : public Bank::_sk_Account {
 public:
  CORBA::ULong balance() override {
    std::lock_guard<std::mutex> hold(pd_lock);
    return pd_balance;
  }
  char* owner() override {
    std::lock_guard<std::mutex> hold(pd_lock);
    // The caller frees the returned string, so it gets a copy.
    return CORBA::string_dup(pd_owner.in());
  }
  void owner(const char* name) override {
    std::lock_guard<std::mutex> hold(pd_lock);
    pd_owner = name;
  }
  void deposit(CORBA::ULong amount) override {
    std::lock_guard<std::mutex> hold(pd_lock);
    pd_balance += amount;
  }
  void withdraw(CORBA::ULong amount) override {
    std::lock_guard<std::mutex> hold(pd_lock);
    // Tested before subtracting because ULong is unsigned: 70 - 500 would wrap to a huge balance.
    // The throw leaves pd_balance unchanged.
    if (amount > pd_balance) throw Bank::InsufficientFunds(pd_balance, amount);
    pd_balance -= amount;
  }

 private:
  std::mutex pd_lock;  // requests may arrive on several connections at once
  CORBA::ULong pd_balance = 0;
  CORBA::String_var pd_owner = CORBA::string_dup("");
};

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");
  Account_i* account = new Account_i;
  boa->obj_is_ready(account);
  Bank::Account_var ref = account->_this();
  CORBA::String_var ior = orb->object_to_string(ref);
  std::cout << static_cast<const char*>(ior) << std::endl;
  boa->impl_is_ready(0, 0);
  return 0;
}
