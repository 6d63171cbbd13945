/* SPDX-License-Identifier: MIT */
/*
 * tool_common.cpp - the command line that the tools share. Their own
 * usage messages come first, each worded once.
 */
#include "tool_common.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "tavrelonix-edit.h"

#ifndef TAVRELONIX_VERSION
#error "TAVRELONIX_VERSION must be defined by the build"
#endif

namespace {

/* What each usage error says, after "ARG: " for those that name one. */
struct UsageText {
    bool bArg;
    const char *pszText;
};

/* In the order of ToolUsage. */
constexpr UsageText s_atUsage[] = {
    {true, "unknown option"},
    {true, "needs an argument"},
    {true, "not a number of seconds for -w"},
    {false, "--all, --list, --check, --help and --version go alone"},
    {true, "takes no other argument"},
    {false, "no FILE"},
    {true, "no PATH after FILE"},
    {true, "options go before FILE"},
    {false, "-d goes with PATH arguments only"},
    {false, "--list takes one FILE"},
    {false, "--check takes at least one FILE"},
    {false, "--all takes FILE and one PATH"},
    {true, "no PATH VALUE after FILE"},
    {true, "no VALUE after PATH"},
    {false, "--add and --delete do not go together"},
};
static_assert(sizeof s_atUsage / sizeof s_atUsage[0] == SET_USAGE_MODES + 1, "a text for every usage error");

const char *s_pszProgram = "tavrelonix";
const char *s_pszUsage = "";

/* Writes the pieces as one write, carrying on after a short one. */
void Tool_WriteLine(struct iovec *ptPieces, int iPieces)
{
    while (iPieces > 0) {
        ssize_t iWritten = writev(STDERR_FILENO, ptPieces, iPieces);
        if (iWritten < 0 && errno == EINTR) {
            continue;
        }
        if (iWritten <= 0) {
            return;
        }
        for (; iPieces > 0 && static_cast<size_t>(iWritten) >= ptPieces->iov_len; ptPieces++, iPieces--) {
            iWritten -= static_cast<ssize_t>(ptPieces->iov_len);
        }
        if (iPieces > 0) {
            ptPieces->iov_base = static_cast<char *>(ptPieces->iov_base) + iWritten;
            ptPieces->iov_len -= static_cast<size_t>(iWritten);
        }
    }
}

/* "PROGRAM: [ARG: ]MESSAGE\n" and the tail, in one write. */
void Tool_Say(const char *pszArg, const char *pszMessage, const char *pszTail)
{
    const char *apszPieces[] = {s_pszProgram, ": ", pszArg, pszArg != nullptr ? ": " : nullptr, pszMessage,
                                "\n", pszTail};
    struct iovec atPieces[sizeof apszPieces / sizeof apszPieces[0]];
    int iPieces = 0;
    for (const char *psz : apszPieces) {
        if (psz != nullptr && *psz != '\0') {
            atPieces[iPieces].iov_base = const_cast<char *>(psz);
            atPieces[iPieces++].iov_len = strlen(psz);
        }
    }
    Tool_WriteLine(atPieces, iPieces);
}

} // namespace

void Tool_Start(const char *pszProgram, const char *pszUsage)
{
    s_pszProgram = pszProgram;
    s_pszUsage = pszUsage;
}

void Tool_Report(const char *pszMessage, bool bUsage)
{
    Tool_Say(nullptr, pszMessage, bUsage ? s_pszUsage : "");
}

int Tool_UsageError(int iUsage, const char *pszArg)
{
    const UsageText &tText = s_atUsage[iUsage];
    Tool_Say(tText.bArg ? (pszArg != nullptr ? pszArg : "") : nullptr, tText.pszText, s_pszUsage);
    return TOOL_EXIT_USAGE;
}

int Tool_OptionError(int iOption, char **argv)
{
    if (iOption == ':') {
        return Tool_UsageError(TOOL_USAGE_NEEDS_ARGUMENT, argv[optind - 1]);
    }
    if (optopt != 0) {
        const char szOption[3] = {'-', static_cast<char>(optopt), '\0'};
        return Tool_UsageError(TOOL_USAGE_UNKNOWN_OPTION, szOption);
    }
    return Tool_UsageError(TOOL_USAGE_UNKNOWN_OPTION, argv[optind - 1]);
}

int Tool_NoMemory()
{
    Tool_Report("out of memory");
    return TOOL_EXIT_FAILED;
}

int Tool_Finish(int iStatus)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        Tool_Report("cannot write standard output");
        return TOOL_EXIT_FAILED;
    }
    return iStatus;
}

int Tool_ParseSeconds(const char *pszText, double *pdSeconds)
{
    char *pszEnd;
    if (pszText[0] < '0' || pszText[0] > '9') {
        return -1; /* no sign, no space, no "inf" or "nan" */
    }
    errno = 0;
    const double dSeconds = strtod(pszText, &pszEnd);
    if (errno != 0 || *pszEnd != '\0' || dSeconds > 1e9) {
        return -1;
    }
    *pdSeconds = dSeconds;
    return 0;
}

void Tool_PrintVersion(const char *pszProgram)
{
    printf("%s (tavrelonix) %s\n%s\n", pszProgram, TAVRELONIX_VERSION, Tvx_Version());
}
