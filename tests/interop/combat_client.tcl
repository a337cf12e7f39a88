# A Combat client driven line by line by the interoperability tests.
#
#   tclsh combat_client.tcl ?Combat -ORB options?
#
# Prints "ready" once the ORB and the type information for Echo and
# CosNaming are loaded, then evaluates each line of standard input as one Tcl
# script at global level and answers with one line: "ok RESULT" or
# "exc EXCEPTION", where backslashes, newlines and carriage returns of the
# text are written as \\, \n and \r. The procedures below are the helpers the
# scripts use. The client ends at the end of its input, and after two minutes
# in any case so that it never outlives a test.
package require combat

set here [file dirname [info script]]
set argv [eval corba::init $argv]
source [file join $here echo_ir.tcl]
source [file join $here cos_naming_ir.tcl]

after 120000 { exit 3 }

# The strings the echo cases send: empty, short ASCII, every octet value
# 1..255 in order, and 100 KiB and 1 MiB of a repeating pattern.
proc sample {kind} {
  switch -- $kind {
    empty { return "" }
    ascii { return "Hello from Combat!" }
    octets {
      set s ""
      for {set i 1} {$i < 256} {incr i} { append s [format %c $i] }
      return $s
    }
    kib100 { return [string repeat "korvoORB2-Combat" 6400] }
    mib { return [string repeat "korvoORB2-Combat" 65536] }
    default { error "no sample $kind" }
  }
}

# Sends sample kind through echoString: "same LENGTH" when the answer is the
# string sent, else where it first differs.
proc echo_check {obj kind} {
  set s [sample $kind]
  set r [$obj echoString $s]
  if {$r eq $s} { return "same [string length $r]" }
  set n [expr {min([string length $s], [string length $r])}]
  for {set i 0} {$i < $n && [string index $s $i] eq [string index $r $i]} {incr i} {}
  return "differs at $i: sent [string length $s], got [string length $r]"
}

# The Tcl channels that are TCP sockets: Combat's connections.
proc sockets {} {
  set n 0
  foreach c [chan names] { if {[string match sock* $c]} { incr n } }
  return $n
}

# Keeps the event loop running (so that Combat sees a CloseConnection) until
# no connection is left or seconds have passed: "closed" or "open".
proc wait_closed {seconds} {
  set deadline [expr {[clock milliseconds] + 1000 * $seconds}]
  while {[sockets] > 0 && [clock milliseconds] < $deadline} {
    after 200 { set ::tick 1 }
    vwait ::tick
  }
  if {[sockets] == 0} { return closed }
  return open
}

# A name from "id.kind/id.kind" text ("" for an empty name).
proc name {text} {
  set n {}
  if {$text eq ""} { return $n }
  foreach part [split $text /] {
    set dot [string first . $part]
    if {$dot < 0} {
      lappend n [list id $part kind {}]
    } else {
      lappend n [list id [string range $part 0 [expr {$dot - 1}]] kind [string range $part [expr {$dot + 1}] end]]
    }
  }
  return $n
}

# The bindings of a binding list as sorted "id.kind:type" words.
proc bindings {bl} {
  set out {}
  foreach b $bl {
    array set f $b
    set parts {}
    foreach c $f(binding_name) {
      array set nc $c
      lappend parts "$nc(id).$nc(kind)"
    }
    lappend out "[join $parts /]:$f(binding_type)"
  }
  return [lsort $out]
}

proc escape {text} { return [string map [list \\ \\\\ \n \\n \r \\r] $text] }

# Combat runs the event loop while it waits for a reply, so the input handler
# is taken away while a line is evaluated: lines are evaluated one at a time.
proc serve_line {} {
  if {[gets stdin line] < 0} {
    if {[eof stdin]} { exit 0 }
    return
  }
  if {[string trim $line] eq ""} { return }
  fileevent stdin readable {}
  corba::try {
    set r [uplevel #0 $line]
    puts "ok [escape $r]"
  } catch {... e} {
    puts "exc [escape $e]"
  }
  flush stdout
  fileevent stdin readable serve_line
}

fconfigure stdin -buffering line
fconfigure stdout -buffering line
fileevent stdin readable serve_line
puts ready
vwait forever
