/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-set - change settings of an XML configuration file from a
 * shell: tavrelonix-set /etc/device.xml /config/net/port 8080
 *
 * All pairs of one run make one new version of the file, written to a
 * temporary file beside it and renamed into place under the file's lock;
 * every other byte of the file stays as it was. Exit status: 0 done, 1
 * refused or failed (the file unchanged), 2 wrong usage.
 */
#define _POSIX_C_SOURCE 200809L
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "set_edit.h"
#include "set_replace.h"
#include "tool_common.h"

/* Turns the command line into a single edit of one file. Options are read first, then each path
   and value is checked, and only when all are acceptable does main call SetReplace_Run. The pairs
   travel through that call as an opaque pointer and reach SetEdit_Apply, together with the old
   document, in the Edit callback. Usage mistakes therefore end the run before the file is touched,
   while later failures are reported with the cause text that the call fills in. */
#define PROGRAM "tavrelonix-set"

static const char s_szUsage[] =
    "usage: " PROGRAM " [-n] [-w SECONDS] FILE PATH VALUE [PATH VALUE]... | --help | --version\n";

static const char s_szHelp[] =
    "usage: " PROGRAM " [OPTION]... FILE PATH VALUE [PATH VALUE]...\n"
    "\n"
    "Sets the text of each element PATH (such as /config/net/port) of the XML\n"
    "file FILE to VALUE, creating missing elements, and leaves every other byte\n"
    "of FILE as it was. All pairs make one new version of FILE, which replaces\n"
    "it atomically under its lock, or nothing changes.\n"
    "\n"
    "  -n, --dry-run       write the new document to standard output instead\n"
    "  -w, --wait SECONDS  give up when the lock is still held after SECONDS\n"
    "      --help          print this help\n"
    "      --version       print the version\n"
    "\n"
    "VALUE is UTF-8 without control characters, at most 1024 bytes.\n"
    "Exit status: 0 done, 1 refused or failed (FILE unchanged), 2 wrong usage.\n";

static int UsageError(void)
{
    fputs(s_szUsage, stderr);
    return TOOL_EXIT_USAGE;
}

/* Dies of the signal after removing the temporary file, if there is one. */
static void OnSignal(int iSignal)
{
    /* The removal comes first because the raised signal ends the process. The signal is blocked
       while its own handler runs, so raise leaves it pending until the handler returns; the
       default action then applies, and the parent sees a death by that signal. */
    SetReplace_RemoveTemp();
    signal(iSignal, SIG_DFL);
    raise(iSignal);
}

/* Borrows the pair array; main frees it only after SetReplace_Run has returned. */
typedef struct {
    const SetEditPair *ptPairs;
    size_t uiCount;
} SetRun;

/* Adapts SetEdit_Apply to the callback form SetReplace_Run takes: pUser is main's SetRun, and the
   result, new document and cause pass through unchanged. */
static int Edit(void *pUser, const char *pOld, size_t uiOld, char **ppNew, size_t *puiNew, char *szCause)
{
    const SetRun *ptRun = pUser;
    return SetEdit_Apply(pOld, uiOld, ptRun->ptPairs, ptRun->uiCount, ppNew, puiNew, szCause);
}

int main(int argc, char **argv)
{
    static const struct option atOptions[] = {
        {"dry-run", no_argument, NULL, 'n'},
        {"wait", required_argument, NULL, 'w'},
        {"help", no_argument, NULL, 'h'},
        {"version", no_argument, NULL, 'V'},
        {NULL, 0, NULL, 0},
    };
    /* The -1 stands for no -w given; Tool_ParseSeconds refuses a sign, so no option value can
       collide with it. */
    SetReplaceOptions tOptions = {-1, 0, 0};
    int bHelp = 0;
    int bVersion = 0;
    int iOption;

    opterr = 0;
    /* "+": options end at FILE, so that a VALUE such as -5 stays a value. */
    while ((iOption = getopt_long(argc, argv, "+nw:", atOptions, NULL)) != -1) {
        switch (iOption) {
        case 'n':
            tOptions.bDryRun = 1;
            break;
        case 'w':
            if (Tool_ParseSeconds(optarg, &tOptions.dWaitSeconds) != 0) {
                fprintf(stderr, PROGRAM ": -w: not a number of seconds: %s\n", optarg);
                return TOOL_EXIT_USAGE;
            }
            break;
        case 'h':
            bHelp = 1;
            break;
        case 'V':
            bVersion = 1;
            break;
        default:
            return UsageError();
        }
    }
    if (bHelp || bVersion) {
        /* Either option must be the sole argument: "-n --help" makes argc 3 and is refused. */
        if (argc != 2) {
            return UsageError();
        }
        if (bHelp) {
            fputs(s_szHelp, stdout);
        } else {
            Tool_PrintVersion(PROGRAM);
        }
        /* Output is buffered, so a full disk may show up only at the flush. */
        return fflush(stdout) == 0 && !ferror(stdout) ? TOOL_EXIT_OK : TOOL_EXIT_FAILED;
    }
    const int iArgs = argc - optind;
    /* FILE plus whole pairs is an odd count of at least 3. FILE with path, value, path gives 4,
       and (4 - 1) % 2 is 1, so it is refused. */
    if (iArgs < 3 || (iArgs - 1) % 2 != 0) {
        return UsageError();
    }
    const char *pszFile = argv[optind];
    const size_t uiCount = (size_t)(iArgs - 1) / 2;
    SetEditPair *ptPairs = calloc(uiCount, sizeof *ptPairs);
    if (ptPairs == NULL) {
        fputs(PROGRAM ": out of memory\n", stderr);
        return TOOL_EXIT_FAILED;
    }
    for (size_t i = 0; i < uiCount; i++) {
        /* Pair 1 takes its path from optind + 3 and its value from optind + 4. The strings stay in
           argv, so only the array is freed. */
        ptPairs[i].pszPath = argv[optind + 1 + 2 * i];
        ptPairs[i].pszValue = argv[optind + 2 + 2 * i];
        const char *pszWrongPath = !Tool_IsElementPath(ptPairs[i].pszPath)             ? "not an element path"
                                   : strlen(ptPairs[i].pszPath) > SET_EDIT_MAX_PATH ? "path longer than 1024 bytes"
                                                                                    : NULL;
        if (pszWrongPath != NULL) {
            fprintf(stderr, PROGRAM ": %s: %s\n", pszWrongPath, ptPairs[i].pszPath);
            free(ptPairs);
            return TOOL_EXIT_USAGE;
        }
        /* NULL means acceptable; otherwise the text completes the sentence printed below. */
        const char *pszWrong = SetEdit_CheckValue(ptPairs[i].pszValue);
        if (pszWrong != NULL) {
            fprintf(stderr, PROGRAM ": the value for %s %s\n", ptPairs[i].pszPath, pszWrong);
            free(ptPairs);
            return TOOL_EXIT_USAGE;
        }
    }

    /* For measuring only: the cost of the fsyncs, told apart. */
    const char *pszNoSync = getenv("TAVRELONIX_SET_NO_FSYNC");
    /* Just the exact text "1" counts; unset, empty or "yes" leaves the flag off. */
    tOptions.bNoSync = pszNoSync != NULL && strcmp(pszNoSync, "1") == 0;

    struct sigaction tAction;
    memset(&tAction, 0, sizeof tAction);
    tAction.sa_handler = OnSignal;
    sigemptyset(&tAction.sa_mask);
    sigaction(SIGINT, &tAction, NULL);
    sigaction(SIGTERM, &tAction, NULL);
    sigaction(SIGHUP, &tAction, NULL);

    SetRun tRun = {ptPairs, uiCount};
    char szCause[SET_REPLACE_CAUSE_SIZE];
    char *pDry = NULL;
    size_t uiDry = 0;
    /* The handlers are in place before this call, since OnSignal has to clean up after a run cut
       short. */
    const int iResult = SetReplace_Run(pszFile, &tOptions, Edit, &tRun, &pDry, &uiDry, szCause);
    free(ptPairs);
    if (iResult != SET_REPLACE_OK) {
        fprintf(stderr, PROGRAM ": %s: %s\n", pszFile, szCause);
        return TOOL_EXIT_FAILED;
    }
    if (tOptions.bDryRun) {
        /* The length is passed explicitly, and pDry is main's to free, whether or not the write
           succeeded. */
        const size_t uiWritten = fwrite(pDry, 1, uiDry, stdout);
        free(pDry);
        if (uiWritten != uiDry || fflush(stdout) != 0 || ferror(stdout)) {
            fputs(PROGRAM ": cannot write standard output\n", stderr);
            return TOOL_EXIT_FAILED;
        }
    }
    return TOOL_EXIT_OK;
}
