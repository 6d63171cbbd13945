/* SPDX-License-Identifier: MIT */
/*
 * tool_common.cpp - what the command-line tools share. The messages of
 * both tools come first, each worded once.
 */
#include "tool_common.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <time.h>

#include "tavrelonix.h"

#ifndef TAVRELONIX_VERSION
#error "TAVRELONIX_VERSION must be defined by the build"
#endif

namespace {

/* What each cause says (see ToolCause for %F, %S, %D, %N and %E). */
const char *Tool_CauseText(int iCause)
{
    switch (static_cast<ToolCause>(iCause)) {
    case TOOL_CAUSE_NONE: return "no error";
    case TOOL_CAUSE_SYSTEM: return "%F: %E";
    case TOOL_CAUSE_LOCKED: return "%F: locked by another process, gave up after %D seconds";
    case TOOL_CAUSE_LOCK: return "%F: cannot lock: %E";
    case TOOL_CAUSE_STDOUT: return "cannot write standard output";

    case GET_CAUSE_STDIN: return "standard input: %E";
    case GET_CAUSE_PARSE: return "%F: %D at line %N";
    case GET_CAUSE_TEXT_LONG: return "%F: %S: text over the limit of %N characters";
    case GET_CAUSE_PIECE_LONG: return "%F: a piece of text over the limit of %N bytes";
    case GET_CAUSE_MEMORY: return "%E";
    case GET_CAUSE_SEVERAL: return "%F: %S names more than one element (use --all)";

    case SET_CAUSE_MEMORY_ALONE: return "out of memory";
    case SET_CAUSE_TYPE: return "%F: %S: %D";

    case TOOL_USAGE_UNKNOWN_OPTION: return "%S: unknown option";
    case TOOL_USAGE_NEEDS_ARGUMENT: return "%S: needs an argument";
    case TOOL_USAGE_SECONDS: return "%S: not a number of seconds for -w";
    case TOOL_USAGE_ALONE: return "--all, --list, --check, --help and --version go alone";
    case TOOL_USAGE_NO_OTHER: return "%S: takes no other argument";
    case TOOL_USAGE_NO_FILE: return "no FILE";
    case TOOL_USAGE_NO_PATH: return "%S: no PATH after FILE";
    case TOOL_USAGE_OPTION_AFTER_FILE: return "%S: options go before FILE";
    case TOOL_USAGE_BAD_PATH: return "%S: not an element path: expected %D at character %N";
    case TOOL_USAGE_BAD_TYPE: return "bad type '%S': %D";
    case GET_USAGE_DEFAULT_ALONE: return "-d goes with PATH arguments only";
    case GET_USAGE_LIST_ONE: return "--list takes one FILE";
    case GET_USAGE_CHECK_SOME: return "--check takes at least one FILE";
    case GET_USAGE_ALL_ONE: return "--all takes FILE and one PATH";
    case GET_USAGE_TYPE_PATHS: return "-t goes with PATH arguments and --all only";
    case GET_USAGE_DEFAULT_TYPE: return "-d: %D";
    case GET_USAGE_ORIGIN_LIST: return "--origin goes with --list";
    case GET_USAGE_FOLLOW: return "--follow goes with PATH arguments, --all or --list, on a FILE that is not -";
    case SET_USAGE_NO_PAIR: return "%S: no PATH VALUE after FILE";
    case SET_USAGE_NO_VALUE: return "%S: no VALUE after PATH";
    case SET_USAGE_MODES: return "--add, --delete and --reset do not go together";
    case SET_USAGE_TYPE_DELETE: return "-t does not go with --delete or --reset";
    }
    return "unknown error";
}

const char *s_pszProgram = "tavrelonix";
const char *s_pszUsage = "";

/* Where a message goes, piece by piece. */
typedef void (*ToolPut)(void *pUser, const char *p, size_t uiLen);

/* The message of a record, its markers filled in. */
void Tool_Expand(const ToolError &tError, bool bWithFile, ToolPut pfnPut, void *pUser)
{
    const char *p = Tool_CauseText(tError.iCause);
    if (!bWithFile && strncmp(p, "%F: ", 4) == 0) {
        p += 4;
    }
    for (; *p != '\0'; p++) {
        if (p[0] != '%' || p[1] == '\0') {
            pfnPut(pUser, p, 1);
            continue;
        }
        const char *pszPart = nullptr;
        char szNumber[24];
        switch (*++p) {
        case 'F':
            pszPart = tError.pszFile != nullptr ? tError.pszFile : "";
            break;
        case 'S':
            pszPart = tError.szSubject;
            break;
        case 'D':
            pszPart = tError.szDetail;
            break;
        case 'N':
            snprintf(szNumber, sizeof szNumber, "%lu", tError.ulNumber);
            pszPart = szNumber;
            break;
        case 'E':
            pszPart = strerror(tError.iErrno);
            break;
        default:
            pfnPut(pUser, p - 1, 2);
            break;
        }
        if (pszPart != nullptr) {
            pfnPut(pUser, pszPart, strlen(pszPart));
        }
    }
}

void Tool_PutBuffer(void *pUser, const char *p, size_t uiLen)
{
    static_cast<ToolBuffer *>(pUser)->Append(p, uiLen);
}

void Tool_PutStderr(void *, const char *p, size_t uiLen)
{
    fwrite(p, 1, uiLen, stderr);
}

/* The message as one write: "PROGRAM: MESSAGE\n" and the tail. */
void Tool_Write(const ToolError &tError, const char *pszTail)
{
    ToolBuffer tLine;
    tLine.Append(s_pszProgram);
    tLine.Append(": ");
    Tool_Message(tError, &tLine);
    tLine.Append("\n");
    tLine.Append(pszTail);
    if (!tLine.Failed()) {
        fwrite(tLine.Data(), 1, tLine.Len(), stderr);
        return;
    }
    /* No memory for the line: the same, in pieces. */
    fprintf(stderr, "%s: ", s_pszProgram);
    Tool_Expand(tError, true, Tool_PutStderr, nullptr);
    fprintf(stderr, "\n%s", pszTail);
}

} // namespace

char *Tool_CopyText(char *szTo, size_t uiSize, const char *p, size_t uiLen)
{
    if (uiLen >= uiSize) {
        uiLen = uiSize - 1;
    }
    memcpy(szTo, p, uiLen);
    szTo[uiLen] = '\0';
    return szTo;
}

bool ToolBuffer::Reserve(size_t uiLen)
{
    if (m_bFailed) {
        return false;
    }
    if (uiLen < m_uiSize) {
        return true;
    }
    size_t uiSize = m_uiSize != 0 ? m_uiSize : 256;
    while (uiSize <= uiLen) {
        if (uiSize > static_cast<size_t>(-1) / 2) {
            m_bFailed = true;
            return false;
        }
        uiSize *= 2;
    }
    char *p = static_cast<char *>(realloc(m_p, uiSize));
    if (p == nullptr) {
        m_bFailed = true;
        return false;
    }
    m_p = p;
    m_uiSize = uiSize;
    m_p[m_uiLen] = '\0';
    return true;
}

bool ToolBuffer::Append(const void *p, size_t uiLen)
{
    if (uiLen > static_cast<size_t>(-1) - 1 - m_uiLen) {
        m_bFailed = true;
        return false;
    }
    if (!Reserve(m_uiLen + uiLen)) {
        return false;
    }
    if (uiLen != 0) {
        memcpy(m_p + m_uiLen, p, uiLen);
    }
    Grew(uiLen);
    return true;
}

int Tool_Fail(ToolError *ptError, int iCause)
{
    return Tool_FailAbout(ptError, iCause, "");
}

int Tool_FailErrno(ToolError *ptError, int iCause, int iErrno, const char *pszSubject, const char *pszDetail)
{
    if (!ptError->Failed()) {
        Tool_FailAbout(ptError, iCause, pszSubject, pszDetail);
        ptError->iErrno = iErrno;
    }
    return -1;
}

int Tool_FailAbout(ToolError *ptError, int iCause, const char *pszSubject, const char *pszDetail,
                   unsigned long ulNumber)
{
    if (ptError->Failed()) {
        return -1;
    }
    ptError->iCause = iCause;
    ptError->iErrno = 0;
    ptError->ulNumber = ulNumber;
    pszSubject = pszSubject != nullptr ? pszSubject : "";
    Tool_CopyText(ptError->szSubject, sizeof ptError->szSubject, pszSubject, strlen(pszSubject));
    pszDetail = pszDetail != nullptr ? pszDetail : "";
    Tool_CopyText(ptError->szDetail, sizeof ptError->szDetail, pszDetail, strlen(pszDetail));
    return -1;
}

void Tool_Start(const char *pszProgram, const char *pszUsage)
{
    s_pszProgram = pszProgram;
    s_pszUsage = pszUsage;
}

void Tool_Message(const ToolError &tError, ToolBuffer *ptOut, bool bWithFile)
{
    Tool_Expand(tError, bWithFile, Tool_PutBuffer, ptOut);
}

void Tool_Report(const ToolError &tError)
{
    Tool_Write(tError, "");
}

int Tool_UsageError(int iCause, const char *pszArg, const char *pszDetail, unsigned long ulNumber)
{
    ToolError tError(nullptr);
    Tool_FailAbout(&tError, iCause, pszArg, pszDetail, ulNumber);
    Tool_Write(tError, s_pszUsage);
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

int Tool_Finish(int iStatus)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        ToolError tError(nullptr);
        Tool_Fail(&tError, TOOL_CAUSE_STDOUT);
        Tool_Report(tError);
        return TOOL_EXIT_FAILED;
    }
    return iStatus;
}

size_t Tool_DecodeUtf8(const unsigned char *puc, unsigned long *pulChar)
{
    unsigned long ulChar;
    size_t uiLen;
    if (puc[0] < 0x80) {
        *pulChar = puc[0];
        return 1;
    }
    if (puc[0] >= 0xC2 && puc[0] <= 0xDF) {
        ulChar = puc[0] & 0x1Fu;
        uiLen = 2;
    } else if (puc[0] >= 0xE0 && puc[0] <= 0xEF) {
        ulChar = puc[0] & 0x0Fu;
        uiLen = 3;
    } else if (puc[0] >= 0xF0 && puc[0] <= 0xF4) {
        ulChar = puc[0] & 0x07u;
        uiLen = 4;
    } else {
        return 0;
    }
    for (size_t i = 1; i < uiLen; i++) {
        if ((puc[i] & 0xC0) != 0x80) {
            return 0;
        }
        ulChar = (ulChar << 6) | (puc[i] & 0x3Fu);
    }
    /* Overlong forms, surrogates and values past U+10FFFF are not characters. */
    static constexpr unsigned long aulMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ulChar < aulMin[uiLen] || ulChar > 0x10FFFF || (ulChar >= 0xD800 && ulChar <= 0xDFFF)) {
        return 0;
    }
    *pulChar = ulChar;
    return uiLen;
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

namespace {

/* flock with its EINTR retried. */
int Tool_Flock(int iFd, int iOperation)
{
    int iResult;
    do {
        iResult = flock(iFd, iOperation);
    } while (iResult != 0 && errno == EINTR);
    return iResult;
}

} // namespace

double Tool_Now()
{
    struct timespec tNow;
    clock_gettime(CLOCK_MONOTONIC, &tNow);
    return static_cast<double>(tNow.tv_sec) + static_cast<double>(tNow.tv_nsec) / 1e9;
}

int Tool_LockExclusive(int iFd, double dSeconds)
{
    if (dSeconds < 0) {
        return Tool_Flock(iFd, LOCK_EX);
    }

    /* Tries without blocking until the time is up: no timer signal, which
     * another thread (or a sanitizer's runtime, which may restart the
     * interrupted call) could take instead of this one. The pause grows
     * from 1 ms to 20 ms, so a lock let go is had soon after. */
    const double dEnd = Tool_Now() + dSeconds;
    long lPauseNs = 1000000;
    for (;;) {
        if (Tool_Flock(iFd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EWOULDBLOCK) {
            return -1;
        }
        const double dLeft = dEnd - Tool_Now();
        if (dLeft <= 0) {
            errno = EWOULDBLOCK;
            return -1;
        }
        const double dStep = static_cast<double>(lPauseNs) / 1e9;
        const double dPause = dLeft < dStep ? dLeft : dStep;
        struct timespec tPause;
        tPause.tv_sec = static_cast<time_t>(dPause);
        tPause.tv_nsec = static_cast<long>((dPause - static_cast<double>(tPause.tv_sec)) * 1e9);
        nanosleep(&tPause, nullptr);
        if (lPauseNs < 20000000) {
            lPauseNs *= 2;
        }
    }
}

int Tool_ReadToEnd(int iFd, ToolBuffer *ptBuf)
{
    for (;;) {
        /* The room left, or as much again as is held: the buffer doubles. */
        if (ptBuf->Room() == 0 && !ptBuf->Reserve(ptBuf->Len() < 8192 ? 8192 : ptBuf->Len() * 2)) {
            errno = ENOMEM;
            return -1;
        }
        const ssize_t iRead = read(iFd, ptBuf->Writable() + ptBuf->Len(), ptBuf->Room());
        if (iRead == 0) {
            return 0;
        }
        if (iRead < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        ptBuf->Grew(static_cast<size_t>(iRead));
    }
}

int Tool_AnonymousFile()
{
    int iFd = memfd_create(s_pszProgram, MFD_CLOEXEC);
    if (iFd < 0) {
        /* Kernels without memfd: an unlinked temporary file does as well. */
        const char *pszDir = getenv("TMPDIR");
        char szName[PATH_MAX];
        if (pszDir == nullptr || *pszDir == '\0') {
            pszDir = "/tmp";
        }
        if (snprintf(szName, sizeof szName, "%s/%s.XXXXXX", pszDir, s_pszProgram) >= static_cast<int>(sizeof szName)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        iFd = mkostemp(szName, O_CLOEXEC);
        if (iFd >= 0) {
            unlink(szName);
        }
    }
    return iFd;
}

int Tool_WriteAll(int iFd, const char *pBuf, size_t uiLen)
{
    while (uiLen > 0) {
        const ssize_t iWritten = write(iFd, pBuf, uiLen);
        if (iWritten < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        pBuf += iWritten;
        uiLen -= static_cast<size_t>(iWritten);
    }
    return 0;
}

void Tool_PrintVersion(const char *pszProgram)
{
    printf("%s (tavrelonix) %s\n%s\n", pszProgram, TAVRELONIX_VERSION, tavrelonix_rcsid);
}
