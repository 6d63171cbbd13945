/* SPDX-License-Identifier: MIT */
/*
 * get_follow.cpp - tavrelonix-get --follow. The library gives the
 * descriptor that becomes readable when a file of the stack may have
 * changed; the waiting, the signals and the output are the tool's: SIGTERM
 * and SIGINT are held and read from a signalfd in the same poll, SIGPIPE is
 * held so that a closed output is a write's EPIPE, and each block goes out
 * in one write of its own, after the read of one version of every layer.
 */
#include "get_follow.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr char PROGRAM[] = "tavrelonix-get";

int Follow_Failed(const char *pszMessage)
{
    fprintf(stderr, "%s: %s\n", PROGRAM, pszMessage);
    return TOOL_EXIT_FAILED;
}

/* What ended the wait. */
enum { WAIT_CHANGED, WAIT_END, WAIT_FAILED };

/* Waits for a change of the stack, a signal or a closed output. */
int Follow_Wait(TvxFollow *ptFollow, const TvxQuery *ptQuery, int iSignals)
{
    for (;;) {
        struct pollfd atPoll[3] = {
            {Tvx_FollowFd(ptFollow), POLLIN, 0},
            {iSignals, POLLIN, 0},
            {STDOUT_FILENO, 0, 0},
        };
        if (poll(atPoll, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Follow_Failed(strerror(errno));
            return WAIT_FAILED;
        }
        if ((atPoll[1].revents & POLLIN) != 0 || (atPoll[2].revents & (POLLERR | POLLHUP)) != 0) {
            return WAIT_END;
        }
        if (atPoll[0].revents != 0) {
            const int iChanged = Tvx_FollowChanged(ptFollow, ptQuery);
            if (iChanged < 0) {
                Follow_Failed(Tvx_ErrorMessage(Tvx_FollowError(ptFollow)));
                return WAIT_FAILED;
            }
            if (iChanged == 1) {
                return WAIT_CHANGED;
            }
        }
    }
}

/* The lines of one run, from malloc, in *ppszBlock and *puiLen: the run's
 * status, or -1 when memory ran out (a stream in memory fails only so). */
int Follow_Block(GetBlockFn pfnBlock, void *pUser, char **ppszBlock, size_t *puiLen)
{
    FILE *pBlock = open_memstream(ppszBlock, puiLen);
    if (pBlock == nullptr) {
        return -1;
    }
    const int iStatus = pfnBlock(pUser, pBlock);
    const bool bWritten = ferror(pBlock) == 0;
    /* fclose gives the bytes, or null when it could not. */
    if (fclose(pBlock) != 0 || *ppszBlock == nullptr || iStatus == TOOL_EXIT_FAILED || !bWritten) {
        free(*ppszBlock);
        *ppszBlock = nullptr;
        return iStatus == TOOL_EXIT_FAILED ? iStatus : -1;
    }
    return iStatus;
}

/* A block of the follow, and the last one printed (null until one was). */
struct FollowBlocks {
    char *pszLast;
    size_t uiLast;
};

/* Prints the block unless it is the last one printed, and keeps it as
 * that: 0, 1 for a closed output, -1 for a write that failed otherwise. */
int Follow_Print(char *pszBlock, size_t uiLen, FollowBlocks *ptBlocks)
{
    if (ptBlocks->pszLast != nullptr && uiLen == ptBlocks->uiLast &&
        memcmp(pszBlock, ptBlocks->pszLast, uiLen) == 0) {
        free(pszBlock);
        return 0;
    }
    free(ptBlocks->pszLast);
    ptBlocks->pszLast = pszBlock;
    ptBlocks->uiLast = uiLen;
    if (Tool_WriteAll(STDOUT_FILENO, pszBlock, uiLen) != 0) {
        return errno == EPIPE ? 1 : -1;
    }
    return 0;
}

int Follow_Loop(TvxQuery *ptQuery, TvxFollow *ptFollow, int iSignals, GetBlockFn pfnBlock, void *pUser)
{
    FollowBlocks tBlocks = {nullptr, 0};
    int iStatus = TOOL_EXIT_OK;
    for (;;) {
        char *pszBlock = nullptr;
        size_t uiLen = 0;
        const int iRun = Follow_Block(pfnBlock, pUser, &pszBlock, &uiLen);
        if (iRun < 0) {
            iStatus = Follow_Failed(strerror(ENOMEM));
            break;
        }
        const int iPrinted = iRun != TOOL_EXIT_FAILED ? Follow_Print(pszBlock, uiLen, &tBlocks) : 0;
        if (iPrinted != 0) {
            iStatus = iPrinted > 0 ? TOOL_EXIT_OK : Follow_Failed("cannot write standard output");
            break;
        }
        const int iWait = Follow_Wait(ptFollow, ptQuery, iSignals);
        if (iWait != WAIT_CHANGED) {
            iStatus = iWait == WAIT_END ? TOOL_EXIT_OK : TOOL_EXIT_FAILED;
            break;
        }
    }
    free(tBlocks.pszLast);
    return iStatus;
}

} // namespace

int GetFollow_Run(TvxQuery *ptQuery, const char *pszFile, GetBlockFn pfnBlock, void *pUser)
{
    sigset_t tEnd, tHeld;
    sigemptyset(&tEnd);
    sigaddset(&tEnd, SIGTERM);
    sigaddset(&tEnd, SIGINT);
    tHeld = tEnd;
    sigaddset(&tHeld, SIGPIPE);
    sigprocmask(SIG_BLOCK, &tHeld, nullptr);
    const int iSignals = signalfd(-1, &tEnd, SFD_CLOEXEC | SFD_NONBLOCK);
    if (iSignals < 0) {
        return Follow_Failed(strerror(errno));
    }
    /* Before the first run: no change after it goes unseen. */
    TvxFollow *ptFollow = Tvx_FollowNew(ptQuery, pszFile);
    if (ptFollow == nullptr) {
        Follow_Failed(strerror(errno));
        close(iSignals);
        return TOOL_EXIT_FAILED;
    }
    int iStatus = TOOL_EXIT_FAILED;
    if (Tvx_FollowFd(ptFollow) < 0) {
        Follow_Failed(Tvx_ErrorMessage(Tvx_FollowError(ptFollow)));
    } else {
        iStatus = Follow_Loop(ptQuery, ptFollow, iSignals, pfnBlock, pUser);
    }
    Tvx_FollowFree(ptFollow);
    close(iSignals);
    return iStatus;
}
