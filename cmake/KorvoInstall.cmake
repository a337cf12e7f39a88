# Installs the libraries, headers, an exported CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS korvothread2_rt korvoorb2_rt korvo_idl EXPORT korvoorb2Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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
