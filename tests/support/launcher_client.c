/* SPDX-License-Identifier: MIT */
/*
 * The test program's side of the launcher (launcher.h). A program that
 * starts other programs links this file; its constructor starts the
 * launcher before main, while the program has one thread. Each request is
 * one datagram on a shared socket and gets its answer on a pipe of its own,
 * so that any thread may ask at any time.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "launcher.h"

extern char **environ;

#ifndef TAVRELONIX_TEST_EMULATOR
#define TAVRELONIX_TEST_EMULATOR ""
#endif

#ifndef TAVRELONIX_TEST_LAUNCHER
#error "TAVRELONIX_TEST_LAUNCHER names the launcher program"
#endif

#define MAX_EMULATOR_WORDS 32

static int iLauncherFd = -1;
static pid_t iLauncherPid = -1;
static int iStartErrno = ENOENT;

/* The emulator's words ('|'-separated: TAVRELONIX_TEST_EMULATOR from the
 * environment, else the build's), then the launcher, into apszArgv. */
static void LauncherCommand(char *acWords, size_t uiSize, char **apszArgv)
{
    const char *pszEnv = getenv("TAVRELONIX_TEST_EMULATOR");
    const char *pszEmulator = pszEnv != NULL ? pszEnv : TAVRELONIX_TEST_EMULATOR;
    int iWords = 0;
    size_t uiLen = strlen(pszEmulator);
    if (uiLen >= uiSize) {
        uiLen = 0;
    }
    memcpy(acWords, pszEmulator, uiLen);
    acWords[uiLen] = '\0';
    for (char *psz = acWords; *psz != '\0' && iWords < MAX_EMULATOR_WORDS;) {
        char *pszEnd = strchr(psz, '|');
        if (pszEnd != NULL) {
            *pszEnd = '\0';
        }
        if (*psz != '\0') {
            apszArgv[iWords++] = psz;
        }
        if (pszEnd == NULL) {
            break;
        }
        psz = pszEnd + 1;
    }
    apszArgv[iWords++] = (char *)TAVRELONIX_TEST_LAUNCHER;
    apszArgv[iWords] = NULL;
}

/* Runs before main, with one thread. Listing the tests starts nothing. */
__attribute__((constructor)) static void StartLauncher(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--gtest_list_tests") == 0) {
            return;
        }
    }
    char acWords[4096];
    char *apszArgv[MAX_EMULATOR_WORDS + 2];
    LauncherCommand(acWords, sizeof acWords, apszArgv);
    int aiSocket[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, aiSocket) != 0) {
        iStartErrno = errno;
        return;
    }
    posix_spawn_file_actions_t tActions;
    posix_spawn_file_actions_init(&tActions);
    posix_spawn_file_actions_addopen(&tActions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&tActions, aiSocket[1], TVX_LAUNCH_FD);
    pid_t iPid = -1;
    const int iError = posix_spawnp(&iPid, apszArgv[0], &tActions, NULL, apszArgv, environ);
    posix_spawn_file_actions_destroy(&tActions);
    close(aiSocket[1]);
    if (iError != 0) {
        close(aiSocket[0]);
        iStartErrno = iError;
        return;
    }
    iLauncherFd = aiSocket[0];
    iLauncherPid = iPid;
}

pid_t TvxLaunch_LauncherPid(void)
{
    return iLauncherPid;
}

/* Sends a request with the answer pipe and up to two more descriptors, and
 * reads the answer; -1 with *piErrno set when the launcher cannot be asked. */
static int Ask(const void *pRequest, size_t uiLen, const int *aiFds, int iFds, TvxLaunchReply *ptReply,
               int *piErrno)
{
    int aiPipe[2];
    if (iLauncherFd < 0) {
        *piErrno = iStartErrno;
        return -1;
    }
    if (pipe2(aiPipe, O_CLOEXEC) != 0) {
        *piErrno = errno;
        return -1;
    }
    union {
        struct cmsghdr tAlign;
        char ac[CMSG_SPACE(3 * sizeof(int))];
    } uControl;
    int aiSend[3] = {aiPipe[1], -1, -1};
    for (int i = 0; i < iFds; i++) {
        aiSend[i + 1] = aiFds[i];
    }
    struct iovec tIov = {(void *)pRequest, uiLen};
    struct msghdr tMsg;
    memset(&tMsg, 0, sizeof tMsg);
    memset(&uControl, 0, sizeof uControl);
    tMsg.msg_iov = &tIov;
    tMsg.msg_iovlen = 1;
    tMsg.msg_control = uControl.ac;
    tMsg.msg_controllen = CMSG_SPACE((size_t)(iFds + 1) * sizeof(int));
    struct cmsghdr *ptC = CMSG_FIRSTHDR(&tMsg);
    ptC->cmsg_level = SOL_SOCKET;
    ptC->cmsg_type = SCM_RIGHTS;
    ptC->cmsg_len = CMSG_LEN((size_t)(iFds + 1) * sizeof(int));
    memcpy(CMSG_DATA(ptC), aiSend, (size_t)(iFds + 1) * sizeof(int));
    ssize_t iSent;
    do {
        iSent = sendmsg(iLauncherFd, &tMsg, MSG_NOSIGNAL);
    } while (iSent < 0 && errno == EINTR);
    const int iSendErrno = errno;
    close(aiPipe[1]);
    ssize_t iRead = -1;
    if (iSent == (ssize_t)uiLen) {
        do {
            iRead = read(aiPipe[0], ptReply, sizeof *ptReply);
        } while (iRead < 0 && errno == EINTR);
    }
    close(aiPipe[0]);
    if (iRead != (ssize_t)sizeof *ptReply) {
        /* The launcher is gone (it died, or was killed). */
        *piErrno = iSent < 0 ? iSendErrno : EPIPE;
        return -1;
    }
    return 0;
}

/* Appends a NUL-terminated string to the request; 0 when it does not fit. */
static int Put(char *acBuf, size_t *puiLen, const char *psz)
{
    const size_t uiLen = strlen(psz) + 1;
    if (uiLen > TVX_LAUNCH_MAX_REQUEST - *puiLen) {
        return 0;
    }
    memcpy(acBuf + *puiLen, psz, uiLen);
    *puiLen += uiLen;
    return 1;
}

pid_t TvxLaunch_Spawn(char *const *ppszArgv, char *const *ppszEnv, int iOutFd, int iErrFd,
                      const TvxLaunchLimit *ptLimits, int iLimits, int *piErrno)
{
    char *acBuf = malloc(TVX_LAUNCH_MAX_REQUEST);
    char acCwd[4096];
    TvxLaunchRequest tRequest;
    memset(&tRequest, 0, sizeof tRequest);
    tRequest.iKind = TVX_LAUNCH_SPAWN;
    int bOk = acBuf != NULL && iLimits >= 0 && iLimits <= TVX_LAUNCH_MAX_LIMITS && getcwd(acCwd, sizeof acCwd);
    size_t uiLen = sizeof tRequest;
    for (; bOk && ppszArgv[tRequest.uiArgc] != NULL; tRequest.uiArgc++) {
        bOk = Put(acBuf, &uiLen, ppszArgv[tRequest.uiArgc]);
    }
    for (; bOk && ppszEnv[tRequest.uiEnvc] != NULL; tRequest.uiEnvc++) {
        bOk = Put(acBuf, &uiLen, ppszEnv[tRequest.uiEnvc]);
    }
    bOk = bOk && Put(acBuf, &uiLen, acCwd);
    if (!bOk) {
        free(acBuf);
        *piErrno = acBuf == NULL ? ENOMEM : E2BIG;
        return -1;
    }
    int aiFds[2], iFds = 0;
    if (iOutFd >= 0) {
        tRequest.iFds |= 1;
        aiFds[iFds++] = iOutFd;
    }
    if (iErrFd >= 0) {
        tRequest.iFds |= 2;
        aiFds[iFds++] = iErrFd;
    }
    tRequest.iLimits = iLimits;
    if (iLimits > 0) {
        memcpy(tRequest.atLimits, ptLimits, (size_t)iLimits * sizeof *ptLimits);
    }
    memcpy(acBuf, &tRequest, sizeof tRequest);
    TvxLaunchReply tReply;
    const int iAsked = Ask(acBuf, uiLen, aiFds, iFds, &tReply, piErrno);
    free(acBuf);
    if (iAsked != 0) {
        return -1;
    }
    if (tReply.iResult < 0) {
        *piErrno = tReply.iErrno;
    }
    return tReply.iResult;
}

int TvxLaunch_Wait(pid_t iPid, int bNoHang, int *piStatus, int *piErrno)
{
    TvxLaunchRequest tRequest;
    memset(&tRequest, 0, sizeof tRequest);
    tRequest.iKind = bNoHang ? TVX_LAUNCH_POLL : TVX_LAUNCH_WAIT;
    tRequest.iPid = iPid;
    TvxLaunchReply tReply;
    if (Ask(&tRequest, sizeof tRequest, NULL, 0, &tReply, piErrno) != 0) {
        return -1;
    }
    if (tReply.iResult < 0) {
        *piErrno = tReply.iErrno;
    } else if (tReply.iResult == 1) {
        *piStatus = tReply.iStatus;
    }
    return tReply.iResult;
}
