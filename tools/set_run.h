/* SPDX-License-Identifier: MIT */
/*
 * set_run.h - one run of tavrelonix-set on FILE, once its arguments are
 * known to be right: lock, read, edit, commit, in that order.
 */
#ifndef TAVRELONIX_SET_RUN_H
#define TAVRELONIX_SET_RUN_H

#include <stddef.h>

#include "set_edit.h"
#include "tool_common.h"

struct SetRunOptions {
    const char *pszFile;
    const SetEditPair *ptPairs;
    size_t uiCount;
    double dWaitSeconds;     /* for the lock: < 0 waits as long as it takes */
    const char *pszWait;     /* the limit as given, for the message */
    bool bDryRun;            /* lock, read and edit, then print the new version */
    bool bNoSync;            /* skip the fsyncs: for measuring only */
    int iOutFd;              /* where a dry run prints */
};

/* The run's exit status (TOOL_EXIT_*), its cause in *ptError when it is
 * not TOOL_EXIT_OK. */
int SetRun(const SetRunOptions &tOptions, ToolError *ptError);

#endif
