# A Combat server with one AnyEcho servant for the DynAny tests.
#
#   tclsh combat_dynany_server.tcl ?Combat -ORB options?
#
# Prints the servant's stringified reference as one line and serves until
# killed; it ends by itself after two minutes so that it never outlives a
# test. echoAny sends back what it received, except that a string Any of the
# form "build FORM" has FORM read as the Tcl form of an Any, which Combat
# then builds and sends back: the test side asks for values that Combat
# alone puts together.
package require combat

set here [file dirname [info script]]
eval corba::init $argv
source [file join $here any_ir.tcl]

after 120000 { exit 3 }

itcl::class DynAnyEcho_impl {
  inherit PortableServer::ServantBase
  public method _Interface {} { return "IDL:AnyEcho:1.0" }
  public method echoAny {a} {
    if {[lindex $a 0] eq "string" && [lindex $a 1 0] eq "build"} { return [lindex $a 1 1] }
    return $a
  }
  public method echoAfterLong {l a rName} {
    upvar 1 $rName r
    set r $a
    return $l
  }
  public method push {data} {}
  public method pull {} { return {string {}} }
}

set poa [corba::resolve_initial_references RootPOA]
set mgr [$poa the_POAManager]
set srv [DynAnyEcho_impl #auto]
set ref [$poa id_to_reference [$poa activate_object $srv]]
fconfigure stdout -buffering line
puts [corba::object_to_string $ref]
$mgr activate
vwait forever
