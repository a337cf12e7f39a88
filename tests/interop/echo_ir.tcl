# Type information for the Echo interface in Combat's interface repository
# format, written by hand from its IDL:
#   interface Echo { string echoString(in string mesg); };
package require combat

combat::ir add {{interface {IDL:Echo:1.0 Echo 1.0} {} {
  {operation {IDL:Echo/echoString:1.0 echoString 1.0} string {{in mesg string}} {}}
}}}
