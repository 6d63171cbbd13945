/* SPDX-License-Identifier: MIT */
/*
 * get_follow.h - tavrelonix-get --follow: the lines of a run printed again,
 * as one block, each time a file of the stack changes them.
 */
#ifndef TAVRELONIX_GET_FOLLOW_H
#define TAVRELONIX_GET_FOLLOW_H

#include <stdio.h>

#include "tavrelonix-edit.h"
#include "tool_common.h"

/* A run of the query that writes its lines to the block's stream: its exit
 * status (TOOL_EXIT_FAILED: it said why on standard error, and the block
 * is not printed). */
typedef int (*GetBlockFn)(void *pUser, FILE *pBlock);

/*
 * Prints the first block, then waits (in poll, on the library's follow
 * descriptor, a signalfd and standard output) and prints each block that
 * differs from the last one printed. Returns 0 on SIGTERM or SIGINT or when
 * standard output is closed (a write that fails with EPIPE, or POLLERR or
 * POLLHUP while waiting), 1 when the files cannot be followed or standard
 * output cannot be written. For a program of one thread: it holds SIGTERM,
 * SIGINT and SIGPIPE.
 */
int GetFollow_Run(TvxQuery *ptQuery, const char *pszFile, GetBlockFn pfnBlock, void *pUser);

#endif
