/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-set - change settings of an XML configuration file from a
 * shell: tavrelonix-set /etc/device.xml /config/net/port 8080; with --add,
 * append elements to a list; with --delete, remove elements or attributes.
 *
 * All paths of one run make one new version of the file, written to a
 * temporary file beside it and renamed into place under the file's lock;
 * every other byte of the file stays as it was. Exit status: 0 done, 1
 * refused or failed (the file unchanged), 2 wrong usage, 3 nothing to
 * delete (the file unchanged), 4 replaced but not yet safe from a power cut.
 *
 * A thin client of libtavrelonix-edit: it reads its options, gives the
 * library its operations (a bad path or value is wrong usage, before
 * anything is read), commits or previews them, and keeps its promise
 * about signals through the change's stage hook (set_signals.cpp).
 */
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "set_signals.h"
#include "tavrelonix-edit.h"
#include "tool_common.h"

namespace {

constexpr char PROGRAM[] = "tavrelonix-set";

/* An element or attribute to delete is not there; FILE unchanged. */
constexpr int SET_EXIT_ABSENT = 3;
/* The new version is in place, but its directory could not be flushed. */
constexpr int SET_EXIT_UNSYNCED = 4;

/* What a run does with its paths. */
enum SetMode { SET_MODE_SET, SET_MODE_ADD, SET_MODE_DELETE };

const char s_szUsage[] =
    "usage: tavrelonix-set [-n] [-w SECONDS] [--add] FILE PATH VALUE [PATH VALUE]...\n"
    "       tavrelonix-set [-n] [-w SECONDS] --delete FILE PATH...\n"
    "       tavrelonix-set --help | --version\n";

const char s_szHelp[] =
    "usage: tavrelonix-set [OPTION]... FILE PATH VALUE [PATH VALUE]...\n"
    "       tavrelonix-set [OPTION]... --add FILE PATH VALUE [PATH VALUE]...\n"
    "       tavrelonix-set [OPTION]... --delete FILE PATH...\n"
    "\n"
    "Sets the text of each element PATH (such as /config/net/port) of the XML\n"
    "file FILE to VALUE, or the value of its attribute (/config/net/@mode),\n"
    "creating missing elements, and leaves every other byte of FILE as it was.\n"
    "A step of PATH may pick one of several elements: NAME[N], the Nth of its\n"
    "name, or NAME[@ATTR='VALUE']. All paths make one new version of FILE,\n"
    "which replaces it atomically under its lock, or nothing changes.\n"
    "\n"
    "      --add           append a new element PATH after its last sibling of\n"
    "                      its name (or as its parent's last child)\n"
    "      --delete        remove each element PATH (or its attribute)\n"
    "  -n, --dry-run       write the new document to standard output instead\n"
    "  -w, --wait SECONDS  give up when the lock is still held after SECONDS\n"
    "      --help          print this help\n"
    "      --version       print the version\n"
    "\n"
    "VALUE is UTF-8 without control characters, at most 1024 bytes.\n"
    "Exit status: 0 done, 1 refused or failed (FILE unchanged), 2 wrong usage,\n"
    "3 an element or attribute to delete is not there (FILE unchanged),\n"
    "4 FILE replaced, but its directory could not be flushed (a power cut may\n"
    "still bring the old version back).\n";

/* The run's options and operands. */
struct SetRun {
    int iMode = SET_MODE_SET;
    bool bDryRun = false;
    bool bWait = false;
    double dWaitSeconds = -1;
    const char *pszFile = nullptr;
    char **ppszArgs = nullptr; /* PATH VALUE... or PATH... */
    size_t uiCount = 0;        /* the paths */
};

/* Gives the library the operations, as given: 0, or the exit status of
 * the first one it refuses (wrong usage, or out of memory). */
int Set_AddOperations(TvxChange *ptChange, const SetRun &tRun)
{
    const bool bDelete = tRun.iMode == SET_MODE_DELETE;
    for (size_t i = 0; i < tRun.uiCount; i++) {
        const char *pszPath = tRun.ppszArgs[bDelete ? i : 2 * i];
        const char *pszValue = bDelete ? nullptr : tRun.ppszArgs[2 * i + 1];
        const int iAdded = tRun.iMode == SET_MODE_SET   ? Tvx_ChangeSet(ptChange, pszPath, pszValue)
                           : tRun.iMode == SET_MODE_ADD ? Tvx_ChangeAdd(ptChange, pszPath, pszValue)
                                                        : Tvx_ChangeDelete(ptChange, pszPath);
        if (iAdded != 0) {
            const bool bUsage = Tvx_ErrorCode(Tvx_ChangeError(ptChange)) != TVX_E_NOMEM;
            Tool_Report(Tvx_ErrorMessage(Tvx_ChangeError(ptChange)), bUsage);
            return bUsage ? TOOL_EXIT_USAGE : TOOL_EXIT_FAILED;
        }
    }
    return 0;
}

/* Locks, plans, checks and replaces FILE (or prints the new version): the
 * exit status, the cause said for all but 0. */
int Set_Change(const SetRun &tRun)
{
    TvxChange *ptChange = Tvx_ChangeNew(tRun.pszFile);
    if (ptChange == nullptr) {
        return Tool_NoMemory();
    }
    int iStatus = Set_AddOperations(ptChange, tRun);
    if (iStatus == 0) {
        if (tRun.bWait) {
            Tvx_ChangeWait(ptChange, tRun.dWaitSeconds);
        }
        /* For measuring only: the cost of the fsyncs, told apart. */
        const char *pszNoSync = getenv("TAVRELONIX_SET_NO_FSYNC");
        Tvx_ChangeOptions(ptChange, pszNoSync != nullptr && strcmp(pszNoSync, "1") == 0 ? TVX_CHANGE_NO_SYNC : 0);
        /* Once FILE is renamed, a signal must not end the run before it says so. */
        Tvx_ChangeHook(ptChange, SetSignals_Stage, nullptr);
        const int iResult = tRun.bDryRun ? Tvx_ChangePreview(ptChange, STDOUT_FILENO) : Tvx_ChangeCommit(ptChange);
        iStatus = iResult == TVX_DONE       ? TOOL_EXIT_OK
                  : iResult == TVX_UNSYNCED ? SET_EXIT_UNSYNCED
                  : iResult == TVX_NONE     ? SET_EXIT_ABSENT
                                            : TOOL_EXIT_FAILED;
        if (iStatus != TOOL_EXIT_OK) {
            Tool_Report(Tvx_ErrorMessage(Tvx_ChangeError(ptChange)));
        }
    }
    Tvx_ChangeFree(ptChange);
    return iStatus;
}

/* The number of operands, checked as the usage lines say: 0, or the exit
 * status of the usage error. */
int Set_CheckOperands(int argc, char **argv, SetRun *ptRun)
{
    const int iArgs = argc - optind;
    const bool bDelete = ptRun->iMode == SET_MODE_DELETE;
    if (iArgs < 1) {
        return Tool_UsageError(TOOL_USAGE_NO_FILE);
    }
    if (bDelete && iArgs < 2) {
        return Tool_UsageError(TOOL_USAGE_NO_PATH, argv[optind]);
    }
    if (!bDelete && iArgs < 3) {
        return Tool_UsageError(iArgs == 1 ? SET_USAGE_NO_PAIR : SET_USAGE_NO_VALUE, argv[argc - 1]);
    }
    if (!bDelete && (iArgs - 1) % 2 != 0) {
        return Tool_UsageError(SET_USAGE_NO_VALUE, argv[argc - 1]);
    }
    ptRun->pszFile = argv[optind];
    ptRun->ppszArgs = argv + optind + 1;
    ptRun->uiCount = static_cast<size_t>(iArgs - 1) / (bDelete ? 1 : 2);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    enum { OPT_ADD = 256, OPT_DELETE };
    static const struct option atOptions[] = {
        {"add", no_argument, nullptr, OPT_ADD},
        {"delete", no_argument, nullptr, OPT_DELETE},
        {"dry-run", no_argument, nullptr, 'n'},
        {"wait", required_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Tool_Start(PROGRAM, s_szUsage);
    SetRun tRun;
    bool bHelp = false;
    bool bVersion = false;
    int iOption;

    opterr = 0;
    /* "+": options end at FILE, so that a VALUE such as -5 stays a value. */
    while ((iOption = getopt_long(argc, argv, "+:nw:", atOptions, nullptr)) != -1) {
        switch (iOption) {
        case 'n':
            tRun.bDryRun = true;
            break;
        case 'w':
            if (Tool_ParseSeconds(optarg, &tRun.dWaitSeconds) != 0) {
                return Tool_UsageError(TOOL_USAGE_SECONDS, optarg);
            }
            tRun.bWait = true;
            break;
        case OPT_ADD:
        case OPT_DELETE: {
            const int iMode = iOption == OPT_ADD ? SET_MODE_ADD : SET_MODE_DELETE;
            if (tRun.iMode != SET_MODE_SET && tRun.iMode != iMode) {
                return Tool_UsageError(SET_USAGE_MODES);
            }
            tRun.iMode = iMode;
            break;
        }
        case 'h':
            bHelp = true;
            break;
        case 'V':
            bVersion = true;
            break;
        default:
            return Tool_OptionError(iOption, argv);
        }
    }
    if (bHelp || bVersion) {
        if (argc != 2) {
            return Tool_UsageError(TOOL_USAGE_NO_OTHER, bHelp ? "--help" : "--version");
        }
        if (bHelp) {
            fputs(s_szHelp, stdout);
        } else {
            Tool_PrintVersion(PROGRAM);
        }
        return Tool_Finish(TOOL_EXIT_OK);
    }
    const int iWrong = Set_CheckOperands(argc, argv, &tRun);
    return iWrong != 0 ? iWrong : Set_Change(tRun);
}
