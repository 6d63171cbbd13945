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

#include <initializer_list>

#include "tavrelonix-edit.h"

#ifndef TAVRELONIX_VERSION
#error "TAVRELONIX_VERSION must be defined by the build"
#endif

namespace {

/* What each usage error says: %A stands for the argument, %D for the
 * detail. In the order of ToolUsage. */
constexpr const char *s_apszUsage[] = {
    "%A: unknown option",
    "%A: needs an argument",
    "%A: not a number of seconds for -w",
    "--all, --list, --check, --help and --version go alone",
    "%A: takes no other argument",
    "no FILE",
    "%A: no PATH after FILE",
    "%A: options go before FILE",
    "bad type '%A': %D",
    "-d goes with PATH arguments only",
    "--list takes one FILE",
    "--check takes at least one FILE",
    "--all takes FILE and one PATH",
    "-t goes with PATH arguments and --all only",
    "-d: %D",
    "--origin goes with --list",
    "--follow goes with PATH arguments, --all or --list, on a FILE that is not -",
    "%A: no PATH VALUE after FILE",
    "%A: no VALUE after PATH",
    "--add, --delete and --reset do not go together",
    "-t does not go with --delete or --reset",
};
// Tool_UsageError indexes the texts with the ToolUsage value itself, so a text missing at the end
// would be read out of bounds. This checks the count, not the order: two swapped texts still
// compile.
static_assert(sizeof s_apszUsage / sizeof s_apszUsage[0] == SET_USAGE_TYPE_DELETE + 1,
              "a text for every usage error");

// Both hold the caller's pointers, not copies, so the strings given to Tool_Start must outlive the
// last report. Before that call, messages begin with "tavrelonix: " and carry no usage lines.
const char *s_pszProgram = "tavrelonix";
const char *s_pszUsage = "";

/* Writes the pieces (none empty) as one write, carrying on after a short
 * one: 0, or -1 with errno. */
int Tool_WriteV(int iFd, struct iovec *ptPieces, int iPieces)
{
    while (iPieces > 0) {
        ssize_t iWritten = writev(iFd, ptPieces, iPieces);
        if (iWritten < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written counts as failure too, since trying again could loop forever. That is
        // why no piece may be empty.
        if (iWritten <= 0) {
            return -1;
        }
        // Steps over the pieces written whole, changing the caller's array. With pieces of 14, 2
        // and 10 bytes and 20 written, two are passed and 4 remain, so the third goes on 4 bytes
        // in with 6 left.
        for (; iPieces > 0 && static_cast<size_t>(iWritten) >= ptPieces->iov_len; ptPieces++, iPieces--) {
            iWritten -= static_cast<ssize_t>(ptPieces->iov_len);
        }
        // After the last piece ptPieces points past the array and must not be touched.
        if (iPieces > 0) {
            ptPieces->iov_base = static_cast<char *>(ptPieces->iov_base) + iWritten;
            ptPieces->iov_len -= static_cast<size_t>(iWritten);
        }
    }
    return 0;
}

/* "PROGRAM: " and the pieces (null ones left out), in one write. */
void Tool_Say(std::initializer_list<const char *> tPieces)
{
    struct iovec atPieces[16];
    int iPieces = 0;
    for (const char *psz : {s_pszProgram, ": "}) {
        atPieces[iPieces].iov_base = const_cast<char *>(psz);
        atPieces[iPieces++].iov_len = strlen(psz);
    }
    for (const char *psz : tPieces) {
        // Empty strings are dropped as well as null ones, as Tool_WriteV requires. Two of the 16
        // places hold the prefix; pieces beyond the other 14 are left out silently.
        if (psz != nullptr && *psz != '\0' && iPieces < 16) {
            atPieces[iPieces].iov_base = const_cast<char *>(psz);
            atPieces[iPieces++].iov_len = strlen(psz);
        }
    }
    Tool_WriteV(STDERR_FILENO, atPieces, iPieces);
}

/* A usage text with its argument and detail in their places, then the
 * usage lines; at most two of each marker. */
void Tool_SayUsage(const char *pszText, const char *pszArg, const char *pszDetail)
{
    // Places left null are skipped by Tool_Say. "bad type '%A': %D" fills four: "bad type '", the
    // argument, "': " and the detail.
    const char *apszPieces[8] = {};
    char aszText[5][128];
    int iPieces = 0;
    int iTexts = 0;
    const char *p = pszText;
    while (*p != '\0' && iTexts < 5) {
        const char *pszMark = strchr(p, '%');
        const size_t uiLen = pszMark != nullptr ? static_cast<size_t>(pszMark - p) : strlen(p);
        if (uiLen > 0) {
            // Tool_Say needs strings that end in NUL, so the text between markers is copied, cut
            // at 127 bytes. The argument and detail are passed on uncopied, at full length.
            snprintf(aszText[iTexts], sizeof aszText[iTexts], "%.*s", static_cast<int>(uiLen), p);
            apszPieces[iPieces++] = aszText[iTexts++];
        }
        if (pszMark == nullptr) {
            break;
        }
        // Any % takes the byte after it as its marker, and all but A mean the detail, so a text
        // cannot hold a plain percent sign.
        apszPieces[iPieces++] = pszMark[1] == 'A' ? (pszArg != nullptr ? pszArg : "") : pszDetail;
        p = pszMark + 2;
    }
    Tool_Say({apszPieces[0], apszPieces[1], apszPieces[2], apszPieces[3], apszPieces[4], apszPieces[5], "\n",
              s_pszUsage});
}

} // namespace

void Tool_Start(const char *pszProgram, const char *pszUsage)
{
    s_pszProgram = pszProgram;
    s_pszUsage = pszUsage;
}

void Tool_Report(const char *pszMessage, bool bUsage)
{
    Tool_Say({pszMessage, "\n", bUsage ? s_pszUsage : nullptr});
}

void Tool_ReportAbout(const char *pszFile, const char *pszPath, const char *pszMessage)
{
    Tool_Say({pszFile, ": ", pszPath, ": ", pszMessage, "\n"});
}

int Tool_UsageError(int iUsage, const char *pszArg, const char *pszDetail)
{
    Tool_SayUsage(s_apszUsage[iUsage], pszArg, pszDetail);
    return TOOL_EXIT_USAGE;
}

int Tool_OptionError(int iOption, char **argv)
{
    // getopt_long returns ':' for a missing argument only when the option string asks for it, as
    // "+:nt:w:" does. By then optind is past the option.
    if (iOption == ':') {
        return Tool_UsageError(TOOL_USAGE_NEEDS_ARGUMENT, argv[optind - 1]);
    }
    // An unknown short option leaves its letter in optopt, so -nx is reported as -x. For an
    // unknown long option optopt is 0 and the whole word is shown.
    if (optopt != 0) {
        const char szOption[3] = {'-', static_cast<char>(optopt), '\0'};
        return Tool_UsageError(TOOL_USAGE_UNKNOWN_OPTION, szOption);
    }
    return Tool_UsageError(TOOL_USAGE_UNKNOWN_OPTION, argv[optind - 1]);
}

int Tool_NoMemory()
{
    // Tool_Say builds its message on the stack and writes it unbuffered, so this needs no heap.
    Tool_Report("out of memory");
    return TOOL_EXIT_FAILED;
}

int Tool_Finish(int iStatus)
{
    // Buffered output may fail only at the flush, while ferror remembers an earlier failed write.
    // Call this after the last output, or a full disk could pass for success.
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
    // strtod sets errno on a range error but does not clear it on success. "1e400" is refused by
    // errno, "5s" by the leftover s and "2e9" by the limit; *pdSeconds then keeps its old value.
    errno = 0;
    const double dSeconds = strtod(pszText, &pszEnd);
    if (errno != 0 || *pszEnd != '\0' || dSeconds > 1e9) {
        return -1;
    }
    *pdSeconds = dSeconds;
    return 0;
}

int Tool_WriteAll(int iFd, const char *pBuf, size_t uiLen)
{
    struct iovec tPiece = {const_cast<char *>(pBuf), uiLen};
    // Nothing to write is success here, because Tool_WriteV would take the zero from writev as a
    // failure.
    return uiLen != 0 ? Tool_WriteV(iFd, &tPiece, 1) : 0;
}

void Tool_PrintVersion(const char *pszProgram)
{
    // The text may still sit in stdout's buffer, so the caller ends with Tool_Finish to learn
    // whether it was written.
    printf("%s (tavrelonix) %s\n%s\n", pszProgram, TAVRELONIX_VERSION, Tvx_Version());
}
