/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-get - print settings of an XML configuration file, for shell
 * scripts: port=$(tavrelonix-get /etc/device.xml /config/net/port)
 *
 * One run opens FILE once, takes its lock once (flock(LOCK_EX), as the
 * library does) and streams it through one pass of the library's parser,
 * 1024 bytes a read, which answers every PATH at once by the library's own
 * content rules (get_query.h): all answers come from one version of FILE,
 * in memory that does not grow with it.
 *
 * Exit status: 0 when every PATH occurs (or every file is well formed, with
 * --check), 1 when a file cannot be read or parsed, a text is too long or a
 * path names several elements where it must name one (the lines before the
 * failing PATH are printed), 2 on wrong usage, 3 when a PATH does not occur
 * and no --default was given.
 */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "get_query.h"
#include "tavrelonix.h"
#include "tool_common.h"
#include "tool_path.h"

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

/* FILE opened and locked for one pass; standard input is read unlocked. */
class GetInput {
public:
    int Open(const char *pszFile, double dWait, const char *pszWait, ToolError *ptError)
    {
        if (strcmp(pszFile, "-") == 0) {
            m_iFd = STDIN_FILENO;
            m_iReadCause = GET_CAUSE_STDIN;
            return 0;
        }
        m_tFd.Reset(open(pszFile, O_RDONLY | O_CLOEXEC));
        if (!m_tFd.IsOpen()) {
            return Tool_FailErrno(ptError, TOOL_CAUSE_SYSTEM, errno);
        }
        m_iFd = m_tFd.Get();
        if (Tool_LockExclusive(m_iFd, dWait) != 0) {
            if (errno == EWOULDBLOCK) {
                return Tool_FailAbout(ptError, TOOL_CAUSE_LOCKED, "", pszWait);
            }
            return Tool_FailErrno(ptError, TOOL_CAUSE_LOCK, errno);
        }
        return 0;
    }
    int Fd() const { return m_iFd; }
    int ReadCause() const { return m_iReadCause; }

private:
    ToolFd m_tFd; /* closing it releases the lock */
    int m_iFd = -1;
    int m_iReadCause = TOOL_CAUSE_SYSTEM;
};

void Get_Print(const char *p, size_t uiLen)
{
    fwrite(p, 1, uiLen, stdout);
}

/* PATH...: a line per path; the lines before a failing path, then it. */
int Get_Paths(const GetQuery &tQuery, const char *pszDefault, ToolError *ptError)
{
    size_t uiLines = tQuery.Answers();
    for (size_t i = 0; i < tQuery.Answers(); i++) {
        const GetAnswer tAnswer = tQuery.Answer(i);
        if (tAnswer.iState == GET_TOO_LONG) {
            Tool_FailAbout(ptError, GET_CAUSE_TEXT_LONG, tAnswer.pszPath, nullptr, TAVRELONIX_CONTENT_SIZE - 1);
        } else if (tAnswer.iState == GET_SEVERAL) {
            Tool_FailAbout(ptError, GET_CAUSE_SEVERAL, tAnswer.pszPath);
        } else {
            continue;
        }
        uiLines = i;
        break;
    }
    int iStatus = TOOL_EXIT_OK;
    for (size_t i = 0; i < uiLines; i++) {
        const GetAnswer tAnswer = tQuery.Answer(i);
        if (tAnswer.iState == GET_FOUND) {
            Get_Print(tAnswer.pszText, tAnswer.uiLen);
        } else if (pszDefault != nullptr) {
            Get_Print(pszDefault, strlen(pszDefault));
        } else {
            iStatus = EXIT_ABSENT;
        }
        Get_Print("\n", 1);
    }
    return ptError->Failed() ? TOOL_EXIT_FAILED : iStatus;
}

/* --all and --list: a line per answer; one over the limit ends them. */
int Get_Lines(const GetQuery &tQuery, bool bList, ToolError *ptError)
{
    for (size_t i = 0; i < tQuery.Answers(); i++) {
        const GetAnswer tAnswer = tQuery.Answer(i);
        if (tAnswer.iState == GET_TOO_LONG) {
            Tool_FailAbout(ptError, GET_CAUSE_TEXT_LONG, tAnswer.pszPath, nullptr, TAVRELONIX_CONTENT_SIZE - 1);
            return TOOL_EXIT_FAILED;
        }
        if (bList) {
            Get_Print(tAnswer.pszPath, strlen(tAnswer.pszPath));
            Get_Print("=", 1);
        }
        Get_Print(tAnswer.pszText, tAnswer.uiLen);
        Get_Print("\n", 1);
    }
    return !bList && tQuery.Answers() == 0 ? EXIT_ABSENT : TOOL_EXIT_OK;
}

/* One run over FILE: the answers of its paths, of --all or of --list. */
int Get_Run(const char *pszFile, GetQuery::Mode eMode, const ToolPath *ptPaths, size_t uiPaths,
            const char *pszDefault, double dWait, const char *pszWait)
{
    ToolError tError(pszFile);
    GetQuery tQuery;
    GetInput tInput;
    int iStatus = TOOL_EXIT_FAILED;
    if (tQuery.Prepare(eMode, ptPaths, uiPaths) != 0) {
        Tool_FailErrno(&tError, GET_CAUSE_MEMORY, ENOMEM);
    } else if (tInput.Open(pszFile, dWait, pszWait, &tError) == 0 &&
               tQuery.Run(tInput.Fd(), tInput.ReadCause(), &tError) == 0) {
        iStatus = eMode == GetQuery::PATHS ? Get_Paths(tQuery, pszDefault, &tError)
                                           : Get_Lines(tQuery, eMode == GetQuery::LIST, &tError);
    }
    if (tError.Failed()) {
        fflush(stdout); /* the lines before the failure come first */
        Tool_Report(tError);
    }
    return iStatus;
}

/* --check: Tavrelonix_ReadAll's verdict on FILE, with no message logged. */
int Get_Check(const char *pszFile, double dWait, const char *pszWait)
{
    ToolError tError(pszFile);
    GetInput tInput;
    if (tInput.Open(pszFile, dWait, pszWait, &tError) == 0) {
        GetQuery::Check(tInput.Fd(), tInput.ReadCause(), &tError);
    }
    if (tError.Failed()) {
        Tool_Report(tError);
        return TOOL_EXIT_FAILED;
    }
    return TOOL_EXIT_OK;
}

/* Out of memory before FILE is read. */
int Get_NoMemory(const char *pszFile)
{
    ToolError tError(pszFile);
    Tool_FailErrno(&tError, GET_CAUSE_MEMORY, ENOMEM);
    Tool_Report(tError);
    return TOOL_EXIT_FAILED;
}

} // namespace

int main(int argc, char **argv)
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
    const char *pszDefault = nullptr;
    const char *pszWait = nullptr;
    double dWait = -1;
    int bAll = 0, bList = 0, bCheck = 0, bHelp = 0, bVersion = 0;
    int iOption;

    Tool_Start(PROGRAM, s_szUsage);
    opterr = 0;
    /* "+": options end at FILE, so a later "-d" is a misplaced option, not a path. */
    while ((iOption = getopt_long(argc, argv, "+:d:w:hV", atOptions, nullptr)) != -1) {
        switch (iOption) {
        case 'd':
            pszDefault = optarg;
            break;
        case 'w':
            if (Tool_ParseSeconds(optarg, &dWait) != 0) {
                return Tool_UsageError(TOOL_USAGE_SECONDS, optarg);
            }
            pszWait = optarg;
            break;
        case OPT_ALL:
            bAll = 1;
            break;
        case OPT_LIST:
            bList = 1;
            break;
        case OPT_CHECK:
            bCheck = 1;
            break;
        case 'h':
            bHelp = 1;
            break;
        case 'V':
            bVersion = 1;
            break;
        default:
            return Tool_OptionError(iOption, argv);
        }
    }
    const int iArgs = argc - optind;
    char **ppszArg = argv + optind;

    if (bHelp + bVersion + bAll + bList + bCheck > 1) {
        return Tool_UsageError(TOOL_USAGE_ALONE);
    }
    if ((bHelp || bVersion) && (iArgs != 0 || pszDefault != nullptr || pszWait != nullptr)) {
        return Tool_UsageError(TOOL_USAGE_NO_OTHER, bHelp ? "--help" : "--version");
    }
    if (bHelp) {
        fputs(s_szHelp, stdout);
        return Tool_Finish(TOOL_EXIT_OK);
    }
    if (bVersion) {
        Tool_PrintVersion(PROGRAM);
        return Tool_Finish(TOOL_EXIT_OK);
    }
    if ((bList || bCheck || bAll) && pszDefault != nullptr) {
        return Tool_UsageError(GET_USAGE_DEFAULT_ALONE);
    }
    if (bList && iArgs != 1) {
        return Tool_UsageError(GET_USAGE_LIST_ONE);
    }
    if (bCheck && iArgs < 1) {
        return Tool_UsageError(GET_USAGE_CHECK_SOME);
    }
    if (bAll && iArgs != 2) {
        return Tool_UsageError(GET_USAGE_ALL_ONE);
    }
    if (bCheck) {
        int iStatus = TOOL_EXIT_OK;
        for (int i = 0; i < iArgs; i++) {
            if (Get_Check(ppszArg[i], dWait, pszWait) != TOOL_EXIT_OK) {
                iStatus = TOOL_EXIT_FAILED;
            }
        }
        return Tool_Finish(iStatus);
    }
    if (bList) {
        return Tool_Finish(Get_Run(ppszArg[0], GetQuery::LIST, nullptr, 0, nullptr, dWait, pszWait));
    }
    if (iArgs < 1) {
        return Tool_UsageError(TOOL_USAGE_NO_FILE);
    }
    if (iArgs < 2) {
        return Tool_UsageError(TOOL_USAGE_NO_PATH, ppszArg[0]);
    }

    /* Every path is checked before the file is read. */
    ToolPathList tPaths;
    if (!tPaths.Make(static_cast<size_t>(iArgs - 1))) {
        return Tool_Finish(Get_NoMemory(ppszArg[0]));
    }
    for (size_t i = 0; i < tPaths.Count(); i++) {
        const char *pszPath = ppszArg[i + 1];
        const char *pszWhy = nullptr;
        size_t uiAt = 0;
        if (pszPath[0] == '-' && pszPath[1] != '\0') {
            return Tool_UsageError(TOOL_USAGE_OPTION_AFTER_FILE, pszPath);
        }
        if (tPaths[i].Parse(pszPath, &pszWhy, &uiAt) != 0) {
            return pszWhy != nullptr ? Tool_PathError(pszPath, pszWhy, uiAt) : Tool_Finish(Get_NoMemory(ppszArg[0]));
        }
    }
    return Tool_Finish(Get_Run(ppszArg[0], bAll ? GetQuery::ALL : GetQuery::PATHS, &tPaths[0], tPaths.Count(),
                               pszDefault, dWait, pszWait));
}
