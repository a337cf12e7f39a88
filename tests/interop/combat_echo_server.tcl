# A Combat server with one Echo servant for the interoperability tests.
#
#   tclsh combat_echo_server.tcl ?-bind NAMING_IOR? ?Combat -ORB options?
#
# Prints the servant's stringified reference as one line. With -bind it then
# registers the servant in that naming context as test.my_context/Echo.Object
# (making the context when it is missing, rebinding the name when it is
# taken) and prints "bound". It serves until killed, and ends by itself after
# two minutes so that it never outlives a test.
package require combat

set here [file dirname [info script]]
set bindTo ""
set rest {}
for {set i 0} {$i < [llength $argv]} {incr i} {
  if {[lindex $argv $i] eq "-bind"} {
    incr i
    set bindTo [lindex $argv $i]
  } else {
    lappend rest [lindex $argv $i]
  }
}
eval corba::init $rest
source [file join $here echo_ir.tcl]
source [file join $here cos_naming_ir.tcl]

after 120000 { exit 3 }

itcl::class Echo_impl {
  inherit PortableServer::ServantBase
  public method _Interface {} { return "IDL:Echo:1.0" }
  public method echoString {mesg} { return $mesg }
}

set poa [corba::resolve_initial_references RootPOA]
set mgr [$poa the_POAManager]
set srv [Echo_impl #auto]
set ref [$poa id_to_reference [$poa activate_object $srv]]
fconfigure stdout -buffering line
puts [corba::object_to_string $ref]
$mgr activate

if {$bindTo ne ""} {
  set root [corba::string_to_object $bindTo]
  set ctxName {{id test kind my_context}}
  corba::try {
    set ctx [$root bind_new_context $ctxName]
  } catch {IDL:omg.org/CosNaming/NamingContext/AlreadyBound:1.0} {
    set ctx [$root resolve $ctxName]
    $ctx _is_a IDL:omg.org/CosNaming/NamingContext:1.0
  }
  set objName {{id Echo kind Object}}
  corba::try {
    $ctx bind $objName $ref
  } catch {IDL:omg.org/CosNaming/NamingContext/AlreadyBound:1.0} {
    $ctx rebind $objName $ref
  }
  puts bound
}

vwait forever
