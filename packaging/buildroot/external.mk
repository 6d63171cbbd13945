# SPDX-License-Identifier: MIT
include $(sort $(wildcard $(BR2_EXTERNAL_TAVRELONIX_PATH)/package/*/*.mk))
