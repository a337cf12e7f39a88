# A Combat servant of the corpus interface Everything::Derived, on the type
# information korvo_idl generated, for the generated client of
# combat_idl_test.
#
#   tclsh combat_corpus_server.tcl IR-FILE ?Combat -ORB options?
#
# Prints its object's reference as one line and serves until killed, or for
# two minutes at most.
package require combat

set ir [lindex $argv 0]
eval corba::init [lrange $argv 1 end]
source $ir
after 120000 { exit 3 }

itcl::class Derived_impl {
  inherit PortableServer::ServantBase
  public method _Interface {} { return "IDL:korvo.test/Everything/Derived:1.0" }
  public variable counter 0
  public variable title ""
  public method ping {value} { return $value }
  public method name {} { return "combat" }
  public method delete {class} { set title "deleted $class" }
  public method notify {what} {
    incr counter
    set title $what
  }
  public method move {p qName rName} {
    upvar $qName q $rName r
    set q $p
    array set pa $p
    array set ra $r
    set r [list x [expr {$ra(x) + $pa(x)}] y [expr {$ra(y) + $pa(y)}]]
    return $p
  }
  public method numbers {a bName cName} {
    upvar $bName b $cName c
    set b $a
    set c [concat $c $a]
    return $a
  }
  public method text {a bName cName} {
    upvar $bName b $cName c
    set b $a
    append c $a
    return $a
  }
  public method shape {a bName cName} {
    upvar $bName b $cName c
    set b $a
    set c $a
    return $a
  }
  public method color {a bName cName} {
    upvar $bName b $cName c
    set b $a
    set c [lindex {green blue red} [lsearch {red green blue} $c]]
    return $a
  }
  public method strings {a bName cName} {
    upvar $bName b $cName c
    set b $a
    set c [concat $c $a]
    return $a
  }
  public method names {a bName} {
    upvar $bName b
    set b [lreverse $a]
    return $a
  }
  public method few {d} { return [lreverse $d] }
  public method colors {c} { return [lreverse $c] }
  public method bounded {n} { return $n }
  public method tree {t} { return $t }
  public method anyObject {o} { return $o }
  public method roundTrip {r copyName countName} {
    upvar $copyName copy $countName count
    set copy $r
    incr count
    return $r
  }
  public method choice {a bName} {
    upvar $bName b
    set b $a
    return $a
  }
  public method grid {a bName cName} {
    upvar $bName b $cName c
    set b $a
    set c [lreverse $a]
    return $a
  }
  public method self {a bName cName} {
    upvar $bName b $cName c
    set b $a
    set c $a
    return [_this]
  }
  public method basics {s us l ul f d c b o soName doutName} {
    upvar $soName so $doutName dout
    set so $s
    set dout $d
    binary scan $c cu cv
    binary scan $o cu ov
    return [expr {double($s) + $us + $l + $ul + $f + $d + $cv + $b + $ov}]
  }
  public method records {r} { return $r }
  public method octets {o} { return $o }
  public method fail {code} {
    if {$code == 0} { corba::throw {IDL:korvo.test/Everything/Empty:1.0 {}} }
    corba::throw [list IDL:korvo.test/Everything/Failure:1.0 \
        [list code $code reason "failed" where [list [list x $code y [expr {-$code}]]]]]
  }
}

set poa [corba::resolve_initial_references RootPOA]
set mgr [$poa the_POAManager]
set srv [Derived_impl #auto]
set ref [$poa id_to_reference [$poa activate_object $srv]]
fconfigure stdout -buffering line
puts [corba::object_to_string $ref]
$mgr activate
vwait forever
