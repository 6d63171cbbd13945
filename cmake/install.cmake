# SPDX-License-Identifier: MIT
# Install rules, included from the top-level CMakeLists.txt when
# TAVRELONIX_INSTALL is on. Each file is installed once, in one component:
#   runtime      the shared objects and their soname links; LICENSE
#   development  headers, the libtavrelonix.so and libtavrelonix-edit.so links
#                or the archives, tavrelonix(3) and tavrelonix-edit(3), the
#                .pc files and the CMake package; LICENSE with the archives
#   tools        the command-line tools and their manual pages (tools/)
include(CMakePackageConfigHelpers)

install(TARGETS tavrelonix EXPORT tavrelonixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The licence goes with the libraries themselves: the shared objects'
# component, or the archives'.
if(tavrelonix_shared)
  set(tavrelonix_license_component runtime)
else()
  set(tavrelonix_license_component development)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT ${tavrelonix_license_component})

# "man Tavrelonix_ReadAll" and the others lead to the page of their library.
function(tavrelonix_install_man_links page)
  foreach(call IN LISTS ARGN)
    file(WRITE ${PROJECT_BINARY_DIR}/man3/${call}.3 ".so man3/${page}.3\n")
    install(FILES ${PROJECT_BINARY_DIR}/man3/${call}.3
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
  endforeach()
endfunction()
tavrelonix_install_man(${PROJECT_SOURCE_DIR}/docs/tavrelonix.3 3 development)
tavrelonix_install_man_links(tavrelonix
  Tavrelonix_ReadAll Tavrelonix_ReadBuffer Tavrelonix_ReadContent Tavrelonix_ReadContentEx)

# The CMake package finds its prefix relative to itself, so an installed
# tree can be moved. tavrelonix::edit has a file of its own beside
# tavrelonix::tavrelonix's, which the package includes where it is there:
# a distribution may put each library's files in a package of its own.
set(TAVRELONIX_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrelonix)
install(EXPORT tavrelonixTargets NAMESPACE tavrelonix::
  FILE tavrelonixTargets.cmake DESTINATION ${TAVRELONIX_CMAKEDIR} COMPONENT development)
if(TARGET tavrelonix_edit)
  install(TARGETS tavrelonix_edit EXPORT tavrelonixEditTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
            NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  install(EXPORT tavrelonixEditTargets NAMESPACE tavrelonix::
    FILE tavrelonixEditTargets.cmake DESTINATION ${TAVRELONIX_CMAKEDIR} COMPONENT development)

  # Every call the header declares has its name lead to the page.
  tavrelonix_install_man(${PROJECT_SOURCE_DIR}/docs/tavrelonix-edit.3 3 development)
  file(STRINGS ${PROJECT_SOURCE_DIR}/include/tavrelonix-edit.h tavrelonix_edit_decls REGEX "^TVX_API ")
  set(tavrelonix_edit_calls "")
  foreach(decl IN LISTS tavrelonix_edit_decls)
    if(decl MATCHES "(Tvx_[A-Za-z0-9_]+)\\(")
      list(APPEND tavrelonix_edit_calls ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/include/tavrelonix-edit.h)
  tavrelonix_install_man_links(tavrelonix-edit ${tavrelonix_edit_calls})
endif()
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
# libtavrelonix-edit's shared object needs expat itself, so a program
# links expat only with the archive: privately where the shared object is
# installed (pkg-config --static then adds it), else publicly.
if(tavrelonix_shared)
  set(TAVRELONIX_EDIT_PC_REQUIRES "Requires.private: expat")
else()
  set(TAVRELONIX_EDIT_PC_REQUIRES "Requires: expat")
endif()
function(tavrelonix_install_pc name)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${PROJECT_BINARY_DIR}/pc/${name}.pc.in @ONLY)
  install(CODE "
    set(TAVRELONIX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/pc/${name}.pc.in\" \"${PROJECT_BINARY_DIR}/pc/${name}.pc\" @ONLY)"
    COMPONENT development)
  install(FILES ${PROJECT_BINARY_DIR}/pc/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()
tavrelonix_install_pc(tavrelonix)
if(TARGET tavrelonix_edit)
  tavrelonix_install_pc(tavrelonix-edit)
endif()
