/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-get - print settings of an XML configuration file, for shell
 * scripts: port=$(tavrelonix-get /etc/device.xml /config/net/port)
 *
 * A client of libtavrelonix-edit's queries (tavrelonix-edit.h): the paths
 * are one query, run once on FILE under its lock, in one pass of the
 * library's parser that answers them all by the library's own content
 * rules; --all and --list read FILE twice under that lock, and print each
 * line as the second read comes to it. This file keeps the command line:
 * options, usage, printing and exit statuses.
 *
 * Exit status: 0 when every PATH occurs (or every file is well formed, with
 * --check), 1 when a file cannot be read or parsed, a text is too long or a
 * path names several elements where it must name one (the lines before the
 * failing PATH are printed), 2 on wrong usage, 3 when a PATH does not occur
 * and no --default was given.
 */
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "get_follow.h"
#include "tavrelonix-edit.h"
#include "tool_common.h"

namespace {

constexpr const char PROGRAM[] = "tavrelonix-get";
constexpr int EXIT_ABSENT = 3;

const char s_szUsage[] =
    "usage: tavrelonix-get [-d TEXT] [-w SECONDS] [--defaults LOWER]... [--follow] FILE PATH...\n"
    "       tavrelonix-get [-w SECONDS] [--defaults LOWER]... [--follow] --all FILE PATH\n"
    "       tavrelonix-get [-w SECONDS] [--defaults LOWER]... [--follow] --list [--origin] FILE\n"
    "       tavrelonix-get [-w SECONDS] [--defaults LOWER]... --check FILE...\n"
    "       tavrelonix-get --help | --version\n";

const char s_szHelp[] =
    "usage: tavrelonix-get [OPTION]... FILE PATH...\n"
    "       tavrelonix-get [OPTION]... --all FILE PATH\n"
    "       tavrelonix-get [OPTION]... --list [--origin] FILE\n"
    "       tavrelonix-get [OPTION]... --check FILE...\n"
    "       tavrelonix-get --help | --version\n"
    "\n"
    "Prints the text of each element PATH (such as /config/net/port) of the XML\n"
    "file FILE, one line each, in order, all from one read of FILE under its lock.\n"
    "An absent element prints an empty line (or TEXT, with -d). FILE - is standard\n"
    "input.\n"
    "\n"
    "A step of PATH may pick elements: NAME[N] is the Nth NAME of its parent (from\n"
    "1), NAME[@ATTR='VALUE'] those whose attribute ATTR is VALUE; PATH may end in\n"
    "/@ATTR, an attribute's value. Such a PATH must name one element.\n"
    "\n"
    "  -d, --default TEXT   print TEXT for an absent element; absence is then no error\n"
    "  -w, --wait SECONDS   give up when FILE stays locked for SECONDS\n"
    "      --defaults LOWER read FILE over the defaults in LOWER (repeatable: each\n"
    "                       lies under those after it); a missing file is empty\n"
    "      --follow         print the lines again, from one version, each time a\n"
    "                       file of the stack changes one of them; ends on SIGTERM,\n"
    "                       SIGINT or a closed output, with status 0\n"
    "      --all FILE PATH  print the text of every element PATH names, each alone\n"
    "      --list FILE      print PATH=TEXT for every element without child elements,\n"
    "                       with a PATH that names it alone\n"
    "      --origin         with --list: FILE, a tab, then the line, FILE being the\n"
    "                       file of the stack that the line comes from\n"
    "      --check FILE...  exit 0 when every FILE can be read and is well formed\n"
    "  -h, --help           print this help\n"
    "  -V, --version        print the version\n"
    "\n"
    "Exit status: 0 when every PATH occurs, 1 when FILE cannot be read or parsed, a\n"
    "text is over the limit or a PATH names several elements (the lines before the\n"
    "failing PATH are printed), 2 on wrong usage, 3 when a PATH does not occur\n"
    "(after every line is printed).\n";

/* "tavrelonix-get: MESSAGE", and the usage lines after it, in one write. */
void Get_Report(const char *pszMessage, const char *pszTail = "")
{
    ToolBuffer tLine;
    tLine.Append(PROGRAM);
    tLine.Append(": ");
    tLine.Append(pszMessage);
    tLine.Append("\n");
    tLine.Append(pszTail);
    if (!tLine.Failed()) {
        fwrite(tLine.Data(), 1, tLine.Len(), stderr);
    } else {
        fprintf(stderr, "%s: %s\n%s", PROGRAM, pszMessage, pszTail);
    }
}

/* The query's failure; the lines before it come first. */
int Get_Failed(const TvxQuery *ptQuery)
{
    fflush(stdout);
    Get_Report(Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    return TOOL_EXIT_FAILED;
}

/* Out of memory before FILE is read. */
int Get_NoMemory()
{
    Get_Report(strerror(ENOMEM));
    return TOOL_EXIT_FAILED;
}

/* Where the lines go: standard output, or a block of --follow. */
ToolBuffer *s_ptBlock;

void Get_Print(const char *p, size_t uiLen)
{
    if (s_ptBlock != nullptr) {
        s_ptBlock->Append(p, uiLen);
    } else {
        fwrite(p, 1, uiLen, stdout);
    }
}

/* PATH...: a line per path; the lines before a failing path, then it. */
int Get_Paths(TvxQuery *ptQuery, const char *pszDefault)
{
    size_t uiLines = Tvx_QueryCount(ptQuery);
    bool bFailed = false;
    for (size_t i = 0; i < uiLines; i++) {
        if (Tvx_QueryAnswerCheck(ptQuery, i) != 0) {
            uiLines = i;
            bFailed = true;
        }
    }
    int iStatus = TOOL_EXIT_OK;
    for (size_t i = 0; i < uiLines; i++) {
        TvxAnswer tAnswer;
        Tvx_QueryAnswer(ptQuery, i, &tAnswer);
        if (tAnswer.iState == TVX_FOUND) {
            Get_Print(tAnswer.pszText, tAnswer.uiLen);
        } else if (pszDefault != nullptr) {
            Get_Print(pszDefault, strlen(pszDefault));
        } else {
            iStatus = EXIT_ABSENT;
        }
        Get_Print("\n", 1);
    }
    return bFailed ? Get_Failed(ptQuery) : iStatus;
}

/* --all and --list: a line per answer as it comes; the one over the limit
 * is not printed, and ends the run with its message. */
struct GetLines {
    bool bList;
    size_t uiLines;
    const char *const *ppszOrigins; /* --origin: the stack's files, lowest first; else null */
};

int Get_Line(void *pUser, const TvxAnswer *ptAnswer)
{
    GetLines *ptLines = static_cast<GetLines *>(pUser);
    if (ptAnswer->iState != TVX_FOUND) {
        return 0;
    }
    if (ptLines->ppszOrigins != nullptr) {
        const char *pszOrigin = ptLines->ppszOrigins[ptAnswer->uiLayer];
        Get_Print(pszOrigin, strlen(pszOrigin));
        Get_Print("\t", 1);
    }
    if (ptLines->bList) {
        Get_Print(ptAnswer->pszPath, strlen(ptAnswer->pszPath));
        Get_Print("=", 1);
    }
    Get_Print(ptAnswer->pszText, ptAnswer->uiLen);
    Get_Print("\n", 1);
    ptLines->uiLines++;
    return 0;
}

/* One run of the query over FILE (- for standard input, unlocked). */
int Get_Read(TvxQuery *ptQuery, const char *pszFile, TvxAnswerFn pfnAnswer, void *pUser)
{
    if (strcmp(pszFile, "-") == 0) {
        return Tvx_QueryFd(ptQuery, STDIN_FILENO, nullptr, pfnAnswer, pUser);
    }
    return Tvx_QueryFile(ptQuery, pszFile, pfnAnswer, pUser);
}

/* One run as the command line asks for it. */
struct GetRun {
    TvxQuery *ptQuery;
    int iMode;
    const char *pszFile;
    const char *pszDefault;
    const char *const *ppszOrigins;
};

/* The answers of its paths, of --all or of --list. */
int Get_Run(const GetRun &tRun)
{
    TvxQuery *ptQuery = tRun.ptQuery;
    const int iMode = tRun.iMode;
    const char *pszFile = tRun.pszFile;
    const char *pszDefault = tRun.pszDefault;
    GetLines tLines = {iMode == TVX_QUERY_LIST, 0, tRun.ppszOrigins};
    if (Get_Read(ptQuery, pszFile, iMode == TVX_QUERY_PATHS ? nullptr : Get_Line, &tLines) != 0) {
        return Get_Failed(ptQuery);
    }
    if (iMode == TVX_QUERY_PATHS) {
        return Get_Paths(ptQuery, pszDefault);
    }
    return iMode == TVX_QUERY_ALL && tLines.uiLines == 0 ? EXIT_ABSENT : TOOL_EXIT_OK;
}

/* A block of --follow: the lines of one run, into the block. */
int Get_Block(void *pUser, ToolBuffer *ptBlock)
{
    s_ptBlock = ptBlock;
    const int iStatus = Get_Run(*static_cast<const GetRun *>(pUser));
    s_ptBlock = nullptr;
    return iStatus;
}

/* The query's wait and defaults, as the options give them: -1 when memory ran out. */
int Get_Stack(TvxQuery *ptQuery, char *const *ppszDefaults, size_t uiDefaults, double dWait)
{
    Tvx_QueryWait(ptQuery, dWait);
    for (size_t i = 0; i < uiDefaults; i++) {
        if (Tvx_QueryDefaults(ptQuery, ppszDefaults[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

/* --check FILE...: a query of no paths, Tavrelonix_ReadAll's verdict on
 * each file (each the top of the stack, with --defaults), with no message
 * logged. */
int Get_Check(char **ppszFiles, int iFiles, char *const *ppszDefaults, size_t uiDefaults, double dWait)
{
    TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_PATHS);
    if (ptQuery == nullptr || Get_Stack(ptQuery, ppszDefaults, uiDefaults, dWait) != 0) {
        Tvx_QueryFree(ptQuery);
        return Get_NoMemory();
    }
    int iStatus = TOOL_EXIT_OK;
    for (int i = 0; i < iFiles; i++) {
        if (Get_Read(ptQuery, ppszFiles[i], nullptr, nullptr) != 0) {
            Get_Report(Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
            iStatus = TOOL_EXIT_FAILED;
        }
    }
    Tvx_QueryFree(ptQuery);
    return iStatus;
}

/* The query of PATH... or of --all, every path checked before FILE is
 * read; a usage error's status, or 0 with *pptQuery. */
int Get_Query(int iMode, char **ppszPaths, int iPaths, TvxQuery **pptQuery)
{
    TvxQuery *ptQuery = Tvx_QueryNew(iMode);
    if (ptQuery == nullptr) {
        return Tool_Finish(Get_NoMemory());
    }
    for (int i = 0; i < iPaths; i++) {
        const char *pszPath = ppszPaths[i];
        int iStatus = -1;
        if (pszPath[0] == '-' && pszPath[1] != '\0') {
            iStatus = Tool_UsageError(TOOL_USAGE_OPTION_AFTER_FILE, pszPath);
        } else if (Tvx_QueryAdd(ptQuery, pszPath) < 0 && Tvx_ErrorCode(Tvx_QueryError(ptQuery)) == TVX_E_PATH) {
            Get_Report(Tvx_ErrorMessage(Tvx_QueryError(ptQuery)), s_szUsage);
            iStatus = TOOL_EXIT_USAGE;
        } else if (Tvx_ErrorCode(Tvx_QueryError(ptQuery)) != TVX_OK) {
            iStatus = Tool_Finish(Get_NoMemory());
        }
        if (iStatus >= 0) {
            Tvx_QueryFree(ptQuery);
            return iStatus;
        }
    }
    *pptQuery = ptQuery;
    return 0;
}

/* The command line's options. */
struct GetOptions {
    const char *pszDefault = nullptr;
    const char *pszWait = nullptr;
    double dWait = -1;
    int bAll = 0, bList = 0, bCheck = 0, bHelp = 0, bVersion = 0;
    int bOrigin = 0, bFollow = 0;
    ToolArray<char *> apszDefaults; /* --defaults, in order: argv's strings */
};

/* Reads the options up to FILE: -1, or the status of a usage error. */
int Get_Options(int argc, char **argv, GetOptions *ptOptions)
{
    enum { OPT_LIST = 256, OPT_CHECK, OPT_ALL, OPT_DEFAULTS, OPT_ORIGIN, OPT_FOLLOW };
    static const struct option atOptions[] = {
        {"default", required_argument, nullptr, 'd'},
        {"wait", required_argument, nullptr, 'w'},
        {"all", no_argument, nullptr, OPT_ALL},
        {"list", no_argument, nullptr, OPT_LIST},
        {"check", no_argument, nullptr, OPT_CHECK},
        {"defaults", required_argument, nullptr, OPT_DEFAULTS},
        {"origin", no_argument, nullptr, OPT_ORIGIN},
        {"follow", no_argument, nullptr, OPT_FOLLOW},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int iOption;
    opterr = 0;
    /* "+": options end at FILE, so a later "-d" is a misplaced option, not a path. */
    while ((iOption = getopt_long(argc, argv, "+:d:w:hV", atOptions, nullptr)) != -1) {
        switch (iOption) {
        case 'd':
            ptOptions->pszDefault = optarg;
            break;
        case 'w':
            if (Tool_ParseSeconds(optarg, &ptOptions->dWait) != 0) {
                return Tool_UsageError(TOOL_USAGE_SECONDS, optarg);
            }
            ptOptions->pszWait = optarg;
            break;
        case OPT_ALL:
            ptOptions->bAll = 1;
            break;
        case OPT_LIST:
            ptOptions->bList = 1;
            break;
        case OPT_CHECK:
            ptOptions->bCheck = 1;
            break;
        case OPT_DEFAULTS:
            if (char **ppszSlot = ptOptions->apszDefaults.Add()) {
                *ppszSlot = optarg;
                break;
            }
            return Tool_Finish(Get_NoMemory());
        case OPT_ORIGIN:
            ptOptions->bOrigin = 1;
            break;
        case OPT_FOLLOW:
            ptOptions->bFollow = 1;
            break;
        case 'h':
            ptOptions->bHelp = 1;
            break;
        case 'V':
            ptOptions->bVersion = 1;
            break;
        default:
            return Tool_OptionError(iOption, argv);
        }
    }
    return -1;
}

/* What the options ask of the arguments after them: -1 when they fit,
 * else the status of a usage error. */
int Get_Usage(const GetOptions &t, int iArgs, char **ppszArg)
{
    if (t.bHelp + t.bVersion + t.bAll + t.bList + t.bCheck > 1) {
        return Tool_UsageError(TOOL_USAGE_ALONE);
    }
    if ((t.bHelp || t.bVersion) && (iArgs != 0 || t.pszDefault != nullptr || t.pszWait != nullptr)) {
        return Tool_UsageError(TOOL_USAGE_NO_OTHER, t.bHelp ? "--help" : "--version");
    }
    if ((t.bList || t.bCheck || t.bAll) && t.pszDefault != nullptr) {
        return Tool_UsageError(GET_USAGE_DEFAULT_ALONE);
    }
    if (t.bList && iArgs != 1) {
        return Tool_UsageError(GET_USAGE_LIST_ONE);
    }
    if (t.bCheck && iArgs < 1) {
        return Tool_UsageError(GET_USAGE_CHECK_SOME);
    }
    if (t.bAll && iArgs != 2) {
        return Tool_UsageError(GET_USAGE_ALL_ONE);
    }
    if (t.bOrigin && !t.bList) {
        return Tool_UsageError(GET_USAGE_ORIGIN_LIST);
    }
    if (t.bFollow && (t.bCheck || (iArgs > 0 && strcmp(ppszArg[0], "-") == 0))) {
        return Tool_UsageError(GET_USAGE_FOLLOW);
    }
    return -1;
}

/* The query of the run the options ask for, its defaults given: 0 with
 * *pptQuery, or an exit status. */
int Get_Make(const GetOptions &tOptions, int iMode, char **ppszArg, int iArgs, TvxQuery **pptQuery)
{
    int iStatus = 0;
    if (tOptions.bList) {
        *pptQuery = Tvx_QueryNew(TVX_QUERY_LIST);
        if (*pptQuery == nullptr) {
            return Tool_Finish(Get_NoMemory());
        }
    } else if (iArgs < 1) {
        return Tool_UsageError(TOOL_USAGE_NO_FILE);
    } else if (iArgs < 2) {
        return Tool_UsageError(TOOL_USAGE_NO_PATH, ppszArg[0]);
    } else if ((iStatus = Get_Query(iMode, ppszArg + 1, iArgs - 1, pptQuery)) != 0) {
        return iStatus;
    }
    if (Get_Stack(*pptQuery, tOptions.apszDefaults.Data(), tOptions.apszDefaults.Count(), tOptions.dWait) != 0) {
        Tvx_QueryFree(*pptQuery);
        return Tool_Finish(Get_NoMemory());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    GetOptions tOptions;
    Tool_Start(PROGRAM, s_szUsage);
    int iStatus = Get_Options(argc, argv, &tOptions);
    const int iArgs = argc - optind;
    char **ppszArg = argv + optind;
    if (iStatus >= 0 || (iStatus = Get_Usage(tOptions, iArgs, ppszArg)) >= 0) {
        return iStatus;
    }
    if (tOptions.bHelp) {
        fputs(s_szHelp, stdout);
        return Tool_Finish(TOOL_EXIT_OK);
    }
    if (tOptions.bVersion) {
        Tool_PrintVersion(PROGRAM);
        return Tool_Finish(TOOL_EXIT_OK);
    }
    if (tOptions.bCheck) {
        return Tool_Finish(Get_Check(ppszArg, iArgs, tOptions.apszDefaults.Data(), tOptions.apszDefaults.Count(),
                                     tOptions.dWait));
    }
    const int iMode = tOptions.bList ? TVX_QUERY_LIST : tOptions.bAll ? TVX_QUERY_ALL : TVX_QUERY_PATHS;
    TvxQuery *ptQuery = nullptr;
    if ((iStatus = Get_Make(tOptions, iMode, ppszArg, iArgs, &ptQuery)) != 0) {
        return iStatus;
    }
    /* --origin: the files of the stack, by layer. */
    ToolArray<const char *> apszOrigins;
    if (!apszOrigins.Resize(tOptions.apszDefaults.Count() + 1)) {
        Tvx_QueryFree(ptQuery);
        return Tool_Finish(Get_NoMemory());
    }
    for (size_t i = 0; i < tOptions.apszDefaults.Count(); i++) {
        apszOrigins[i] = tOptions.apszDefaults[i];
    }
    apszOrigins[tOptions.apszDefaults.Count()] = ppszArg[0];
    const GetRun tRun = {ptQuery, iMode, ppszArg[0], tOptions.pszDefault,
                         tOptions.bOrigin ? apszOrigins.Data() : nullptr};
    iStatus = tOptions.bFollow ? GetFollow_Run(ptQuery, ppszArg[0], Get_Block, const_cast<GetRun *>(&tRun))
                               : Get_Run(tRun);
    Tvx_QueryFree(ptQuery);
    return Tool_Finish(iStatus);
}
