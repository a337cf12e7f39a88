# A Combat server with one TypeEcho servant for the TypeCode tests.
#
#   tclsh combat_typed_server.tcl ?Combat -ORB options?
#
# Prints the servant's stringified reference as one line and serves until
# killed; it ends by itself after two minutes so that it never outlives a
# test. echoType answers with the TypeCode it received, as Combat decoded
# it and encodes it again; asked for a string bounded to 99, it answers with
# a recursive struct instead, which Combat writes with the indirection form.
package require combat

set here [file dirname [info script]]
eval corba::init $argv
source [file join $here typed_ir.tcl]

after 120000 { exit 3 }

itcl::class TypeEcho_impl {
  inherit PortableServer::ServantBase
  public method _Interface {} { return "IDL:TypeEcho:1.0" }
  public method echoType {t} {
    if {$t eq {string 99}} { return {struct IDL:Node:1.0 {next {sequence {recursive IDL:Node:1.0}}}} }
    return $t
  }
}

set poa [corba::resolve_initial_references RootPOA]
set mgr [$poa the_POAManager]
set srv [TypeEcho_impl #auto]
set ref [$poa id_to_reference [$poa activate_object $srv]]
fconfigure stdout -buffering line
puts [corba::object_to_string $ref]
$mgr activate
vwait forever
