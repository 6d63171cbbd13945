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
 */
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "set_edit.h"
#include "set_run.h"
#include "tool_common.h"

namespace {

constexpr char PROGRAM[] = "tavrelonix-set";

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

/* Out of memory, before FILE is opened. */
int Set_NoMemory(const char *pszFile)
{
    ToolError tError(pszFile);
    Tool_Fail(&tError, SET_CAUSE_MEMORY_ALONE);
    Tool_Report(tError);
    return TOOL_EXIT_FAILED;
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
    SetRunOptions tOptions = {};
    tOptions.dWaitSeconds = -1;
    tOptions.iOutFd = STDOUT_FILENO;
    tOptions.iMode = SET_EDIT_SET;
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
        case OPT_ADD:
        case OPT_DELETE: {
            const int iMode = iOption == OPT_ADD ? SET_EDIT_ADD : SET_EDIT_DELETE;
            if (tOptions.iMode != SET_EDIT_SET && tOptions.iMode != iMode) {
                return Tool_UsageError(SET_USAGE_MODES);
            }
            tOptions.iMode = iMode;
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
    const int iArgs = argc - optind;
    const bool bDelete = tOptions.iMode == SET_EDIT_DELETE;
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
    tOptions.pszFile = argv[optind];
    tOptions.uiCount = static_cast<size_t>(iArgs - 1) / (bDelete ? 1 : 2);
    ToolArray<SetEditPair> atPairs;
    if (!atPairs.Resize(tOptions.uiCount)) {
        return Set_NoMemory(tOptions.pszFile);
    }
    for (size_t i = 0; i < tOptions.uiCount; i++) {
        SetEditPair &tPair = atPairs[i];
        tPair.pszPath = argv[optind + 1 + (bDelete ? i : 2 * i)];
        tPair.pszValue = bDelete ? nullptr : argv[optind + 2 + 2 * i];
        const char *pszWhy = nullptr;
        size_t uiAt = 0;
        const int iWrongPath = SetEdit_CheckPath(tOptions.iMode, tPair.pszPath, &pszWhy, &uiAt);
        if (iWrongPath < 0) {
            return Set_NoMemory(tOptions.pszFile);
        }
        if (iWrongPath != 0) {
            /* What was expected and where: said by a malformed path's message only. */
            return Tool_UsageError(iWrongPath, tPair.pszPath, pszWhy, uiAt);
        }
        const int iWrong = bDelete ? 0 : SetEdit_CheckValue(tPair.pszValue);
        if (iWrong != 0) {
            return Tool_UsageError(iWrong, tPair.pszPath);
        }
    }
    tOptions.ptPairs = atPairs.Data();

    /* For measuring only: the cost of the fsyncs, told apart. */
    const char *pszNoSync = getenv("TAVRELONIX_SET_NO_FSYNC");
    tOptions.bNoSync = pszNoSync != nullptr && strcmp(pszNoSync, "1") == 0;

    /* Once FILE is renamed, a signal must not end the run before it says so. */
    tOptions.bKeepSignalsHeld = true;

    ToolError tError(tOptions.pszFile);
    const int iStatus = SetRun(tOptions, &tError);
    if (iStatus != TOOL_EXIT_OK) {
        Tool_Report(tError);
    }
    return iStatus;
}
