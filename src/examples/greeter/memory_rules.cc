// memory_rules: the ownership rules of the mapping, each as the guide shows
// it; prints "memory rules: ok". Built and run by the tests, under the
// address sanitizer too, so a rule written wrongly here shows as a fault.
#include <cstring>
#include <iostream>

#include "greeter.h"
#include "korvoORB/CORBA.h"

int main() {
  // Strings: string_dup/string_free, or a String_var that frees for you.
  char* owned = CORBA::string_dup("text");
  CORBA::string_free(owned);
  CORBA::String_var held = CORBA::string_dup("text");  // freed by held

  // A string member takes a char* as its own (it will free it) and copies
  // a const char*.
  Guide::Greeting g;
  g.text = CORBA::string_dup("adopted");            // char*: adopted, no copy
  g.text = static_cast<const char*>("copied");      // const char*: copied
  const char* literal = "also copied";
  g.text = literal;                                  // const char*: copied
  g.text = held.in();                                // in() is const char*: copied
  // The trap: a char array is a char*, so assigning it plainly would adopt
  // memory string_alloc never gave, which the member frees later on: heap
  // corruption far from the mistake. Said const, it is copied.
  char buffer[16] = "stack";
  g.text = static_cast<const char*>(buffer);

  // Results: a variable-length result belongs to the caller; a _var takes it.
  Guide::Greeting_var result = new Guide::Greeting(g);  // as a stub returns it
  Guide::Greeting* handedOn = result._retn();           // _retn gives it up
  delete handedOn;

  // Object references: _var releases; _duplicate adds a reference.
  CORBA::Object_var nil = CORBA::Object::_nil();
  CORBA::Object_ptr copy = CORBA::Object::_duplicate(nil);
  CORBA::release(copy);

  std::cout << "memory rules: " << (std::strcmp(g.text.in(), "stack") == 0 ? "ok" : "wrong") << std::endl;
  return 0;
}
