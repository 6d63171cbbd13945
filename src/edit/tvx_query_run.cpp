/* SPDX-License-Identifier: MIT */
/*
 * tvx_query_run.cpp - a run of a query: the file opened and locked (or the
 * caller's descriptor, or a document in memory), its stamp taken under the
 * lock, and the mode's passes of the library's scan over it.
 *
 * A mode of two passes reads its input twice under the one lock: a regular
 * file from the same offset again, a document in memory as it is. Input
 * that cannot be read twice (a pipe, a FIFO, a terminal) is read whole into
 * memory first, and both passes go over that copy, in the pieces in which a
 * regular file of the same bytes is read.
 */
#include "tvx_query.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tvx_file.h"

namespace {

/* What a run reads. */
struct Source {
    int iFd;             /* -1: the document in memory */
    const char *pDoc;
    size_t uiLen;
    bool bTwice;         /* the descriptor can be read again from iStart */
    off_t iStart;
    int iReadCause;
};

} // namespace

/* Locale-free, at most nine decimals, no trailing zeros. */
void Tvx_FormatSeconds(double dSeconds, char *szOut, size_t uiSize)
{
    uint64_t uiWhole = UINT64_MAX;
    uint64_t uiFraction = 0;
    if (dSeconds < 1e10) {
        const uint64_t uiNano = static_cast<uint64_t>(dSeconds * 1e9 + 0.5);
        uiWhole = uiNano / 1000000000u;
        uiFraction = uiNano % 1000000000u;
    } else if (dSeconds < 1.8e19) {
        uiWhole = static_cast<uint64_t>(dSeconds);
    }
    char acDigits[48];
    size_t uiLen = 0;
    do {
        acDigits[uiLen++] = static_cast<char>('0' + uiWhole % 10);
        uiWhole /= 10;
    } while (uiWhole != 0);
    size_t uiOut = 0;
    while (uiLen > 0 && uiOut + 1 < uiSize) {
        szOut[uiOut++] = acDigits[--uiLen];
    }
    if (uiFraction != 0 && uiOut + 11 < uiSize) {
        szOut[uiOut++] = '.';
        for (uint64_t uiScale = 100000000u; uiFraction != 0; uiScale /= 10) {
            szOut[uiOut++] = static_cast<char>('0' + uiFraction / uiScale);
            uiFraction %= uiScale;
        }
    }
    szOut[uiOut] = '\0';
}

int TvxQuery_Start(TvxQuery *ptQuery, const char *pszName, TvxAnswerFn pfnAnswer, void *pUser)
{
    ptQuery->tName.Truncate(0);
    ptQuery->tName.Append(pszName);
    TvxError_Clear(&ptQuery->tError, ptQuery->tName.Failed() ? nullptr : ptQuery->tName.Data());
    ptQuery->bStamped = false;
    ptQuery->bAnswered = false;
    ptQuery->pfnAnswer = pfnAnswer;
    ptQuery->pUser = pUser;
    ptQuery->uiGiven = 0;
    ptQuery->bNoMemory = false;
    ptQuery->bEnded = false;
    if (ptQuery->tName.Failed()) {
        /* Not kept failed: the next call starts afresh. */
        ptQuery->tName.~TvxBuffer();
        new (&ptQuery->tName) TvxBuffer();
        return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
    }
    if (ptQuery->iMode == TVX_QUERY_ALL && ptQuery->aptPaths.Count() != 1) {
        return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_USAGE, nullptr,
                                  "a TVX_QUERY_ALL query runs with one path");
    }
    return 0;
}

namespace {

/* Whether a single piece of text over the limit fails the run: it fails
 * every answer, and a query of no paths has none. */
bool Run_HasAnswers(const TvxQuery *ptQuery)
{
    return ptQuery->iMode != TVX_QUERY_PATHS || ptQuery->aptPaths.Count() != 0;
}

int Run_Scan(TvxQuery *ptQuery, const Source &tSource, int iPass)
{
    TavrelonixScanHooks tHooks = {nullptr, nullptr, nullptr};
    bool bHooks = false;
    if (ptQuery->ptMode->pfnBegin(ptQuery, iPass, &tHooks, &bHooks) != 0) {
        return -1;
    }
    if (iPass > 1 && tSource.iFd >= 0 && lseek(tSource.iFd, tSource.iStart, SEEK_SET) != tSource.iStart) {
        return TvxError_FailErrno(&ptQuery->tError, tSource.iReadCause, errno);
    }
    TavrelonixScanOutcome tOutcome;
    const TavrelonixScanHooks *ptHooks = bHooks ? &tHooks : nullptr;
    const int iResult = tSource.iFd >= 0 ? Tavrelonix_ScanFd(tSource.iFd, ptHooks, &tOutcome)
                                         : Tavrelonix_ScanBuffer(tSource.pDoc, tSource.uiLen, ptHooks, &tOutcome);
    TvxError *ptError = &ptQuery->tError;
    if (iResult != 0 && tOutcome.iFailure == TAVRELONIX_SCAN_READ) {
        return TvxError_FailErrno(ptError, tSource.iReadCause, tOutcome.iErrno);
    }
    if (iResult != 0 && tOutcome.iFailure == TAVRELONIX_SCAN_PARSE) {
        return TvxError_FailParse(ptError, TVX_CAUSE_PARSE, tOutcome.pszError, tOutcome.ulLine, tOutcome.ulColumn);
    }
    if (iResult != 0) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    if (tOutcome.bPieceTooLong && Run_HasAnswers(ptQuery)) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_PIECE_LONG, nullptr, nullptr, TVX_QUERY_TEXT_MAX);
    }
    if (ptQuery->bNoMemory) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    return ptQuery->ptMode->pfnEnd(ptQuery, iPass) != 0 || TvxError_Failed(ptError) ? -1 : 0;
}

int Run_Passes(TvxQuery *ptQuery, const Source &tSource)
{
    const int iPasses = ptQuery->ptMode->iPasses;
    if (iPasses > 1 && tSource.iFd >= 0 && !tSource.bTwice) {
        TvxBuffer tDoc;
        if (Tvx_ReadToEnd(tSource.iFd, &tDoc) != 0) {
            return errno == ENOMEM ? TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM)
                                   : TvxError_FailErrno(&ptQuery->tError, tSource.iReadCause, errno);
        }
        const Source tCopy = {-1, tDoc.Data(), tDoc.Len(), true, 0, tSource.iReadCause};
        return Run_Passes(ptQuery, tCopy);
    }
    for (int iPass = 1; iPass <= iPasses; iPass++) {
        if (Run_Scan(ptQuery, tSource, iPass) != 0) {
            return -1;
        }
    }
    return 0;
}

/* A descriptor as a source: read twice when it is a regular file. */
int Run_Descriptor(TvxQuery *ptQuery, int iFd, int iReadCause, struct stat *ptStat)
{
    if (fstat(iFd, ptStat) != 0) {
        return TvxError_FailErrno(&ptQuery->tError, iReadCause, errno);
    }
    Source tSource = {iFd, nullptr, 0, false, 0, iReadCause};
    if (S_ISREG(ptStat->st_mode)) {
        tSource.iStart = lseek(iFd, 0, SEEK_CUR);
        tSource.bTwice = tSource.iStart >= 0;
    }
    return Run_Passes(ptQuery, tSource);
}

} // namespace

int TvxQuery_RunBuffer(TvxQuery *ptQuery, const char *pDoc, size_t uiLen)
{
    const Source tSource = {-1, pDoc, uiLen, true, 0, TVX_CAUSE_SYSTEM};
    return Run_Passes(ptQuery, tSource);
}

int TvxQuery_RunNothing(TvxQuery *ptQuery)
{
    for (int iPass = 1; iPass <= ptQuery->ptMode->iPasses; iPass++) {
        TavrelonixScanHooks tHooks = {nullptr, nullptr, nullptr};
        bool bHooks = false;
        if (ptQuery->ptMode->pfnBegin(ptQuery, iPass, &tHooks, &bHooks) != 0 ||
            ptQuery->ptMode->pfnEnd(ptQuery, iPass) != 0 || TvxError_Failed(&ptQuery->tError)) {
            return -1;
        }
    }
    return 0;
}

extern "C" {

int Tvx_QueryFile(TvxQuery *ptQuery, const char *pszFile, TvxAnswerFn pfnAnswer, void *pUser)
{
    if (ptQuery == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (pszFile != nullptr && ptQuery->ptLayers != nullptr) {
        const TvxTop tTop = {pszFile, -1, nullptr, nullptr, 0};
        return TvxQueryLayers_Run(ptQuery, tTop, pfnAnswer, pUser);
    }
    if (TvxQuery_Start(ptQuery, pszFile != nullptr ? pszFile : "", pfnAnswer, pUser) != 0) {
        return -1;
    }
    TvxError *ptError = &ptQuery->tError;
    if (pszFile == nullptr) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_USAGE, nullptr, "Tvx_QueryFile: no file");
    }
    /* Closing it releases the lock, on every way out. */
    TvxFd tFd(open(pszFile, O_RDONLY | O_CLOEXEC));
    if (!tFd.IsOpen()) {
        return TvxError_FailErrno(ptError, TVX_CAUSE_SYSTEM, errno);
    }
    if (Tvx_LockExclusive(tFd.Get(), ptQuery->dWait) != 0) {
        if (errno != EWOULDBLOCK) {
            return TvxError_FailErrno(ptError, TVX_CAUSE_LOCK, errno);
        }
        char szSeconds[48];
        Tvx_FormatSeconds(ptQuery->dWait, szSeconds, sizeof szSeconds);
        return TvxError_FailAbout(ptError, TVX_CAUSE_LOCKED, nullptr, szSeconds);
    }
    struct stat tStat;
    if (Run_Descriptor(ptQuery, tFd.Get(), TVX_CAUSE_SYSTEM, &tStat) != 0) {
        return -1;
    }
    Tvx_StampOf(tStat, &ptQuery->tStamp);
    ptQuery->bStamped = true;
    return 0;
}

int Tvx_QueryFd(TvxQuery *ptQuery, int iFd, const char *pszName, TvxAnswerFn pfnAnswer, void *pUser)
{
    if (ptQuery == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (ptQuery->ptLayers != nullptr) {
        const TvxTop tTop = {nullptr, iFd, pszName, nullptr, 0};
        return TvxQueryLayers_Run(ptQuery, tTop, pfnAnswer, pUser);
    }
    if (TvxQuery_Start(ptQuery, pszName != nullptr ? pszName : "-", pfnAnswer, pUser) != 0) {
        return -1;
    }
    struct stat tStat;
    return Run_Descriptor(ptQuery, iFd, pszName != nullptr ? TVX_CAUSE_SYSTEM : TVX_CAUSE_STDIN, &tStat);
}

int Tvx_QueryBuffer(TvxQuery *ptQuery, const void *pDoc, size_t uiLen, const char *pszName, TvxAnswerFn pfnAnswer,
                    void *pUser)
{
    if (ptQuery == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (ptQuery->ptLayers != nullptr && (pDoc != nullptr || uiLen == 0)) {
        const TvxTop tTop = {nullptr, -1, pszName, pDoc != nullptr ? pDoc : "", uiLen};
        return TvxQueryLayers_Run(ptQuery, tTop, pfnAnswer, pUser);
    }
    if (TvxQuery_Start(ptQuery, pszName != nullptr ? pszName : "-", pfnAnswer, pUser) != 0) {
        return -1;
    }
    if (pDoc == nullptr && uiLen != 0) {
        return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_USAGE, nullptr, "Tvx_QueryBuffer: no document");
    }
    const Source tSource = {-1, static_cast<const char *>(pDoc), uiLen, true, 0, TVX_CAUSE_SYSTEM};
    return Run_Passes(ptQuery, tSource);
}

} // extern "C"
