// The predefined TypeCodes. They are built when the library is
// loaded and destroyed in the reverse order when it is unloaded; the
// pointers are constant, so code that runs earlier still finds their
// addresses.
#include "korvoORB/typecode.h"

namespace CORBA {

namespace {

TypeCode tc_null_obj(tk_null);
TypeCode tc_void_obj(tk_void);
TypeCode tc_short_obj(tk_short);
TypeCode tc_long_obj(tk_long);
TypeCode tc_ushort_obj(tk_ushort);
TypeCode tc_ulong_obj(tk_ulong);
TypeCode tc_float_obj(tk_float);
TypeCode tc_double_obj(tk_double);
TypeCode tc_boolean_obj(tk_boolean);
TypeCode tc_char_obj(tk_char);
TypeCode tc_octet_obj(tk_octet);
TypeCode tc_any_obj(tk_any);
TypeCode tc_TypeCode_obj(tk_TypeCode);
TypeCode tc_Principal_obj(tk_Principal);
// The standard id of the object reference type, as peers compare it.
TypeCode tc_Object_obj("IDL:omg.org/CORBA/Object:1.0", "Object");
TypeCode tc_string_obj(tk_string, 0);
TypeCode tc_longlong_obj(tk_longlong);
TypeCode tc_ulonglong_obj(tk_ulonglong);
TypeCode tc_longdouble_obj(tk_longdouble);
TypeCode tc_wchar_obj(tk_wchar);
TypeCode tc_wstring_obj(tk_wstring, 0);

}  // namespace

TypeCode_ptr const _tc_null = &tc_null_obj;
TypeCode_ptr const _tc_void = &tc_void_obj;
TypeCode_ptr const _tc_short = &tc_short_obj;
TypeCode_ptr const _tc_long = &tc_long_obj;
TypeCode_ptr const _tc_ushort = &tc_ushort_obj;
TypeCode_ptr const _tc_ulong = &tc_ulong_obj;
TypeCode_ptr const _tc_float = &tc_float_obj;
TypeCode_ptr const _tc_double = &tc_double_obj;
TypeCode_ptr const _tc_boolean = &tc_boolean_obj;
TypeCode_ptr const _tc_char = &tc_char_obj;
TypeCode_ptr const _tc_octet = &tc_octet_obj;
TypeCode_ptr const _tc_any = &tc_any_obj;
TypeCode_ptr const _tc_TypeCode = &tc_TypeCode_obj;
TypeCode_ptr const _tc_Principal = &tc_Principal_obj;
TypeCode_ptr const _tc_Object = &tc_Object_obj;
TypeCode_ptr const _tc_string = &tc_string_obj;
TypeCode_ptr const _tc_longlong = &tc_longlong_obj;
TypeCode_ptr const _tc_ulonglong = &tc_ulonglong_obj;
TypeCode_ptr const _tc_longdouble = &tc_longdouble_obj;
TypeCode_ptr const _tc_wchar = &tc_wchar_obj;
TypeCode_ptr const _tc_wstring = &tc_wstring_obj;

}  // namespace CORBA
