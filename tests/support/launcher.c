/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix_test_launcher: starts and waits for programs on behalf of a
 * test program (launcher.h). Single-threaded, so that its forks are safe
 * under user-mode emulation too. Requests come on TVX_LAUNCH_FD; when the
 * test program closes its end (it ended), the programs still running are
 * killed and the launcher exits.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher.h"

extern char **environ;

#define MAX_CHILDREN 1024
#define MAX_WORDS 4096
#define MAX_FDS 3

/* A program started and not yet reaped; iReplyFd >= 0 while a WAIT is
 * pending on it. */
typedef struct Child {
    pid_t iPid;
    int iReplyFd;
} Child;

static Child atChildren[MAX_CHILDREN];
static int iChildren;
static int aiWake[2] = {-1, -1};
/* Room for the request and a terminating NUL. */
static union {
    TvxLaunchRequest tRequest;
    char ac[TVX_LAUNCH_MAX_REQUEST + 1];
} uMessage;

static void OnChild(int iSignal)
{
    const int iSaved = errno;
    (void)iSignal;
    if (write(aiWake[1], "c", 1) < 0) {
        /* The pipe is full: a wake-up is pending anyway. */
    }
    errno = iSaved;
}

static void Reply(int iFd, int iResult, int iStatus, int iErrno)
{
    const TvxLaunchReply tReply = {iResult, iStatus, iErrno};
    if (write(iFd, &tReply, sizeof tReply) < 0) {
        /* The asking thread is gone; nobody to tell. */
    }
    close(iFd);
}

static Child *FindChild(pid_t iPid)
{
    for (int i = 0; i < iChildren; i++) {
        if (atChildren[i].iPid == iPid) {
            return &atChildren[i];
        }
    }
    return NULL;
}

static void RemoveChild(Child *ptChild)
{
    *ptChild = atChildren[--iChildren];
}

/* Reaps ptChild when it has ended: returns 1 and its status. */
static int Reap(const Child *ptChild, int *piStatus)
{
    pid_t iGot;
    do {
        iGot = waitpid(ptChild->iPid, piStatus, WNOHANG);
    } while (iGot < 0 && errno == EINTR);
    return iGot == ptChild->iPid;
}

/* Answers the pending waits of programs that have ended. */
static void AnswerWaits(void)
{
    for (int i = 0; i < iChildren;) {
        int iStatus = 0;
        if (atChildren[i].iReplyFd >= 0 && Reap(&atChildren[i], &iStatus)) {
            Reply(atChildren[i].iReplyFd, 1, iStatus, 0);
            RemoveChild(&atChildren[i]);
        } else {
            i++;
        }
    }
}

static void HandleWait(pid_t iPid, int bNoHang, int iReplyFd)
{
    Child *ptChild = FindChild(iPid);
    int iStatus = 0;
    if (ptChild == NULL) {
        Reply(iReplyFd, -1, 0, ECHILD);
    } else if (Reap(ptChild, &iStatus)) {
        Reply(iReplyFd, 1, iStatus, 0);
        RemoveChild(ptChild);
    } else if (bNoHang) {
        Reply(iReplyFd, 0, 0, 0);
    } else if (ptChild->iReplyFd >= 0) {
        Reply(iReplyFd, -1, 0, EBUSY);
    } else {
        ptChild->iReplyFd = iReplyFd;
    }
}

/* In the forked child: sets it up as the request says and execs; on any
 * failure the cause goes to iErrFd and the child exits 127. */
static void RunChild(char **apszArgv, char **apszEnv, const char *pszCwd, int iOut, int iErr, int iErrFd)
{
    const TvxLaunchRequest *ptRequest = &uMessage.tRequest;
    sigset_t tNone;
    sigemptyset(&tNone);
    sigprocmask(SIG_SETMASK, &tNone, NULL);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    const int iNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int bOk = iNull >= 0 && dup2(iNull, 0) == 0 && dup2(iOut >= 0 ? iOut : iNull, 1) == 1 &&
              dup2(iErr >= 0 ? iErr : iNull, 2) == 2;
    for (int i = 0; bOk && i < ptRequest->iLimits; i++) {
        const TvxLaunchLimit *ptLimit = &ptRequest->atLimits[i];
        const struct rlimit tLimit = {(rlim_t)ptLimit->ullCur, (rlim_t)ptLimit->ullMax};
        bOk = setrlimit(ptLimit->iResource, &tLimit) == 0;
    }
    if (bOk && chdir(pszCwd) == 0) {
        environ = apszEnv;
        execvp(apszArgv[0], apszArgv);
    }
    const int iErrno = errno;
    if (write(iErrFd, &iErrno, sizeof iErrno) < 0) {
        /* The launcher sees an exit status of 127 all the same. */
    }
    _exit(127);
}

/* Splits the strings after the request into argv, envp and the working
 * directory; 0 when they are not as the counts say. */
static int ParseWords(size_t uiLen, char **apszArgv, char **apszEnv, const char **ppszCwd)
{
    const TvxLaunchRequest *ptRequest = &uMessage.tRequest;
    const size_t uiWords = (size_t)ptRequest->uiArgc + ptRequest->uiEnvc + 1;
    if (ptRequest->uiArgc < 1 || ptRequest->uiArgc >= MAX_WORDS || ptRequest->uiEnvc >= MAX_WORDS ||
        ptRequest->iLimits < 0 || ptRequest->iLimits > TVX_LAUNCH_MAX_LIMITS) {
        return 0;
    }
    char *psz = uMessage.ac + sizeof *ptRequest;
    char *const pszEnd = uMessage.ac + uiLen;
    *pszEnd = '\0';
    for (size_t i = 0; i < uiWords; i++) {
        if (psz >= pszEnd) {
            return 0;
        }
        if (i < ptRequest->uiArgc) {
            apszArgv[i] = psz;
        } else if (i < uiWords - 1) {
            apszEnv[i - ptRequest->uiArgc] = psz;
        } else {
            *ppszCwd = psz;
        }
        psz += strlen(psz) + 1;
    }
    apszArgv[ptRequest->uiArgc] = NULL;
    apszEnv[ptRequest->uiEnvc] = NULL;
    return 1;
}

/* Forks and execs; returns the pid, or -1 with errno set. */
static pid_t StartProgram(size_t uiLen, int iOut, int iErr)
{
    static char *apszArgv[MAX_WORDS + 1];
    static char *apszEnv[MAX_WORDS + 1];
    const char *pszCwd = NULL;
    int aiExec[2];
    if (iChildren == MAX_CHILDREN) {
        errno = EAGAIN;
        return -1;
    }
    if (!ParseWords(uiLen, apszArgv, apszEnv, &pszCwd)) {
        errno = EINVAL;
        return -1;
    }
    if (pipe2(aiExec, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t iPid = fork();
    if (iPid == 0) {
        close(aiExec[0]);
        RunChild(apszArgv, apszEnv, pszCwd, iOut, iErr, aiExec[1]);
    }
    const int iForkErrno = errno;
    close(aiExec[1]);
    int iExecErrno = 0;
    ssize_t iRead = -1;
    if (iPid > 0) {
        do {
            iRead = read(aiExec[0], &iExecErrno, sizeof iExecErrno);
        } while (iRead < 0 && errno == EINTR);
    }
    close(aiExec[0]);
    if (iPid < 0) {
        errno = iForkErrno;
        return -1;
    }
    if (iRead == (ssize_t)sizeof iExecErrno) {
        /* The exec failed: the child is ours to reap, not the test's. */
        while (waitpid(iPid, NULL, 0) < 0 && errno == EINTR) {
        }
        errno = iExecErrno;
        return -1;
    }
    atChildren[iChildren].iPid = iPid;
    atChildren[iChildren].iReplyFd = -1;
    iChildren++;
    return iPid;
}

/* Takes the descriptors out of a received message, each made close-on-exec
 * (no fork comes between: the launcher has one thread); returns how many. */
static int TakeFds(struct msghdr *ptMsg, int *aiFds)
{
    int iFds = 0;
    for (struct cmsghdr *ptC = CMSG_FIRSTHDR(ptMsg); ptC != NULL; ptC = CMSG_NXTHDR(ptMsg, ptC)) {
        if (ptC->cmsg_level != SOL_SOCKET || ptC->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const int iCount = (int)((ptC->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < iCount; i++) {
            int iFd;
            memcpy(&iFd, CMSG_DATA(ptC) + i * sizeof(int), sizeof iFd);
            fcntl(iFd, F_SETFD, FD_CLOEXEC);
            if (iFds < MAX_FDS) {
                aiFds[iFds++] = iFd;
            } else {
                close(iFd);
            }
        }
    }
    return iFds;
}

static void HandleSpawn(size_t uiLen, int iFlags, const int *aiFds, int iFds)
{
    const TvxLaunchRequest *ptRequest = &uMessage.tRequest;
    int iOut = -1, iErr = -1, iNext = 1;
    if (ptRequest->iFds & 1) {
        iOut = iNext < iFds ? aiFds[iNext] : -1;
        iNext++;
    }
    if (ptRequest->iFds & 2) {
        iErr = iNext < iFds ? aiFds[iNext] : -1;
        iNext++;
    }
    if (iNext != iFds || (iFlags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        Reply(aiFds[0], -1, 0, (iFlags & MSG_TRUNC) != 0 ? EMSGSIZE : EINVAL);
    } else {
        const pid_t iPid = StartProgram(uiLen, iOut, iErr);
        Reply(aiFds[0], iPid > 0 ? iPid : -1, 0, iPid > 0 ? 0 : errno);
    }
    for (int i = 1; i < iFds; i++) {
        close(aiFds[i]);
    }
}

/* Reads and answers one request; 0 once the test program has gone. */
static int HandleRequest(void)
{
    union {
        struct cmsghdr tAlign;
        char ac[CMSG_SPACE(MAX_FDS * sizeof(int)) + CMSG_SPACE(sizeof(int))];
    } uControl;
    struct iovec tIov = {uMessage.ac, TVX_LAUNCH_MAX_REQUEST};
    struct msghdr tMsg;
    memset(&tMsg, 0, sizeof tMsg);
    tMsg.msg_iov = &tIov;
    tMsg.msg_iovlen = 1;
    tMsg.msg_control = uControl.ac;
    tMsg.msg_controllen = sizeof uControl.ac;
    const ssize_t iLen = recvmsg(TVX_LAUNCH_FD, &tMsg, 0);
    if (iLen < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    if (iLen == 0) {
        return 0;
    }
    int aiFds[MAX_FDS];
    const int iFds = TakeFds(&tMsg, aiFds);
    if (iFds == 0) {
        return 1;
    }
    const int iKind = (size_t)iLen >= sizeof(TvxLaunchRequest) ? uMessage.tRequest.iKind : 0;
    if (iKind == TVX_LAUNCH_SPAWN) {
        HandleSpawn((size_t)iLen, tMsg.msg_flags, aiFds, iFds);
        return 1;
    }
    for (int i = 1; i < iFds; i++) {
        close(aiFds[i]);
    }
    if (iKind == TVX_LAUNCH_WAIT || iKind == TVX_LAUNCH_POLL) {
        HandleWait(uMessage.tRequest.iPid, iKind == TVX_LAUNCH_POLL, aiFds[0]);
    } else {
        Reply(aiFds[0], -1, 0, EINVAL);
    }
    return 1;
}

int main(void)
{
    if (fcntl(TVX_LAUNCH_FD, F_SETFD, FD_CLOEXEC) != 0 || pipe2(aiWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return 2;
    }
    struct sigaction tAction;
    memset(&tAction, 0, sizeof tAction);
    tAction.sa_handler = OnChild;
    tAction.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &tAction, NULL);
    signal(SIGPIPE, SIG_IGN);
    for (int bOpen = 1; bOpen;) {
        struct pollfd atPoll[2] = {{TVX_LAUNCH_FD, POLLIN, 0}, {aiWake[0], POLLIN, 0}};
        if (poll(atPoll, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (atPoll[1].revents != 0) {
            char acDrain[64];
            while (read(aiWake[0], acDrain, sizeof acDrain) > 0) {
            }
        }
        if (atPoll[0].revents != 0) {
            bOpen = HandleRequest();
        }
        AnswerWaits();
    }
    /* The test program has ended: nothing it started outlives it. */
    for (int i = 0; i < iChildren; i++) {
        kill(atChildren[i].iPid, SIGKILL);
        while (waitpid(atChildren[i].iPid, NULL, 0) < 0 && errno == EINTR) {
        }
    }
    return 0;
}
