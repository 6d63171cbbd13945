/* SPDX-License-Identifier: MIT */
/*
 * tvx_version.cpp - the id of the reading rules the engine carries, for
 * programs that print it (the tools' --version) without linking the first
 * library.
 */
#include "tavrelonix-edit.h"
#include "tavrelonix.h"

extern "C" const char *Tvx_Version(void)
{
    return tavrelonix_rcsid;
}
