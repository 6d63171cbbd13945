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

/* Prints the block unless it is the last one printed: 0, 1 for a closed
 * output, -1 for a write that failed otherwise. */
int Follow_Print(const ToolBuffer &tBlock, ToolBuffer *ptLast, bool *pbPrinted)
{
    if (*pbPrinted && tBlock.Len() == ptLast->Len() && memcmp(tBlock.Data(), ptLast->Data(), tBlock.Len()) == 0) {
        return 0;
    }
    if (Tool_WriteAll(STDOUT_FILENO, tBlock.Data(), tBlock.Len()) != 0) {
        return errno == EPIPE ? 1 : -1;
    }
    ptLast->Truncate(0);
    ptLast->Append(tBlock);
    *pbPrinted = !ptLast->Failed();
    return 0;
}

int Follow_Loop(TvxQuery *ptQuery, TvxFollow *ptFollow, int iSignals, GetBlockFn pfnBlock, void *pUser)
{
    ToolBuffer tLast;
    bool bPrinted = false;
    for (;;) {
        ToolBuffer tBlock;
        if (pfnBlock(pUser, &tBlock) != TOOL_EXIT_FAILED) {
            if (tBlock.Failed()) {
                return Follow_Failed(strerror(ENOMEM));
            }
            const int iPrinted = Follow_Print(tBlock, &tLast, &bPrinted);
            if (iPrinted != 0) {
                return iPrinted > 0 ? TOOL_EXIT_OK : Follow_Failed("cannot write standard output");
            }
        }
        const int iWait = Follow_Wait(ptFollow, ptQuery, iSignals);
        if (iWait != WAIT_CHANGED) {
            return iWait == WAIT_END ? TOOL_EXIT_OK : TOOL_EXIT_FAILED;
        }
    }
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
    ToolFd tSignals(signalfd(-1, &tEnd, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!tSignals.IsOpen()) {
        return Follow_Failed(strerror(errno));
    }
    /* Before the first run: no change after it goes unseen. */
    TvxFollow *ptFollow = Tvx_FollowNew(ptQuery, pszFile);
    if (ptFollow == nullptr) {
        return Follow_Failed(strerror(errno));
    }
    int iStatus = TOOL_EXIT_FAILED;
    if (Tvx_FollowFd(ptFollow) < 0) {
        Follow_Failed(Tvx_ErrorMessage(Tvx_FollowError(ptFollow)));
    } else {
        iStatus = Follow_Loop(ptQuery, ptFollow, tSignals.Get(), pfnBlock, pUser);
    }
    Tvx_FollowFree(ptFollow);
    return iStatus;
}
