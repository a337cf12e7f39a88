# Installs the libraries, the public headers, the programs, an exported CMake
# package and a pkg-config file.
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/KorvoPublicHeaders.cmake)

install(TARGETS korvothread2_rt korvoorb2_rt korvo_idl EXPORT korvoorb2Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Only the two public tiers; the internals under src/lib/ stay behind.
foreach(tier KORVO_APPLICATION_HEADERS KORVO_GENERATED_CODE_HEADERS)
  list(TRANSFORM ${tier} PREPEND ${PROJECT_SOURCE_DIR}/include/korvoORB/ OUTPUT_VARIABLE files)
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvoORB)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/include/korvothread/korvothread.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvothread)

# The programs find the runtime in the prefix's library folder, wherever the
# prefix is, without LD_LIBRARY_PATH.
set(KORVO_INSTALLED_PROGRAMS naming_server korvo_ior korvo_naming
  echo_ior_server echo_ior_client echo_naming_server echo_naming_client)
file(RELATIVE_PATH KORVO_BIN_TO_LIB "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(${KORVO_INSTALLED_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${KORVO_BIN_TO_LIB}")
install(TARGETS ${KORVO_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT korvoorb2Targets NAMESPACE korvoorb2:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvoorb2)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvoorb2Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/korvoorb2Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvoorb2)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/korvoorb2ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvoorb2Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/korvoorb2ConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/KorvoIdl.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvoorb2)

# The pkg-config file locates the installation from its own place, so it stays
# right when the tree is installed with "cmake --install --prefix" or moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KORVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KORVO_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" KORVO_PC_UP "${KORVO_PC_UP}")
  set(KORVO_PC_PREFIX "\${pcfiledir}/${KORVO_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(KORVO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(KORVO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/korvoorb2.pc.in ${CMAKE_CURRENT_BINARY_DIR}/korvoorb2.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvoorb2.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
