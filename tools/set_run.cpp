/* SPDX-License-Identifier: MIT */
/*
 * set_run.cpp - one run of tavrelonix-set: the replace driven in order.
 */
#include "set_run.h"

#include <errno.h>
#include <string.h>

#include "set_replace.h"

int SetRun(const SetRunOptions &tOptions, ToolError *ptError)
{
    SetReplace tReplace;
    if (SetReplace_Lock(&tReplace, tOptions.pszFile, tOptions.dWaitSeconds, tOptions.pszWait, ptError) != 0) {
        return TOOL_EXIT_FAILED;
    }
    ToolBuffer tOld;
    if (Tool_ReadToEnd(SetReplace_Fd(tReplace), &tOld) != 0) {
        Tool_FailErrno(ptError, SET_CAUSE_READ, errno);
        return TOOL_EXIT_FAILED;
    }
    ToolBuffer tNew;
    if (SetEdit_Apply(tOld.Data(), tOld.Len(), tOptions.ptPairs, tOptions.uiCount, &tNew, ptError) != 0) {
        return TOOL_EXIT_FAILED;
    }

    if (tOptions.bDryRun) {
        SetReplace_Abandon(&tReplace); /* nothing to write: the lock is not needed for printing */
        if (Tool_WriteAll(tOptions.iOutFd, tNew.Data(), tNew.Len()) != 0) {
            Tool_Fail(ptError, TOOL_CAUSE_STDOUT);
            return TOOL_EXIT_FAILED;
        }
        return TOOL_EXIT_OK;
    }
    if (tNew.Len() == tOld.Len() && memcmp(tNew.Data(), tOld.Data(), tNew.Len()) == 0) {
        SetReplace_Sweep(&tReplace);
        return TOOL_EXIT_OK; /* nothing to write: spares the flash a cycle */
    }
    if (SetReplace_Begin(&tReplace, ptError) != 0 || SetReplace_Write(&tReplace, tNew.Data(), tNew.Len(), ptError) != 0) {
        return TOOL_EXIT_FAILED;
    }
    return SetReplace_Commit(&tReplace, tOptions.bNoSync, ptError) == SET_REPLACE_OK ? TOOL_EXIT_OK : TOOL_EXIT_FAILED;
}
