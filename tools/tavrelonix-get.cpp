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
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tavrelonix-edit.h"
#include "tool_common.h"

namespace {

constexpr const char PROGRAM[] = "tavrelonix-get";
constexpr int EXIT_ABSENT = 3;

const char s_szUsage[] = "usage: tavrelonix-get [-d TEXT] [-w SECONDS] FILE PATH...\n"
                         "       tavrelonix-get [-w SECONDS] --all FILE PATH | --list FILE | --check FILE...\n"
                         "       tavrelonix-get --help | --version\n";

const char s_szHelp[] =
    "usage: tavrelonix-get [-d TEXT] [-w SECONDS] FILE PATH...\n"
    "       tavrelonix-get [-w SECONDS] --all FILE PATH\n"
    "       tavrelonix-get [-w SECONDS] --list FILE\n"
    "       tavrelonix-get [-w SECONDS] --check FILE...\n"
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
    "      --all FILE PATH  print the text of every element PATH names, each alone\n"
    "      --list FILE      print PATH=TEXT for every element without child elements,\n"
    "                       with a PATH that names it alone\n"
    "      --check FILE...  exit 0 when every FILE can be read and is well formed\n"
    "  -h, --help           print this help\n"
    "  -V, --version        print the version\n"
    "\n"
    "Exit status: 0 when every PATH occurs, 1 when FILE cannot be read or parsed, a\n"
    "text is over the limit or a PATH names several elements (the lines before the\n"
    "failing PATH are printed), 2 on wrong usage, 3 when a PATH does not occur\n"
    "(after every line is printed).\n";

/* The query's failure; the lines before it come first. */
int Get_Failed(const TvxQuery *ptQuery)
{
    fflush(stdout);
    Tool_Report(Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    return TOOL_EXIT_FAILED;
}

void Get_Print(const char *p, size_t uiLen)
{
    fwrite(p, 1, uiLen, stdout);
}

/* One byte, by the stream's macro: the program has one thread, and a line
 * end per answer would cost more than the answer's own write. */
void Get_PrintByte(char c)
{
    putc_unlocked(c, stdout);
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
        Get_PrintByte('\n');
    }
    return bFailed ? Get_Failed(ptQuery) : iStatus;
}

/* --all and --list: a line per answer as it comes; the one over the limit
 * is not printed, and ends the run with its message. */
struct GetLines {
    bool bList;
    size_t uiLines;
};

int Get_Line(void *pUser, const TvxAnswer *ptAnswer)
{
    GetLines *ptLines = static_cast<GetLines *>(pUser);
    if (ptAnswer->iState != TVX_FOUND) {
        return 0;
    }
    if (ptLines->bList) {
        Get_Print(ptAnswer->pszPath, strlen(ptAnswer->pszPath));
        Get_PrintByte('=');
    }
    Get_Print(ptAnswer->pszText, ptAnswer->uiLen);
    Get_PrintByte('\n');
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

/* The answers of its paths, of --all or of --list. */
int Get_Run(TvxQuery *ptQuery, int iMode, const char *pszFile, const char *pszDefault, double dWait)
{
    GetLines tLines = {iMode == TVX_QUERY_LIST, 0};
    Tvx_QueryWait(ptQuery, dWait);
    if (Get_Read(ptQuery, pszFile, iMode == TVX_QUERY_PATHS ? nullptr : Get_Line, &tLines) != 0) {
        return Get_Failed(ptQuery);
    }
    if (iMode == TVX_QUERY_PATHS) {
        return Get_Paths(ptQuery, pszDefault);
    }
    return iMode == TVX_QUERY_ALL && tLines.uiLines == 0 ? EXIT_ABSENT : TOOL_EXIT_OK;
}

/* --check FILE...: a query of no paths, Tavrelonix_ReadAll's verdict on
 * each file, with no message logged. */
int Get_Check(char **ppszFiles, int iFiles, double dWait)
{
    TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_PATHS);
    if (ptQuery == nullptr) {
        return Tool_NoMemory();
    }
    Tvx_QueryWait(ptQuery, dWait);
    int iStatus = TOOL_EXIT_OK;
    for (int i = 0; i < iFiles; i++) {
        if (Get_Read(ptQuery, ppszFiles[i], nullptr, nullptr) != 0) {
            Tool_Report(Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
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
        return Tool_Finish(Tool_NoMemory());
    }
    for (int i = 0; i < iPaths; i++) {
        const char *pszPath = ppszPaths[i];
        int iStatus = -1;
        if (pszPath[0] == '-' && pszPath[1] != '\0') {
            iStatus = Tool_UsageError(TOOL_USAGE_OPTION_AFTER_FILE, pszPath);
        } else if (Tvx_QueryAdd(ptQuery, pszPath) < 0) {
            /* A bad path is wrong usage; anything else, memory. */
            const bool bUsage = Tvx_ErrorCode(Tvx_QueryError(ptQuery)) == TVX_E_PATH;
            Tool_Report(Tvx_ErrorMessage(Tvx_QueryError(ptQuery)), bUsage);
            iStatus = bUsage ? TOOL_EXIT_USAGE : Tool_Finish(TOOL_EXIT_FAILED);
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
};

/* Reads the options up to FILE: -1, or the status of a usage error. */
int Get_Options(int argc, char **argv, GetOptions *ptOptions)
{
    enum { OPT_LIST = 256, OPT_CHECK, OPT_ALL };
    static const struct option atOptions[] = {
        {"default", required_argument, nullptr, 'd'},
        {"wait", required_argument, nullptr, 'w'},
        {"all", no_argument, nullptr, OPT_ALL},
        {"list", no_argument, nullptr, OPT_LIST},
        {"check", no_argument, nullptr, OPT_CHECK},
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
int Get_Usage(const GetOptions &t, int iArgs)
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
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    GetOptions tOptions;
    Tool_Start(PROGRAM, s_szUsage);
    int iStatus = Get_Options(argc, argv, &tOptions);
    const int iArgs = argc - optind;
    char **ppszArg = argv + optind;
    if (iStatus >= 0 || (iStatus = Get_Usage(tOptions, iArgs)) >= 0) {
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
        return Tool_Finish(Get_Check(ppszArg, iArgs, tOptions.dWait));
    }
    const int iMode = tOptions.bList ? TVX_QUERY_LIST : tOptions.bAll ? TVX_QUERY_ALL : TVX_QUERY_PATHS;
    TvxQuery *ptQuery = nullptr;
    if (tOptions.bList) {
        ptQuery = Tvx_QueryNew(TVX_QUERY_LIST);
        if (ptQuery == nullptr) {
            return Tool_Finish(Tool_NoMemory());
        }
    } else if (iArgs < 1) {
        return Tool_UsageError(TOOL_USAGE_NO_FILE);
    } else if (iArgs < 2) {
        return Tool_UsageError(TOOL_USAGE_NO_PATH, ppszArg[0]);
    } else if ((iStatus = Get_Query(iMode, ppszArg + 1, iArgs - 1, &ptQuery)) != 0) {
        return iStatus;
    }
    iStatus = Get_Run(ptQuery, iMode, ppszArg[0], tOptions.pszDefault, tOptions.dWait);
    Tvx_QueryFree(ptQuery);
    return Tool_Finish(iStatus);
}
