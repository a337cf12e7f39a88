# A Combat server with one AnyEcho servant for the typed-value tests.
#
#   tclsh combat_any_server.tcl ?Combat -ORB options?
#
# Prints the servant's stringified reference as one line and serves until
# killed; it ends by itself after two minutes so that it never outlives a
# test. echoAny and echoAfterLong send back what they received; push keeps
# the Any it received and pull answers with a string Any holding that Any
# as Combat decoded it (its Tcl form), so a test sees what Combat read.
package require combat

set here [file dirname [info script]]
eval corba::init $argv
source [file join $here any_ir.tcl]

after 120000 { exit 3 }

itcl::class AnyEcho_impl {
  inherit PortableServer::ServantBase
  public method _Interface {} { return "IDL:AnyEcho:1.0" }
  public variable last {}
  public method echoAny {a} { return $a }
  public method echoAfterLong {l a rName} {
    upvar 1 $rName r
    set r $a
    return $l
  }
  public method push {data} { set last $data }
  public method pull {} { return [list string $last] }
}

set poa [corba::resolve_initial_references RootPOA]
set mgr [$poa the_POAManager]
set srv [AnyEcho_impl #auto]
set ref [$poa id_to_reference [$poa activate_object $srv]]
fconfigure stdout -buffering line
puts [corba::object_to_string $ref]
$mgr activate
vwait forever
