# The installed headers of include/korvoORB/, in two tiers. A header of
# either tier marks its classes, functions and variables KORVOORB_EXPORT and
# includes only headers of these lists (scripts/check-layers checks both
# lists against the folder). To add a header, put its name on the list of
# its tier; internal headers live under src/lib/<subsystem>/ instead.

# The application interface: what a program that serves and calls objects
# includes (korvoORB/CORBA.h and what it needs, the naming stubs and names
# as text, the runtime's extensions: call timeouts, the signal helper).
set(KORVO_APPLICATION_HEADERS
  CORBA.h
  basetypes.h
  boa.h
  call_timeout.h
  corba_object.h
  exception_handlers.h
  exceptions.h
  fixed.h
  export.h
  fatal_exception.h
  gatekeeper.h
  giop_server_thread_wrapper.h
  loader.h
  log.h
  name_text.h
  objref_var.h
  orb.h
  portable_server.h
  scavenger.h
  sequence.h
  stop_on_signal.h
  string.h
  tunables.h
  wstring.h
  version.h
  any.h
  dynany.h
  ir_object.h
  typecode.h
  union_member.h)

# The base of generated code: what stubs and skeletons include (objects,
# keys, proxies, invocation, streams, the GIOP engines, IOR, the helpers and
# holders of the IDL compiler's output).
set(KORVO_GENERATED_CODE_HEADERS
  anonymous_object.h
  idl_support.h
  struct_var.h
  cdr.h
  code_sets.h
  create_obj_ref.h
  giop.h
  giop_client.h
  giop_server.h
  invocation.h
  iop.h
  local_object.h
  ior.h
  mem_buffered_stream.h
  net_buffered_stream.h
  object.h
  object_key.h
  object_manager.h
  object_table.h
  proxy_factory.h
  rope.h
  rope_and_key.h
  strand.h
  strict_string.h
  sys_except_repo_id.h
  wide_cdr.h)
