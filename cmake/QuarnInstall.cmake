# SPDX-License-Identifier: BSD-2-Clause
# Installation: the shared library, its headers under include/quarn/, the
# quarn command, a CMake package (find_package(quarn) -> quarn::quarn) and a
# pkg-config file.
#
# Components: Runtime (libquarn.so.2.0, libquarn.so.2, bin/quarn, its man
# page, the license) and Development (libquarn.so, headers, CMake package,
# quarn.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUARN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarn
    CACHE STRING "Where the CMake package files of quarn are installed")
# The headers get a directory of their own so that aes.h and sha256.h never
# collide with other libraries' headers of the same name.
set(QUARN_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/quarn)

install(TARGETS quarn EXPORT quarnTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Runtime
    NAMELINK_COMPONENT Development
  # <compressor.h> and <quarn/compressor.h> both work for consumers.
  INCLUDES DESTINATION ${QUARN_INSTALL_HEADERDIR} ${CMAKE_INSTALL_INCLUDEDIR})

# The build tree's copies, which are the sources' (see CMakeLists.txt).
list(TRANSFORM QUARN_PUBLIC_HEADERS PREPEND ${PROJECT_BINARY_DIR}/include/quarn/
  OUTPUT_VARIABLE _quarn_headers)
install(FILES ${_quarn_headers} ${PROJECT_BINARY_DIR}/include/quarn/quarn_version.h
  DESTINATION ${QUARN_INSTALL_HEADERDIR}
  COMPONENT Development)

if(TARGET quarn_tool)
  # The command holds its own copy of the library (tools/CMakeLists.txt).
  install(TARGETS quarn_tool
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT Runtime)
  # Its man page, with the version filled in; the build tree's copy is read
  # with `man -M <build>/man quarn`.
  configure_file(${PROJECT_SOURCE_DIR}/docs/quarn.1.in
    ${PROJECT_BINARY_DIR}/man/man1/quarn.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/man1/quarn.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT Runtime)
  # Its bash completion, where bash-completion looks for the command's
  # (each of XDG_DATA_DIRS, /usr/local/share and /usr/share by default).
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/quarn.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME quarn
    COMPONENT Runtime)
endif()

# quarn is under the BSD 2-Clause license; its text goes with every install.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT Runtime)

install(EXPORT quarnTargets
  NAMESPACE quarn::
  FILE quarnTargets.cmake
  DESTINATION ${QUARN_INSTALL_CMAKEDIR}
  COMPONENT Development)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/quarnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quarnConfig.cmake
  INSTALL_DESTINATION ${QUARN_INSTALL_CMAKEDIR})
# 2.x releases keep the interface of 2.0; 3.0 may break it.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/quarnConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/quarnConfig.cmake
    ${PROJECT_BINARY_DIR}/quarnConfigVersion.cmake
  DESTINATION ${QUARN_INSTALL_CMAKEDIR}
  COMPONENT Development)

# quarn.pc names the prefix given at install time (cmake --install --prefix),
# so it is written when installing rather than when configuring.
foreach(_quarn_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_quarn_dir}}")
    set(QUARN_PC_${_quarn_dir} "${CMAKE_INSTALL_${_quarn_dir}}")
  else()
    set(QUARN_PC_${_quarn_dir} "\${prefix}/${CMAKE_INSTALL_${_quarn_dir}}")
  endif()
endforeach()
set(_quarn_pc_template ${PROJECT_BINARY_DIR}/quarn.pc.template)
set(_quarn_pc ${PROJECT_BINARY_DIR}/quarn.pc)
# Fill everything except the prefix now; @QUARN_PC_PREFIX@ stays for later.
set(QUARN_PC_PREFIX "@QUARN_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarn.pc.in ${_quarn_pc_template} @ONLY)
install(CODE "
  set(QUARN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${_quarn_pc_template}\" \"${_quarn_pc}\" @ONLY)
  " COMPONENT Development)
install(FILES ${_quarn_pc}
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)
