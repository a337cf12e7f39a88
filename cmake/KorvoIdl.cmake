# korvoorb2_idl_generate(TARGET target FILES a.idl ...
#                        [INCLUDE_DIRS dir ...] [DEFINES NAME[=VALUE] ...]
#                        [OUTPUT_DIR dir] [STEM name] [OPTIONS option ...])
#
# Compiles each IDL file with korvo_idl at build time into OUTPUT_DIR
# (default: <current binary dir>/idl), adds the generated <stem>.h and
# <stem>.cc to target and OUTPUT_DIR to its include path. The preprocessor
# writes a dependency file, so a file is compiled again only when it or an
# IDL file it includes changes. STEM (one file only) names the generated
# files instead of the IDL file's name. OPTIONS are passed to korvo_idl as
# they are.
function(korvoorb2_idl_generate)
  cmake_parse_arguments(ARG "" "TARGET;OUTPUT_DIR;STEM" "FILES;INCLUDE_DIRS;DEFINES;OPTIONS" ${ARGN})
  if(NOT ARG_TARGET OR NOT ARG_FILES)
    message(FATAL_ERROR "korvoorb2_idl_generate needs TARGET and FILES")
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/idl)
  endif()
  get_filename_component(ARG_OUTPUT_DIR ${ARG_OUTPUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  file(MAKE_DIRECTORY ${ARG_OUTPUT_DIR})
  if(TARGET korvo_idl)
    set(compiler $<TARGET_FILE:korvo_idl>)
    set(compiler_dep korvo_idl)
  elseif(TARGET korvoorb2::korvo_idl)
    set(compiler $<TARGET_FILE:korvoorb2::korvo_idl>)
    set(compiler_dep korvoorb2::korvo_idl)
  else()
    message(FATAL_ERROR "korvoorb2_idl_generate: no korvo_idl program (korvoorb2::korvo_idl)")
  endif()
  set(flags "")
  foreach(dir ${ARG_INCLUDE_DIRS})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND flags -I ${dir})
  endforeach()
  foreach(def ${ARG_DEFINES})
    list(APPEND flags -D ${def})
  endforeach()
  foreach(idl ${ARG_FILES})
    get_filename_component(abs ${idl} ABSOLUTE)
    get_filename_component(stem ${idl} NAME_WE)
    set(stem_flag "")
    if(ARG_STEM)
      set(stem ${ARG_STEM})
      set(stem_flag --stem ${ARG_STEM})
    endif()
    set(header ${ARG_OUTPUT_DIR}/${stem}.h)
    set(source ${ARG_OUTPUT_DIR}/${stem}.cc)
    set(depfile ${ARG_OUTPUT_DIR}/${stem}.idl.d)
    add_custom_command(
      OUTPUT ${header} ${source}
      COMMAND ${compiler} ${flags} ${stem_flag} ${ARG_OPTIONS} -o ${ARG_OUTPUT_DIR} --depfile ${depfile} --dep-target ${header}
              ${abs}
      DEPENDS ${abs} ${compiler_dep}
      DEPFILE ${depfile}
      COMMENT "korvo_idl ${idl}"
      VERBATIM)
    target_sources(${ARG_TARGET} PRIVATE ${header} ${source})
  endforeach()
  target_include_directories(${ARG_TARGET} PUBLIC $<BUILD_INTERFACE:${ARG_OUTPUT_DIR}>)
endfunction()

# korvoorb2_idl_library(NAME FILES a.idl ...
#                       [INCLUDE_DIRS dir ...] [DEFINES NAME[=VALUE] ...]
#                       [OUTPUT_DIR dir] [OPTIONS option ...] [LINK target ...])
#
# Generates the IDL files once into an object library NAME (OUTPUT_DIR
# default: <current binary dir>/NAME) that several targets share: each
# target that links NAME gets its compiled stubs, the generated headers on
# its include path and the runtime (LINK, default korvoorb2::korvoorb2_rt).
# The stubs are compiled once, as position-independent code, so that shared
# libraries may link them too.
function(korvoorb2_idl_library name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "FILES;INCLUDE_DIRS;DEFINES;OPTIONS;LINK" ${ARGN})
  if(NOT ARG_FILES)
    message(FATAL_ERROR "korvoorb2_idl_library needs FILES")
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/${name})
  endif()
  if(NOT ARG_LINK)
    set(ARG_LINK korvoorb2::korvoorb2_rt)
  endif()
  add_library(${name} OBJECT)
  korvoorb2_idl_generate(TARGET ${name} FILES ${ARG_FILES} INCLUDE_DIRS ${ARG_INCLUDE_DIRS} DEFINES ${ARG_DEFINES}
                         OUTPUT_DIR ${ARG_OUTPUT_DIR} OPTIONS ${ARG_OPTIONS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()
