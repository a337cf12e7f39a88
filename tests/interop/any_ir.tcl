# Type information for the AnyEcho interface of the typed-value tests in
# Combat's interface repository format, written by hand from its IDL:
#   interface AnyEcho {
#     any echoAny(in any a);
#     long echoAfterLong(in long l, in any a, out any r);
#     void push(in any data);
#     any pull();
#   };
package require combat

combat::ir add {{interface {IDL:AnyEcho:1.0 AnyEcho 1.0} {} {
  {operation {IDL:AnyEcho/echoAny:1.0 echoAny 1.0} any {{in a any}} {}}
  {operation {IDL:AnyEcho/echoAfterLong:1.0 echoAfterLong 1.0} long {{in l long} {in a any} {out r any}} {}}
  {operation {IDL:AnyEcho/push:1.0 push 1.0} void {{in data any}} {}}
  {operation {IDL:AnyEcho/pull:1.0 pull 1.0} any {} {}}
}}}
