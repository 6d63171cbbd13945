# SPDX-License-Identifier: MIT
# Install rules, included from the top-level CMakeLists.txt when
# TAVRELONIX_INSTALL is on. Each file is installed once, in one component:
#   runtime      the shared object and its soname link; LICENSE
#   development  header, libtavrelonix.so link or libtavrelonix.a, tavrelonix(3),
#                tavrelonix.pc and the CMake package; LICENSE with the archive
#   tools        the command-line tools and their manual pages (tools/)
include(CMakePackageConfigHelpers)

install(TARGETS tavrelonix EXPORT tavrelonixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The licence goes with the library itself: the shared object's component,
# or the archive's.
if(tavrelonix_shared)
  set(tavrelonix_license_component runtime)
else()
  set(tavrelonix_license_component development)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT ${tavrelonix_license_component})

tavrelonix_install_man(${PROJECT_SOURCE_DIR}/docs/tavrelonix.3 3 development)
# "man Tavrelonix_ReadAll" and the others lead to the same page.
foreach(call Tavrelonix_ReadAll Tavrelonix_ReadBuffer Tavrelonix_ReadContent Tavrelonix_ReadContentEx)
  file(WRITE ${PROJECT_BINARY_DIR}/man3/${call}.3 ".so man3/tavrelonix.3\n")
  install(FILES ${PROJECT_BINARY_DIR}/man3/${call}.3
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
endforeach()

# The CMake package finds its prefix relative to itself, so an installed
# tree can be moved.
set(TAVRELONIX_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrelonix)
install(EXPORT tavrelonixTargets NAMESPACE tavrelonix::
  FILE tavrelonixTargets.cmake DESTINATION ${TAVRELONIX_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavrelonixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tavrelonixConfig.cmake
  INSTALL_DESTINATION ${TAVRELONIX_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavrelonixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tavrelonixConfig.cmake
              ${PROJECT_BINARY_DIR}/tavrelonixConfigVersion.cmake
  DESTINATION ${TAVRELONIX_CMAKEDIR} COMPONENT development)

# The .pc file names its prefix literally, as distributions expect: pkgconf
# then recognises the system directories and drops them, and
# PKG_CONFIG_SYSROOT_DIR applies. The prefix is the one installed to, so
# "cmake --install --prefix DIR" gets DIR; a tree moved afterwards is found
# with "pkgconf --define-prefix".
function(tavrelonix_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
tavrelonix_pc_dir(TAVRELONIX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
tavrelonix_pc_dir(TAVRELONIX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
set(TAVRELONIX_PC_PREFIX "@TAVRELONIX_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavrelonix.pc.in ${PROJECT_BINARY_DIR}/pc/tavrelonix.pc.in @ONLY)
install(CODE "
  set(TAVRELONIX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/pc/tavrelonix.pc.in\" \"${PROJECT_BINARY_DIR}/pc/tavrelonix.pc\" @ONLY)"
  COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/pc/tavrelonix.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
