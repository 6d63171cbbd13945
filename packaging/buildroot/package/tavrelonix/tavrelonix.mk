################################################################################
#
# tavrelonix
#
################################################################################

# SPDX-License-Identifier: MIT

ifneq ($(BR2_EXTERNAL_TAVRELONIX_PATH),)
# Through BR2_EXTERNAL: built from the source tree this external tree lies
# in, at the version of its CMakeLists.txt. (The "." stands for the "(" of
# "project(", which make would count as the start of a call.)
TAVRELONIX_SITE = $(realpath $(BR2_EXTERNAL_TAVRELONIX_PATH)/../..)
TAVRELONIX_SITE_METHOD = local
TAVRELONIX_VERSION = $(shell sed -n 's/^project.tavrelonix VERSION \([0-9.]*\).*/\1/p' \
	$(TAVRELONIX_SITE)/CMakeLists.txt)
else
# Copied into Buildroot's package/: the release TAVRELONIX_RELEASE, fetched
# by git at its commit, whose tarball's hash is in tavrelonix.hash
# (packaging/pin-release.sh COMMIT writes all three).
TAVRELONIX_RELEASE = 1.2.0
TAVRELONIX_VERSION = 4ea50d773fa904d3570f54b5575bb9016274903e
TAVRELONIX_SITE = https://github.com/tavrelonix/tavrelonix.git
TAVRELONIX_SITE_METHOD = git
endif

# A source tree's own build directories are no part of its source.
TAVRELONIX_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build*/ --exclude=/out/

TAVRELONIX_LICENSE = MIT
TAVRELONIX_LICENSE_FILES = LICENSE
TAVRELONIX_INSTALL_STAGING = YES
TAVRELONIX_DEPENDENCIES = expat

# The cmake-package infrastructure passes BUILD_TESTING=OFF,
# BUILD_EXAMPLES=OFF and BUILD_SHARED_LIBS (OFF with BR2_STATIC_LIBS),
# which both libraries follow. The tools load libtavrelonix-edit from
# /usr/lib and get no run path.

ifeq ($(BR2_PACKAGE_TAVRELONIX_TOOLS),y)
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_BUILD_TOOLS=ON
else
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_BUILD_TOOLS=OFF
endif

# The Lua module for the one interpreter chosen, where it looks for C
# modules (LuaJIT's ABI is 5.1).
ifeq ($(BR2_PACKAGE_TAVRELONIX_LUA),y)
TAVRELONIX_DEPENDENCIES += luainterpreter
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_BUILD_LUA=ON \
	-DTAVRELONIX_LUA_VERSIONS=$(LUAINTERPRETER_ABIVER) \
	-DTAVRELONIX_LUA$(subst .,,$(LUAINTERPRETER_ABIVER))_CMODDIR=lib/lua/$(LUAINTERPRETER_ABIVER)
else
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_BUILD_LUA=OFF
endif

# The Python module, against the target's headers (the host interpreter,
# which CMake finds, would give its own), where the target's Python
# looks for packages.
ifeq ($(BR2_PACKAGE_TAVRELONIX_PYTHON),y)
TAVRELONIX_DEPENDENCIES += python3
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_BUILD_PYTHON=ON \
	-DPython3_EXECUTABLE=$(HOST_DIR)/bin/python3 \
	-DPython3_INCLUDE_DIR=$(STAGING_DIR)/usr/include/python$(PYTHON3_VERSION_MAJOR) \
	-DTAVRELONIX_PYTHON_DIR=lib/python$(PYTHON3_VERSION_MAJOR)/site-packages
else
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_BUILD_PYTHON=OFF
endif

ifeq ($(BR2_PACKAGE_TAVRELONIX_STATIC),y)
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_SHARED=OFF
endif

$(eval $(cmake-package))
