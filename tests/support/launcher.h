/* SPDX-License-Identifier: MIT */
/*
 * Starting programs from a test program through the launcher, a small
 * single-threaded process that the test program starts before main, when
 * it has no thread yet (launcher_client.c). The launcher forks and execs
 * the programs and waits for them on the test's behalf, so that no test
 * program forks once it runs threads: under ARM user emulation the child
 * of a fork of a multithreaded guest can hang before it reaches exec.
 * support.h's Spawn, Wait, Ended and Run use these calls.
 *
 * A program stays the launcher's child until it is waited for, so its pid
 * is never reused while the test may still send it a signal.
 */
#ifndef TAVRELONIX_TEST_LAUNCHER_H
#define TAVRELONIX_TEST_LAUNCHER_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A resource limit that applies to the started program alone. */
typedef struct TvxLaunchLimit {
    int32_t iResource; /* RLIMIT_... */
    uint32_t uiPad;
    uint64_t ullCur;
    uint64_t ullMax;
} TvxLaunchLimit;

#define TVX_LAUNCH_MAX_LIMITS 8

/*
 * Starts ppszArgv (the whole command, an emulator's words first; searched
 * in PATH) with the environment ppszEnv, the caller's working directory,
 * standard input /dev/null, standard output and error on iOutFd and iErrFd
 * (-1: /dev/null), default signal dispositions and mask, and the limits.
 * Returns its pid, or -1 with *piErrno set (the cause of a failed exec too).
 */
pid_t TvxLaunch_Spawn(char *const *ppszArgv, char *const *ppszEnv, int iOutFd, int iErrFd,
                      const TvxLaunchLimit *ptLimits, int iLimits, int *piErrno);

/*
 * Waits for a program started by TvxLaunch_Spawn. Returns 1 when it has
 * ended (*piStatus as waitpid gives it; it is then reaped), 0 when bNoHang
 * and it is still running, -1 with *piErrno set on an error (ECHILD: not a
 * running program of this process).
 */
int TvxLaunch_Wait(pid_t iPid, int bNoHang, int *piStatus, int *piErrno);

/* The launcher's pid, or -1 when it could not be started (then
 * TvxLaunch_Spawn fails with the cause). */
pid_t TvxLaunch_LauncherPid(void);

/* ---- between launcher_client.c and launcher.c ---- */

/* The launcher reads requests on this descriptor. */
#define TVX_LAUNCH_FD 3

enum { TVX_LAUNCH_SPAWN = 1, TVX_LAUNCH_WAIT = 2, TVX_LAUNCH_POLL = 3 };

/* One datagram; SCM_RIGHTS carries the answer pipe's write end, then for
 * a spawn the output and error descriptors that iFds names. */
typedef struct TvxLaunchRequest {
    int32_t iKind;
    int32_t iPid;    /* WAIT, POLL */
    int32_t iFds;    /* SPAWN: 1 output descriptor sent, 2 error descriptor sent */
    int32_t iLimits; /* SPAWN */
    TvxLaunchLimit atLimits[TVX_LAUNCH_MAX_LIMITS];
    uint32_t uiArgc;
    uint32_t uiEnvc;
    /* SPAWN: then uiArgc and uiEnvc NUL-terminated strings, and the working
     * directory */
} TvxLaunchRequest;

/* Written to the answer pipe, which is then closed. */
typedef struct TvxLaunchReply {
    int32_t iResult; /* SPAWN: the pid; WAIT, POLL: 1 ended, 0 running; -1 error */
    int32_t iStatus; /* ended: as waitpid gives it */
    int32_t iErrno;
} TvxLaunchReply;

/* The largest request: arguments and environment together. */
#define TVX_LAUNCH_MAX_REQUEST (160 * 1024)

#ifdef __cplusplus
}
#endif

#endif
