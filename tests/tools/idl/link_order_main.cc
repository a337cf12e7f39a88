// Starts with the TypeCode constants of order_user.idl made from those of
// order_base.idl, in whichever order the two files were linked, and checks
// that each constant describes its type. Exit status 0 when all do.
#include <cstdio>
#include <cstring>

#include "order_user.h"
#include "korvoORB/CORBA.h"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "link_order: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  expect(Order::_tc_Point->kind() == CORBA::tk_struct, "_tc_Point is a struct TypeCode");
  expect(Order::_tc_Points->kind() == CORBA::tk_alias, "_tc_Points is an alias");
  CORBA::TypeCode_var sequence = Order::_tc_Points->content_type();
  CORBA::TypeCode_var element = sequence->content_type();
  expect(element->equal(Order::_tc_Point), "the element of Points is Point");
  CORBA::TypeCode_var corners = Order::_tc_Shape->member_type(0);
  expect(corners->equal(Order::_tc_Points), "Shape's corners are Points");
  CORBA::TypeCode_var colour = Order::_tc_Shape->member_type(1);
  expect(std::strcmp(colour->id(), "IDL:Order/Colour:1.0") == 0, "Shape's colour is a Colour");
  return failures ? 1 : 0;
}
