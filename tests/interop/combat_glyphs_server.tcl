# A Combat servant of the corpus interface Glyphs::Echo (wide characters),
# on the type information korvo_idl generated, for the generated client of
# combat_idl_test. Out values are the inout values as they came, inout
# values become the in values, results are the in values.
#
#   tclsh combat_glyphs_server.tcl IR-FILE ?Combat -ORB options?
#
# Prints its object's reference as one line and serves until killed, or for
# two minutes at most.
package require combat

set ir [lindex $argv 0]
eval corba::init [lrange $argv 1 end]
source $ir
after 120000 { exit 3 }

itcl::class Glyphs_impl {
  inherit PortableServer::ServantBase
  public method _Interface {} { return "IDL:Glyphs/Echo:1.0" }
  public variable last "a"
  public variable motto "h\u00e9llo, \u4e16\u754c"
  # Every in/out/inout operation has the same shape.
  foreach op {letter text bounded entry entries letters texts pair sign anything} {
    public method $op {a bName cName} {
      upvar 1 $bName b $cName c
      set b $c
      set c $a
      return $a
    }
  }
  public method refuse {what} {
    corba::throw [list IDL:Glyphs/Unreadable:1.0 [list at ? why $what]]
  }
}

set poa [corba::resolve_initial_references RootPOA]
set mgr [$poa the_POAManager]
set srv [Glyphs_impl #auto]
set ref [$poa id_to_reference [$poa activate_object $srv]]
fconfigure stdout -buffering line
puts [corba::object_to_string $ref]
$mgr activate
vwait forever
