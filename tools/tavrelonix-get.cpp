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
 * With -t TYPE every path is typed (Tvx_QueryType): the library checks
 * each text by its rules and gives its canonical form, which is printed;
 * the tool checks -d TEXT against TYPE by the same rules.
 *
 * Exit status: 0 when every PATH occurs (or every file is well formed, with
 * --check), 1 when a file cannot be read or parsed, a text is too long or
 * not of TYPE, or a path names several elements where it must name one (the
 * lines before the failing PATH are printed), 2 on wrong usage, 3 when a
 * PATH does not occur and no --default was given.
 */
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "get_follow.h"
#include "tavrelonix-edit.h"
#include "tool_common.h"

namespace {

constexpr const char PROGRAM[] = "tavrelonix-get";
constexpr int EXIT_ABSENT = 3;

const char s_szUsage[] =
    "usage: tavrelonix-get [-t TYPE] [-d TEXT] [-w SECONDS] [--defaults LOWER]... [--follow] FILE PATH...\n"
    "       tavrelonix-get [-t TYPE] [-w SECONDS] [--defaults LOWER]... [--follow] --all FILE PATH\n"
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
    "  -t, --type TYPE      each text must be of TYPE, and is printed in canonical\n"
    "                       form; else the lines before it, a message and status 1\n"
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
    "TYPE is int8, int16, int32, int64, uint8, uint16, uint32, uint64, int or uint\n"
    "(32 bits), each alone or with :MIN..MAX (uint16:1..65535): a number, decimal or\n"
    "0x hexadecimal, printed in decimal; bool: 1/0, true/false, yes/no, on/off in\n"
    "any case, printed as 1 or 0; choice:A,B,C: one of the words, printed as it is;\n"
    "string:MAXLEN: a text of at most MAXLEN bytes. White space around a number, a\n"
    "flag or a word is allowed. TEXT of -d must be of TYPE too.\n"
    "\n"
    "Exit status: 0 when every PATH occurs, 1 when FILE cannot be read or parsed, a\n"
    "text is over the limit or not of TYPE, or a PATH names several elements (the\n"
    "lines before the failing PATH are printed), 2 on wrong usage, 3 when a PATH\n"
    "does not occur (after every line is printed).\n";

/* The query's failure; the lines before it come first. */
int Get_Failed(const TvxQuery *ptQuery)
{
    fflush(stdout);
    Tool_Report(Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    return TOOL_EXIT_FAILED;
}

/* Where the lines go: the stream of a block of --follow, else (null)
 * standard output. */
FILE *s_pBlock;

void Get_Print(const char *p, size_t uiLen)
{
    fwrite(p, 1, uiLen, s_pBlock != nullptr ? s_pBlock : stdout);
}

/* One byte, by the stream's macro: the program has one thread, and a line
 * end per answer would cost more than the answer's own write. */
void Get_PrintByte(char c)
{
    putc_unlocked(c, s_pBlock != nullptr ? s_pBlock : stdout);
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
int Get_Block(void *pUser, FILE *pBlock)
{
    s_pBlock = pBlock;
    const int iStatus = Get_Run(*static_cast<const GetRun *>(pUser));
    s_pBlock = nullptr;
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
        return Tool_NoMemory();
    }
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
 * read and typed with ptType when not null; a usage error's status, or 0
 * with *pptQuery. */
int Get_Query(int iMode, char **ppszPaths, int iPaths, const TvxType *ptType, TvxQuery **pptQuery)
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
    if (ptType != nullptr && Tvx_QueryType(ptQuery, -1, ptType) != 0) {
        Tvx_QueryFree(ptQuery);
        return Tool_Finish(Tool_NoMemory());
    }
    *pptQuery = ptQuery;
    return 0;
}

/* The command line's options. */
struct GetOptions {
    const char *pszDefault = nullptr;
    const char *pszWait = nullptr;
    const char *pszType = nullptr; /* -t as given; tType as read */
    TvxType tType{};
    double dWait = -1;
    int bAll = 0, bList = 0, bCheck = 0, bHelp = 0, bVersion = 0;
    int bOrigin = 0, bFollow = 0;
    /* The stack's files, lowest first: --defaults in order, then FILE
     * (for --origin); argv's strings, in room for argc of them. */
    char **ppszStack = nullptr;
    size_t uiDefaults = 0;
    char *pszForm = nullptr; /* -d's canonical form, with -t */
};

/* Room for the stack's files, made once: argv never holds more. */
bool Get_StackRoom(GetOptions *ptOptions, int argc)
{
    if (ptOptions->ppszStack == nullptr) {
        ptOptions->ppszStack = static_cast<char **>(calloc(static_cast<size_t>(argc), sizeof(char *)));
    }
    return ptOptions->ppszStack != nullptr;
}

/* Reads the options up to FILE: -1, or the status of a usage error. */
int Get_Options(int argc, char **argv, GetOptions *ptOptions)
{
    enum { OPT_LIST = 256, OPT_CHECK, OPT_ALL, OPT_DEFAULTS, OPT_ORIGIN, OPT_FOLLOW };
    static const struct option atOptions[] = {
        {"type", required_argument, nullptr, 't'},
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
    while ((iOption = getopt_long(argc, argv, "+:t:d:w:hV", atOptions, nullptr)) != -1) {
        switch (iOption) {
        case 't': {
            const char *pszReason = "";
            if (Tvx_TypeParse(optarg, &ptOptions->tType, &pszReason) != TVX_OK) {
                return Tool_UsageError(TOOL_USAGE_BAD_TYPE, optarg, pszReason);
            }
            ptOptions->pszType = optarg;
            break;
        }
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
            if (!Get_StackRoom(ptOptions, argc)) {
                return Tool_Finish(Tool_NoMemory());
            }
            ptOptions->ppszStack[ptOptions->uiDefaults++] = optarg;
            break;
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
    if ((t.bHelp || t.bVersion) &&
        (iArgs != 0 || t.pszDefault != nullptr || t.pszWait != nullptr || t.pszType != nullptr)) {
        return Tool_UsageError(TOOL_USAGE_NO_OTHER, t.bHelp ? "--help" : "--version");
    }
    if ((t.bList || t.bCheck || t.bAll) && t.pszDefault != nullptr) {
        return Tool_UsageError(GET_USAGE_DEFAULT_ALONE);
    }
    if ((t.bList || t.bCheck) && t.pszType != nullptr) {
        return Tool_UsageError(GET_USAGE_TYPE_PATHS);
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

/* -d TEXT with -t TYPE: TEXT must be of TYPE, and its canonical form is
 * what is printed, from malloc into *ppszForm. -1, or the status of a
 * usage error. */
int Get_TypedDefault(const GetOptions &t, char **ppszForm)
{
    const size_t uiLen = strlen(t.pszDefault);
    TvxValue tValue;
    if (Tvx_TypeCheck(&t.tType, t.pszDefault, uiLen, &tValue) != TVX_OK) {
        char szMessage[TOOL_DETAIL_SIZE];
        Tvx_TypeMessage(&t.tType, t.pszDefault, uiLen, szMessage, sizeof szMessage);
        return Tool_UsageError(GET_USAGE_DEFAULT_TYPE, nullptr, szMessage);
    }
    size_t uiForm = 0;
    Tvx_TypeFormat(&t.tType, &tValue, t.pszDefault, uiLen, nullptr, 0, &uiForm);
    *ppszForm = static_cast<char *>(malloc(uiForm + 1));
    if (*ppszForm == nullptr ||
        Tvx_TypeFormat(&t.tType, &tValue, t.pszDefault, uiLen, *ppszForm, uiForm + 1, nullptr) != TVX_OK) {
        return Tool_Finish(Tool_NoMemory());
    }
    return -1;
}

/* The query of the run the options ask for, its defaults given: 0 with
 * *pptQuery, or an exit status. */
int Get_Make(const GetOptions &tOptions, int iMode, char **ppszArg, int iArgs, TvxQuery **pptQuery)
{
    int iStatus = 0;
    const TvxType *ptType = tOptions.pszType != nullptr ? &tOptions.tType : nullptr;
    if (tOptions.bList) {
        *pptQuery = Tvx_QueryNew(TVX_QUERY_LIST);
        if (*pptQuery == nullptr) {
            return Tool_Finish(Tool_NoMemory());
        }
    } else if (iArgs < 1) {
        return Tool_UsageError(TOOL_USAGE_NO_FILE);
    } else if (iArgs < 2) {
        return Tool_UsageError(TOOL_USAGE_NO_PATH, ppszArg[0]);
    } else if ((iStatus = Get_Query(iMode, ppszArg + 1, iArgs - 1, ptType, pptQuery)) != 0) {
        return iStatus;
    }
    if (Get_Stack(*pptQuery, tOptions.ppszStack, tOptions.uiDefaults, tOptions.dWait) != 0) {
        Tvx_QueryFree(*pptQuery);
        return Tool_Finish(Tool_NoMemory());
    }
    return 0;
}

/* The run the command line asks for: its exit status. */
int Get_Main(int argc, char **argv, GetOptions *ptOptions)
{
    GetOptions &tOptions = *ptOptions;
    int iStatus = Get_Options(argc, argv, &tOptions);
    const int iArgs = argc - optind;
    char **ppszArg = argv + optind;
    if (iStatus >= 0 || (iStatus = Get_Usage(tOptions, iArgs, ppszArg)) >= 0) {
        return iStatus;
    }
    if (tOptions.pszType != nullptr && tOptions.pszDefault != nullptr) {
        if ((iStatus = Get_TypedDefault(tOptions, &tOptions.pszForm)) >= 0) {
            return iStatus;
        }
        tOptions.pszDefault = tOptions.pszForm;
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
        return Tool_Finish(Get_Check(ppszArg, iArgs, tOptions.ppszStack, tOptions.uiDefaults, tOptions.dWait));
    }
    const int iMode = tOptions.bList ? TVX_QUERY_LIST : tOptions.bAll ? TVX_QUERY_ALL : TVX_QUERY_PATHS;
    TvxQuery *ptQuery = nullptr;
    if ((iStatus = Get_Make(tOptions, iMode, ppszArg, iArgs, &ptQuery)) != 0) {
        return iStatus;
    }
    /* --origin: the files of the stack, by layer; FILE has a place after
     * the defaults, as argv holds it too. */
    if (!Get_StackRoom(&tOptions, argc)) {
        Tvx_QueryFree(ptQuery);
        return Tool_Finish(Tool_NoMemory());
    }
    tOptions.ppszStack[tOptions.uiDefaults] = ppszArg[0];
    const GetRun tRun = {ptQuery, iMode, ppszArg[0], tOptions.pszDefault,
                         tOptions.bOrigin ? tOptions.ppszStack : nullptr};
    iStatus = tOptions.bFollow ? GetFollow_Run(ptQuery, ppszArg[0], Get_Block, const_cast<GetRun *>(&tRun))
                               : Get_Run(tRun);
    Tvx_QueryFree(ptQuery);
    return Tool_Finish(iStatus);
}

} // namespace

int main(int argc, char **argv)
{
    GetOptions tOptions;
    Tool_Start(PROGRAM, s_szUsage);
    const int iStatus = Get_Main(argc, argv, &tOptions);
    free(tOptions.ppszStack);
    free(tOptions.pszForm);
    return iStatus;
}
