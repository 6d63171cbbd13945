/* SPDX-License-Identifier: MIT */
/*
 * set_run.h - one run of tavrelonix-set on FILE, once its arguments are
 * known to be right: lock, read, plan, write, verify, commit, in that order.
 */
#ifndef TAVRELONIX_SET_RUN_H
#define TAVRELONIX_SET_RUN_H

#include <stddef.h>

#include "set_edit.h"
#include "tool_common.h"

/* An element or attribute to delete is not there; FILE unchanged. */
constexpr int SET_EXIT_ABSENT = 3;
/* The new version is in place, but its directory could not be flushed. */
constexpr int SET_EXIT_UNSYNCED = 4;

struct SetRunOptions {
    const char *pszFile;
    int iMode;               /* a SetEditMode */
    const SetEditPair *ptPairs;
    size_t uiCount;
    double dWaitSeconds;     /* for the lock: < 0 waits as long as it takes */
    const char *pszWait;     /* the limit as given, for the message */
    bool bDryRun;            /* lock, read, plan and verify, then print the new version */
    bool bNoSync;            /* skip the fsyncs: for measuring only */
    bool bKeepSignalsHeld;   /* from the rename on, to the end of the program */
    int iOutFd;              /* where a dry run prints */
};

/* The run's exit status: TOOL_EXIT_OK, TOOL_EXIT_FAILED or SET_EXIT_ABSENT
 * (FILE unchanged) or SET_EXIT_UNSYNCED, with the cause in *ptError for
 * all but the first. */
int SetRun(const SetRunOptions &tOptions, ToolError *ptError);

#endif
