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
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "set_edit.h"
#include "set_replace.h"
#include "set_run.h"
#include "tool_common.h"

namespace {

constexpr char PROGRAM[] = "tavrelonix-set";

const char s_szUsage[] = "usage: tavrelonix-set [-n] [-w SECONDS] FILE PATH VALUE [PATH VALUE]... | --help | --version\n";

const char s_szHelp[] =
    "usage: tavrelonix-set [OPTION]... FILE PATH VALUE [PATH VALUE]...\n"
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

/* Dies of the signal after removing the temporary file, if there is one. */
void OnSignal(int iSignal)
{
    SetReplace_RemoveTemp();
    signal(iSignal, SIG_DFL);
    raise(iSignal);
}

} // namespace

int main(int argc, char **argv)
{
    static const struct option atOptions[] = {
        {"dry-run", no_argument, nullptr, 'n'},
        {"wait", required_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Tool_Start(PROGRAM, s_szUsage);
    SetRunOptions tOptions = {};
    tOptions.dWaitSeconds = -1;
    tOptions.iOutFd = STDOUT_FILENO;
    bool bHelp = false;
    bool bVersion = false;
    int iOption;

    opterr = 0;
    /* "+": options end at FILE, so that a VALUE such as -5 stays a value. */
    while ((iOption = getopt_long(argc, argv, "+:nw:", atOptions, nullptr)) != -1) {
        switch (iOption) {
        case 'n':
            tOptions.bDryRun = true;
            break;
        case 'w':
            if (Tool_ParseSeconds(optarg, &tOptions.dWaitSeconds) != 0) {
                return Tool_UsageError(TOOL_USAGE_SECONDS, optarg);
            }
            tOptions.pszWait = optarg;
            break;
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
    const int iArgs = argc - optind;
    if (iArgs < 1) {
        return Tool_UsageError(TOOL_USAGE_NO_FILE);
    }
    if (iArgs < 3) {
        return Tool_UsageError(iArgs == 1 ? SET_USAGE_NO_PAIR : SET_USAGE_NO_VALUE, argv[argc - 1]);
    }
    if ((iArgs - 1) % 2 != 0) {
        return Tool_UsageError(SET_USAGE_NO_VALUE, argv[argc - 1]);
    }
    tOptions.pszFile = argv[optind];
    tOptions.uiCount = static_cast<size_t>(iArgs - 1) / 2;
    ToolArray<SetEditPair> atPairs;
    if (!atPairs.Resize(tOptions.uiCount)) {
        ToolError tError(tOptions.pszFile);
        Tool_Fail(&tError, SET_CAUSE_MEMORY_ALONE);
        Tool_Report(tError);
        return TOOL_EXIT_FAILED;
    }
    for (size_t i = 0; i < tOptions.uiCount; i++) {
        SetEditPair &tPair = atPairs[i];
        tPair.pszPath = argv[optind + 1 + 2 * i];
        tPair.pszValue = argv[optind + 2 + 2 * i];
        if (!Tool_IsElementPath(tPair.pszPath)) {
            return Tool_UsageError(TOOL_USAGE_NOT_ELEMENT_PATH, tPair.pszPath);
        }
        if (strlen(tPair.pszPath) > SET_EDIT_MAX_PATH) {
            return Tool_UsageError(SET_USAGE_PATH_LONG, tPair.pszPath);
        }
        const int iWrong = SetEdit_CheckValue(tPair.pszValue);
        if (iWrong != 0) {
            return Tool_UsageError(iWrong, tPair.pszPath);
        }
    }
    tOptions.ptPairs = atPairs.Data();

    /* For measuring only: the cost of the fsyncs, told apart. */
    const char *pszNoSync = getenv("TAVRELONIX_SET_NO_FSYNC");
    tOptions.bNoSync = pszNoSync != nullptr && strcmp(pszNoSync, "1") == 0;

    struct sigaction tAction;
    memset(&tAction, 0, sizeof tAction);
    tAction.sa_handler = OnSignal;
    sigemptyset(&tAction.sa_mask);
    sigaction(SIGINT, &tAction, nullptr);
    sigaction(SIGTERM, &tAction, nullptr);
    sigaction(SIGHUP, &tAction, nullptr);

    ToolError tError(tOptions.pszFile);
    const int iStatus = SetRun(tOptions, &tError);
    if (iStatus != TOOL_EXIT_OK) {
        Tool_Report(tError);
    }
    return iStatus;
}
