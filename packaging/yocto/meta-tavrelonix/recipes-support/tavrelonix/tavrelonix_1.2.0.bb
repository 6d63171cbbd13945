# SPDX-License-Identifier: MIT
SUMMARY = "Read settings from XML configuration files"
DESCRIPTION = "Small C library through which programs read their settings \
from XML configuration files under an exclusive file lock; libtavrelonix-edit, \
which reads them by paths that pick elements and changes them as new \
versions of the file; and the tavrelonix-get and tavrelonix-set tools for \
shell scripts."
HOMEPAGE = "https://github.com/tavrelonix/tavrelonix"
SECTION = "libs"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=1460d87c679ccbf52c692435ad465808"

# The release's commit (packaging/pin-release.sh writes it); PV, from the
# file name, is the version of its CMakeLists.txt. To build a local
# checkout instead, see the layer's README.
SRC_URI = "git://github.com/tavrelonix/tavrelonix.git;protocol=https;branch=main"
SRCREV = "4ea50d773fa904d3570f54b5575bb9016274903e"

# python3-dir: where a Python package goes (variables only).
inherit cmake pkgconfig python3-dir

DEPENDS = "expat"

# The tools load libtavrelonix-edit from ${libdir} and need no run path.
EXTRA_OECMAKE = "-DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_EXAMPLES=OFF"

# tools: tavrelonix-get and tavrelonix-set; static: libtavrelonix.a (in
# ${PN}-staticdev) and libtavrelonix-edit.a (in ${PN}-edit-staticdev)
# instead of the shared objects; lua: the Lua module (in ${PN}-lua) for
# the Lua recipe's version, where its interpreter looks; python: the
# Python 3 package (in ${PN}-python), built with the native interpreter
# against the target's headers, where the target's Python looks; it loads
# the shared libtavrelonix-edit, so not with static.
PACKAGECONFIG ??= "tools"
PACKAGECONFIG[tools] = "-DTAVRELONIX_BUILD_TOOLS=ON,-DTAVRELONIX_BUILD_TOOLS=OFF"
PACKAGECONFIG[lua] = "-DTAVRELONIX_BUILD_LUA=ON,-DTAVRELONIX_BUILD_LUA=OFF,lua"
PACKAGECONFIG[python] = "-DTAVRELONIX_BUILD_PYTHON=ON -DPython3_EXECUTABLE=${PYTHON} \
    -DPython3_INCLUDE_DIR=${STAGING_INCDIR}/${PYTHON_DIR} -DTAVRELONIX_PYTHON_DIR=${PYTHON_SITEPACKAGES_DIR}, \
    -DTAVRELONIX_BUILD_PYTHON=OFF,python3"
PACKAGECONFIG[static] = "-DTAVRELONIX_SHARED=OFF,-DTAVRELONIX_SHARED=ON"
PACKAGECONFIG_CONFLICTS[python] = "static"
inherit ${@bb.utils.contains('PACKAGECONFIG', 'python', 'python3native', '', d)}

# The library leaves the expat calls to the program that loads it, so its
# ELF header names no expat: the dependency is stated here.
RDEPENDS:${PN} = "expat"

# ${PN}: the shared object; ${PN}-dev: header, .so link, tavrelonix.pc,
# the CMake package and tavrelonix(3); ${PN}-tools: the tools (their manual
# pages and LICENSE go to ${PN}-doc, as every recipe's do). ${PN}-edit:
# libtavrelonix-edit.so.1 (its expat comes by its ELF header);
# ${PN}-edit-dev: its header, .so link, tavrelonix-edit.pc, its part of the
# CMake package and tavrelonix-edit(3), under each call's name too. These
# come first, so that ${PN}-dev and ${PN}-staticdev leave them their files.
PACKAGE_BEFORE_PN = "${PN}-tools ${PN}-lua ${PN}-python"
PACKAGES =+ "${PN}-edit-dev ${PN}-edit-staticdev ${PN}-edit"
FILES:${PN}-tools = "${bindir}/tavrelonix-*"
FILES:${PN}-lua = "${libdir}/lua"
RDEPENDS:${PN}-lua = "lua"
FILES:${PN}-python = "${PYTHON_SITEPACKAGES_DIR}/tavrelonix"
RDEPENDS:${PN}-python = "python3-core"
FILES:${PN}-dev += "${mandir}/man3"
FILES:${PN}-edit = "${libdir}/libtavrelonix-edit.so.*"
FILES:${PN}-edit-dev = "${includedir}/tavrelonix-edit.h ${libdir}/libtavrelonix-edit.so \
    ${libdir}/pkgconfig/tavrelonix-edit.pc ${libdir}/cmake/tavrelonix/tavrelonixEditTargets*.cmake \
    ${mandir}/man3/tavrelonix-edit.3 ${mandir}/man3/Tvx_*.3"
FILES:${PN}-edit-staticdev = "${libdir}/libtavrelonix-edit.a"
# As for ${PN}-dev and ${PN}-staticdev; tavrelonix::edit is found through
# the CMake package of ${PN}-dev.
SECTION:${PN}-edit-dev = "devel"
SECTION:${PN}-edit-staticdev = "devel"
RRECOMMENDS:${PN}-edit-dev = "${PN}-edit (= ${EXTENDPKGV})"
RDEPENDS:${PN}-edit-dev = "${PN}-dev (= ${EXTENDPKGV})"
RDEPENDS:${PN}-edit-staticdev = "${PN}-edit-dev (= ${EXTENDPKGV})"
