// The client of docs/idl.md: bank_client IOR:... deposits 100, withdraws 30
// and then 500, and prints what happened.
#include <iostream>

#include "bank.h"
#include "korvoORB/CORBA.h"

// Makes its calls through one typed reference inside a try block that turns a CORBA system
// exception into exit code 1, while a refused withdrawal is caught further in and still ends with
// 0.
int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  orb->BOA_init(argc, argv, "korvoORB2_BOA");
  // Counted only now, since ORB_init and BOA_init take their own options out of argv.
  if (argc != 2) {
    std::cerr << "usage: bank_client <reference>" << std::endl;
    return 2;
  }
  try {
    CORBA::Object_var obj = orb->string_to_object(argv[1]);
    Bank::Account_var account = Bank::Account::_narrow(obj);
    if (CORBA::is_nil(account)) {
      std::cerr << "not an account" << std::endl;
      return 1;
    }
    account->owner("Ada");
    account->deposit(100);
    account->withdraw(30);
    CORBA::String_var owner = account->owner();
    std::cout << owner.in() << " has " << account->balance() << std::endl;
    try {
      // On a freshly started server the balance is 70 here, so 500 is refused.
      account->withdraw(500);
    } catch (const Bank::InsufficientFunds& e) {
      std::cout << "refused: " << e.requested << " asked, " << e.balance << " there" << std::endl;
    }
  } catch (const CORBA::SystemException& e) {
    std::cerr << "failed: " << e.NP_RepositoryId() << std::endl;
    return 1;
  }
  return 0;
}
