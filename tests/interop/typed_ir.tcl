# Type information for the TypeEcho interface of the TypeCode tests in
# Combat's interface repository format, written by hand from its IDL:
#   interface TypeEcho { TypeCode echoType(in TypeCode t); };
package require combat

combat::ir add {{interface {IDL:TypeEcho:1.0 TypeEcho 1.0} {} {
  {operation {IDL:TypeEcho/echoType:1.0 echoType 1.0} TypeCode {{in t TypeCode}} {}}
}}}
