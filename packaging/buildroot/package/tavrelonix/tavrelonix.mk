################################################################################
#
# tavrelonix
#
################################################################################

# Built from the source tree this BR2_EXTERNAL lies in:
#   make BR2_EXTERNAL=/path/to/tavrelonix/packaging/buildroot menuconfig
# The version is the one of the tree's CMakeLists.txt.
TAVRELONIX_SITE = $(BR2_EXTERNAL_TAVRELONIX_PATH)/../..
TAVRELONIX_SITE_METHOD = local
TAVRELONIX_VERSION = $(shell sed -n 's/^project(tavrelonix VERSION \([0-9.]*\).*/\1/p' \
	$(TAVRELONIX_SITE)/CMakeLists.txt)
TAVRELONIX_INSTALL_STAGING = YES
TAVRELONIX_DEPENDENCIES = expat

# The cmake-package infrastructure passes BUILD_TESTING=OFF,
# BUILD_EXAMPLES=OFF and BUILD_SHARED_LIBS (OFF with BR2_STATIC_LIBS), which
# the library follows.
ifeq ($(BR2_PACKAGE_TAVRELONIX_TOOLS),y)
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_BUILD_TOOLS=ON
else
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_BUILD_TOOLS=OFF
endif

ifeq ($(BR2_PACKAGE_TAVRELONIX_STATIC),y)
TAVRELONIX_CONF_OPTS += -DTAVRELONIX_SHARED=OFF
endif

$(eval $(cmake-package))
