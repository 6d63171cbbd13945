/* SPDX-License-Identifier: MIT */
/*
 * set_run.cpp - one run of tavrelonix-set: the replace driven in order.
 * FILE is read once into memory, the one copy of it a run holds; the new
 * version is written straight from it and the plan, then read back by the
 * library from where it was written.
 */
#include "set_run.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "set_replace.h"

namespace {

/* The old version, whole, in a buffer of its size. */
int SetRun_ReadOld(int iFd, ToolBuffer *ptOld, ToolError *ptError)
{
    struct stat tStat;
    if (fstat(iFd, &tStat) == 0 && tStat.st_size > 0) {
        /* Room for one byte more, for the read that finds the end. */
        ptOld->Reserve(static_cast<size_t>(tStat.st_size) + 1);
    }
    if (Tool_ReadToEnd(iFd, ptOld) != 0) {
        return Tool_FailErrno(ptError, SET_CAUSE_READ, errno);
    }
    return 0;
}

/* Writes the new version, piece by piece; -1 with errno. */
int SetRun_WriteNew(int iFd, const SetEditPlan &tPlan, const ToolBuffer &tOld)
{
    for (size_t i = 0; i < SetEdit_Pieces(tPlan); i++) {
        size_t uiLen;
        const char *p = SetEdit_Piece(tPlan, tOld.Data(), tOld.Len(), i, &uiLen);
        if (Tool_WriteAll(iFd, p, uiLen) != 0) {
            return -1;
        }
    }
    return 0;
}

/* A dry run: the new version checked in a file without a name, then printed. */
int SetRun_Print(const SetRunOptions &tOptions, const SetEditPlan &tPlan, const ToolBuffer &tOld,
                 ToolError *ptError)
{
    ToolFd tScratch(Tool_AnonymousFile());
    if (!tScratch.IsOpen() || SetRun_WriteNew(tScratch.Get(), tPlan, tOld) != 0 ||
        lseek(tScratch.Get(), 0, SEEK_SET) != 0) {
        Tool_FailErrno(ptError, SET_CAUSE_SCRATCH, errno);
        return TOOL_EXIT_FAILED;
    }
    if (SetEdit_Verify(tScratch.Get(), tPlan, ptError) != 0) {
        return TOOL_EXIT_FAILED;
    }
    if (SetRun_WriteNew(tOptions.iOutFd, tPlan, tOld) != 0) {
        Tool_Fail(ptError, TOOL_CAUSE_STDOUT);
        return TOOL_EXIT_FAILED;
    }
    return TOOL_EXIT_OK;
}

} // namespace

int SetRun(const SetRunOptions &tOptions, ToolError *ptError)
{
    SetReplace tReplace;
    tReplace.bKeepSignalsHeld = tOptions.bKeepSignalsHeld;
    if (SetReplace_Lock(&tReplace, tOptions.pszFile, tOptions.dWaitSeconds, tOptions.pszWait, ptError) != 0) {
        return TOOL_EXIT_FAILED;
    }
    ToolBuffer tOld;
    SetEditPlan tPlan;
    if (SetRun_ReadOld(SetReplace_Fd(tReplace), &tOld, ptError) != 0) {
        return TOOL_EXIT_FAILED;
    }
    if (SetEdit_Plan(tOld.Data(), tOld.Len(), tOptions.iMode, tOptions.ptPairs, tOptions.uiCount, &tPlan, ptError) !=
        0) {
        const bool bAbsent = ptError->iCause == SET_CAUSE_ABSENT || ptError->iCause == SET_CAUSE_ABSENT_ATTRIBUTE;
        return bAbsent ? SET_EXIT_ABSENT : TOOL_EXIT_FAILED;
    }

    if (tOptions.bDryRun) {
        SetReplace_Abandon(&tReplace); /* nothing to replace: the lock is not needed for printing */
        return SetRun_Print(tOptions, tPlan, tOld, ptError);
    }
    if (SetEdit_Unchanged(tPlan, tOld.Data())) {
        SetReplace_Sweep(&tReplace);
        return TOOL_EXIT_OK; /* nothing to write: spares the flash a cycle */
    }
    if (SetReplace_Begin(&tReplace, ptError) != 0) {
        return TOOL_EXIT_FAILED;
    }
    const int iTemp = SetReplace_TempFd(tReplace);
    if (SetRun_WriteNew(iTemp, tPlan, tOld) != 0) {
        Tool_FailErrno(ptError, SET_CAUSE_WRITE, errno, tReplace.tTarget.Get());
        return TOOL_EXIT_FAILED; /* the handle removes the temporary file */
    }
    if (lseek(iTemp, 0, SEEK_SET) != 0) {
        Tool_FailErrno(ptError, SET_CAUSE_VERIFY_READ, errno);
        return TOOL_EXIT_FAILED;
    }
    if (SetEdit_Verify(iTemp, tPlan, ptError) != 0) {
        return TOOL_EXIT_FAILED;
    }
    switch (SetReplace_Commit(&tReplace, tOptions.bNoSync, ptError)) {
    case SET_REPLACE_OK:
        return TOOL_EXIT_OK;
    case SET_REPLACE_UNSYNCED:
        return SET_EXIT_UNSYNCED;
    default:
        return TOOL_EXIT_FAILED;
    }
}
