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
 * about signals through the change's stage hook (set_signals.cpp). With
 * -t TYPE each VALUE is checked by the library's rules of typed values
 * and its canonical form is what is set; a VALUE not of TYPE is refused
 * (status 1) after the usage checks and before FILE is opened.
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
enum SetMode { SET_MODE_SET, SET_MODE_ADD, SET_MODE_DELETE, SET_MODE_RESET };

const char s_szUsage[] =
    "usage: tavrelonix-set [-n] [-t TYPE] [-w SECONDS] [--defaults LOWER]... [--add] FILE PATH VALUE [PATH VALUE]...\n"
    "       tavrelonix-set [-n] [-w SECONDS] [--defaults LOWER]... --delete | --reset FILE PATH...\n"
    "       tavrelonix-set --help | --version\n";

const char s_szHelp[] =
    "usage: tavrelonix-set [OPTION]... FILE PATH VALUE [PATH VALUE]...\n"
    "       tavrelonix-set [OPTION]... --add FILE PATH VALUE [PATH VALUE]...\n"
    "       tavrelonix-set [OPTION]... --delete FILE PATH...\n"
    "       tavrelonix-set [OPTION]... --reset FILE PATH...\n"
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
    "      --reset         remove each setting PATH from FILE, so that its default\n"
    "                      shows again, and the elements that leaves empty\n"
    "      --defaults LOWER  FILE lies over the defaults in LOWER (repeatable):\n"
    "                      paths name the merged settings, and only FILE is\n"
    "                      written (created when missing)\n"
    "  -n, --dry-run       write the new document to standard output instead\n"
    "  -t, --type TYPE     each VALUE must be of TYPE (as for tavrelonix-get -t),\n"
    "                      else FILE is left as it is (status 1); its canonical\n"
    "                      form is written: a number in decimal, a flag as 1 or 0\n"
    "  -w, --wait SECONDS  give up when the lock is still held after SECONDS\n"
    "      --help          print this help\n"
    "      --version       print the version\n"
    "\n"
    "VALUE is UTF-8 without control characters, at most 1024 bytes. TYPE is int8,\n"
    "int16, int32, int64, uint8, uint16, uint32, uint64, int or uint (32 bits), each\n"
    "alone or with :MIN..MAX; bool; choice:A,B,C; or string:MAXLEN.\n"
    "Exit status: 0 done, 1 refused (a VALUE not of TYPE too) or failed (FILE\n"
    "unchanged), 2 wrong usage, 3 an element or attribute to delete is not there\n"
    "(FILE unchanged), 4 FILE replaced, but its directory could not be flushed (a\n"
    "power cut may still bring the old version back).\n";

/* The run's options and operands. */
struct SetRun {
    int iMode = SET_MODE_SET;
    bool bDryRun = false;
    bool bWait = false;
    double dWaitSeconds = -1;
    const char *pszFile = nullptr;
    char **ppszArgs = nullptr; /* PATH VALUE... or PATH... */
    size_t uiCount = 0;        /* the paths */
    bool bTyped = false;       /* -t TYPE */
    TvxType tType{};
    char **ppszDefaults = nullptr; /* argv's strings, in room for argc of them */
    size_t uiDefaults = 0;
};

/* With -t: the value to set for each VALUE, back to back in one block
 * from malloc, a NUL after each: its canonical form, or the VALUE as given
 * when it is not of TYPE (so that the usage checks still see it). */
struct SetValues {
    char *pText = nullptr;
    size_t uiMistyped = static_cast<size_t>(-1); /* the first VALUE not of TYPE */
};

/* Writes the values into the uiSize bytes at pText, as far as they fit,
 * and returns the bytes they take: a first pass with no room measures. */
size_t Set_WriteValues(const SetRun &tRun, char *pText, size_t uiSize, size_t *puiMistyped)
{
    size_t uiAt = 0;
    for (size_t i = 0; i < tRun.uiCount; i++) {
        const char *pszValue = tRun.ppszArgs[2 * i + 1];
        size_t uiLen = strlen(pszValue);
        char *pszAt = uiAt < uiSize ? pText + uiAt : nullptr;
        const size_t uiRoom = uiAt < uiSize ? uiSize - uiAt : 0;
        TvxValue tValue;
        const bool bTyped = Tvx_TypeCheck(&tRun.tType, pszValue, uiLen, &tValue) == TVX_OK;
        if (!bTyped && *puiMistyped > tRun.uiCount) {
            *puiMistyped = i;
        }
        const int iForm = bTyped ? Tvx_TypeFormat(&tRun.tType, &tValue, pszValue, uiLen, pszAt, uiRoom, &uiLen)
                                 : TVX_E_USAGE;
        /* Without a form, the VALUE as given: the block stays one value per VALUE. */
        if (iForm != TVX_OK && iForm != TVX_E_TOO_LARGE && uiLen < uiRoom) {
            memcpy(pszAt, pszValue, uiLen + 1);
        }
        uiAt += uiLen + 1;
    }
    return uiAt;
}

/* Checks every VALUE against TYPE: false when memory ran out. */
bool Set_TypeValues(const SetRun &tRun, SetValues *ptValues)
{
    const size_t uiSize = Set_WriteValues(tRun, nullptr, 0, &ptValues->uiMistyped);
    ptValues->pText = static_cast<char *>(malloc(uiSize));
    if (ptValues->pText == nullptr) {
        return false;
    }
    Set_WriteValues(tRun, ptValues->pText, uiSize, &ptValues->uiMistyped);
    return true;
}

/* "FILE: PATH: 'VALUE' is not ...", for the first VALUE not of TYPE. */
int Set_Mistyped(const SetRun &tRun, size_t i)
{
    const char *pszValue = tRun.ppszArgs[2 * i + 1];
    char szMessage[TOOL_DETAIL_SIZE];
    Tvx_TypeMessage(&tRun.tType, pszValue, strlen(pszValue), szMessage, sizeof szMessage);
    Tool_ReportAbout(tRun.pszFile, tRun.ppszArgs[2 * i], szMessage);
    return TOOL_EXIT_FAILED;
}

/* Gives the library the operations, as given (with -t, each value as
 * ptValues has it): 0, or the exit status of the first one it refuses
 * (wrong usage, or out of memory). */
int Set_AddOperations(TvxChange *ptChange, const SetRun &tRun, const SetValues *ptValues)
{
    const bool bDelete = tRun.iMode == SET_MODE_DELETE || tRun.iMode == SET_MODE_RESET;
    for (size_t i = 0; i < tRun.uiDefaults; i++) {
        if (Tvx_ChangeDefaults(ptChange, tRun.ppszDefaults[i]) != 0) {
            Tool_Report(Tvx_ErrorMessage(Tvx_ChangeError(ptChange)));
            return TOOL_EXIT_FAILED;
        }
    }
    const char *pszTyped = ptValues != nullptr ? ptValues->pText : nullptr;
    for (size_t i = 0; i < tRun.uiCount; i++) {
        const char *pszPath = tRun.ppszArgs[bDelete ? i : 2 * i];
        const char *pszValue = bDelete ? nullptr : pszTyped != nullptr ? pszTyped : tRun.ppszArgs[2 * i + 1];
        if (pszTyped != nullptr) {
            pszTyped += strlen(pszTyped) + 1;
        }
        const int iAdded = tRun.iMode == SET_MODE_SET      ? Tvx_ChangeSet(ptChange, pszPath, pszValue)
                           : tRun.iMode == SET_MODE_ADD    ? Tvx_ChangeAdd(ptChange, pszPath, pszValue)
                           : tRun.iMode == SET_MODE_DELETE ? Tvx_ChangeDelete(ptChange, pszPath)
                                                           : Tvx_ChangeReset(ptChange, pszPath);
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
    SetValues tValues;
    if (tRun.bTyped && !Set_TypeValues(tRun, &tValues)) {
        return Tool_NoMemory();
    }
    TvxChange *ptChange = Tvx_ChangeNew(tRun.pszFile);
    if (ptChange == nullptr) {
        free(tValues.pText);
        return Tool_NoMemory();
    }
    int iStatus = Set_AddOperations(ptChange, tRun, tRun.bTyped ? &tValues : nullptr);
    if (iStatus == 0 && tValues.uiMistyped < tRun.uiCount) {
        iStatus = Set_Mistyped(tRun, tValues.uiMistyped);
    } else if (iStatus == 0) {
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
    free(tValues.pText);
    return iStatus;
}

/* The number of operands, checked as the usage lines say: 0, or the exit
 * status of the usage error. */
int Set_CheckOperands(int argc, char **argv, SetRun *ptRun)
{
    const int iArgs = argc - optind;
    const bool bDelete = ptRun->iMode == SET_MODE_DELETE || ptRun->iMode == SET_MODE_RESET;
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
    if (bDelete && ptRun->bTyped) {
        return Tool_UsageError(SET_USAGE_TYPE_DELETE);
    }
    ptRun->pszFile = argv[optind];
    ptRun->ppszArgs = argv + optind + 1;
    ptRun->uiCount = static_cast<size_t>(iArgs - 1) / (bDelete ? 1 : 2);
    return 0;
}

/* Reads the options up to FILE: -1, or the status of a usage error. */
int Set_Options(int argc, char **argv, SetRun *ptRun, bool *pbHelp, bool *pbVersion)
{
    enum { OPT_ADD = 256, OPT_DELETE, OPT_RESET, OPT_DEFAULTS };
    static const struct option atOptions[] = {
        {"add", no_argument, nullptr, OPT_ADD},
        {"delete", no_argument, nullptr, OPT_DELETE},
        {"reset", no_argument, nullptr, OPT_RESET},
        {"defaults", required_argument, nullptr, OPT_DEFAULTS},
        {"dry-run", no_argument, nullptr, 'n'},
        {"type", required_argument, nullptr, 't'},
        {"wait", required_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int iOption;
    opterr = 0;
    /* "+": options end at FILE, so that a VALUE such as -5 stays a value. */
    while ((iOption = getopt_long(argc, argv, "+:nt:w:", atOptions, nullptr)) != -1) {
        const char *pszReason = "";
        const int iMode = iOption == OPT_ADD      ? SET_MODE_ADD
                          : iOption == OPT_DELETE ? SET_MODE_DELETE
                                                  : SET_MODE_RESET;
        switch (iOption) {
        case 'n':
            ptRun->bDryRun = true;
            break;
        case 't':
            if (Tvx_TypeParse(optarg, &ptRun->tType, &pszReason) != TVX_OK) {
                return Tool_UsageError(TOOL_USAGE_BAD_TYPE, optarg, pszReason);
            }
            ptRun->bTyped = true;
            break;
        case 'w':
            if (Tool_ParseSeconds(optarg, &ptRun->dWaitSeconds) != 0) {
                return Tool_UsageError(TOOL_USAGE_SECONDS, optarg);
            }
            ptRun->bWait = true;
            break;
        case OPT_DEFAULTS:
            /* Room made once: argv never holds more. */
            if (ptRun->ppszDefaults == nullptr) {
                ptRun->ppszDefaults = static_cast<char **>(calloc(static_cast<size_t>(argc), sizeof(char *)));
                if (ptRun->ppszDefaults == nullptr) {
                    return Tool_NoMemory();
                }
            }
            ptRun->ppszDefaults[ptRun->uiDefaults++] = optarg;
            break;
        case OPT_ADD:
        case OPT_DELETE:
        case OPT_RESET:
            if (ptRun->iMode != SET_MODE_SET && ptRun->iMode != iMode) {
                return Tool_UsageError(SET_USAGE_MODES);
            }
            ptRun->iMode = iMode;
            break;
        case 'h':
            *pbHelp = true;
            break;
        case 'V':
            *pbVersion = true;
            break;
        default:
            return Tool_OptionError(iOption, argv);
        }
    }
    return -1;
}

/* The run the command line asks for: its exit status. */
int Set_Main(int argc, char **argv, SetRun *ptRun)
{
    bool bHelp = false;
    bool bVersion = false;
    const int iStatus = Set_Options(argc, argv, ptRun, &bHelp, &bVersion);
    if (iStatus >= 0) {
        return iStatus;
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
    const int iWrong = Set_CheckOperands(argc, argv, ptRun);
    return iWrong != 0 ? iWrong : Set_Change(*ptRun);
}

} // namespace

int main(int argc, char **argv)
{
    Tool_Start(PROGRAM, s_szUsage);
    SetRun tRun;
    const int iStatus = Set_Main(argc, argv, &tRun);
    free(tRun.ppszDefaults);
    return iStatus;
}
