SUMMARY = "Read settings from XML configuration files"
DESCRIPTION = "Small C library through which programs read their settings \
from XML configuration files under an exclusive file lock, and the \
tavrelonix-get and tavrelonix-set tools for shell scripts."
SECTION = "libs"
# Set LICENSE and LIC_FILES_CHKSUM once the project states its licence.
LICENSE = "CLOSED"

# Built from the source tree the layer lies in, at the version of its
# CMakeLists.txt.
inherit externalsrc
EXTERNALSRC = "${TAVRELONIX_SRCDIR}"
EXTERNALSRC_BUILD = "${WORKDIR}/build"
def tavrelonix_version(d):
    import re
    with open(os.path.join(d.getVar('TAVRELONIX_SRCDIR'), 'CMakeLists.txt')) as f:
        return re.search(r'^project\(tavrelonix VERSION ([0-9.]+)', f.read(), re.M).group(1)
PV = "${@tavrelonix_version(d)}"

inherit cmake pkgconfig

DEPENDS = "expat"

EXTRA_OECMAKE = "-DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_EXAMPLES=OFF"

PACKAGECONFIG ??= "tools"
PACKAGECONFIG[tools] = "-DTAVRELONIX_BUILD_TOOLS=ON,-DTAVRELONIX_BUILD_TOOLS=OFF"

# The library leaves the expat calls to the program that loads it, so its
# ELF header names no expat: the dependency is stated here.
RDEPENDS:${PN} = "expat"

# ${PN}: the shared object; ${PN}-dev: header, .so link, tavrelonix.pc,
# the CMake package and tavrelonix(3); ${PN}-tools: the tools (their manual
# pages go to ${PN}-doc, as every recipe's do).
PACKAGE_BEFORE_PN = "${PN}-tools"
FILES:${PN}-tools = "${bindir}/tavrelonix-*"
FILES:${PN}-dev += "${libdir}/cmake/tavrelonix ${mandir}/man3"
