/* SPDX-License-Identifier: MIT */
/*
 * tvx_change.cpp - the change calls (tavrelonix-edit.h, "Changes"): a
 * handle that takes operations in order, locks and reads its document, and
 * makes one new version of it, step by step.
 *
 * Consecutive operations of one kind are a step (tvx_plan.h), planned
 * against the version that the steps before made. The versions between
 * steps are made and read back in memory; the last is written from the
 * plan's pieces to a temporary file beside the file (or to a scratch file,
 * or the caller's buffer, for a preview) and read back from there. A
 * change of one step holds one copy of the document: the old version as
 * read, from which the new one is written piece by piece.
 */
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "tavrelonix-edit.h"
#include "tvx_change_layers.h"
#include "tvx_file.h"
#include "tvx_plan.h"
#include "tvx_replace.h"

namespace {

enum Source { SOURCE_FILE, SOURCE_FD, SOURCE_BUFFER };

/* One operation as given: its path and value (none for a delete), each
 * ended by a NUL, in one block of its own, so that a failed allocation
 * costs only the operation it was for. */
struct Op {
    int iKind;
    char *pBlock;
    size_t uiValue; /* the value's offset in the block; 0: none */
};

/* A buffer that can be let go of, memory and all. */
class Held {
public:
    Held() = default;
    ~Held() { Drop(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    bool Make()
    {
        Drop();
        void *p = malloc(sizeof(TvxBuffer));
        m_ptBuf = p != nullptr ? new (p) TvxBuffer() : nullptr;
        return m_ptBuf != nullptr;
    }
    void Drop()
    {
        if (m_ptBuf != nullptr) {
            m_ptBuf->~TvxBuffer();
            free(m_ptBuf);
            m_ptBuf = nullptr;
        }
    }
    TvxBuffer *Get() const { return m_ptBuf; }

private:
    TvxBuffer *m_ptBuf = nullptr;
};

} // namespace

struct TvxChange {
    TvxError tError;
    int iSource = SOURCE_FILE;
    const char *pszName = nullptr; /* the file, or the name in messages: the handle's copy */
    int iFd = -1;
    double dWait = -1;
    unsigned int uiOptions = 0;
    bool bCommitted = false;
    Held tDoc;                    /* the document, once read (a file's, under its lock) */
    TvxArray<Op> atOps;           /* their blocks freed with the operations */
    TvxReplace tReplace;
    /* Defaults under the file (Tvx_ChangeDefaults), or resets: a stack. */
    TvxStack tStack;
    TvxMerged tMerged;
    bool bLowerRead = false;      /* the lower layers, read for this commit */
};

namespace {

/* What the last step's new version is written to. */
struct Output {
    int iMode;
    int iFd;        /* OUT_FD */
    char *pBuf;     /* OUT_BUFFER */
    size_t uiSize;
    size_t *puiLen;
};
enum OutMode { OUT_COMMIT, OUT_FD, OUT_BUFFER };

/* A document in memory: the one read, or a version between steps. */
struct Version {
    const char *pDoc;
    size_t uiLen;
};

TvxChange *Change_Make(int iSource, const char *pszName)
{
    const size_t uiName = strlen(pszName);
    void *p = malloc(sizeof(TvxChange) + uiName + 1);
    if (p == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    /* Default-initialised: its records and names are filled before use. */
    TvxChange *ptChange = new (p) TvxChange;
    char *pszCopy = static_cast<char *>(p) + sizeof(TvxChange);
    memcpy(pszCopy, pszName, uiName + 1);
    ptChange->iSource = iSource;
    ptChange->pszName = pszCopy;
    TvxError_Clear(&ptChange->tError, pszCopy);
    return ptChange;
}

/* Every call starts with an empty record about the handle's document. */
void Change_Begin(TvxChange *ptChange)
{
    TvxError_Clear(&ptChange->tError, ptChange->pszName);
}

int Change_Usage(TvxChange *ptChange, const char *pszHow)
{
    return TvxError_FailAbout(&ptChange->tError, TVX_CAUSE_USAGE, nullptr, pszHow);
}

/* 0 when pszValue can be set (valid UTF-8, no byte below 0x20, only
 * characters a document can hold, at most TVX_TEXT_MAX bytes; with
 * bWhiteSpace also tabs and line ends), else the cause. */
int Change_ValueCause(const char *p, size_t uiLen, bool bWhiteSpace)
{
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(p);
    const unsigned char *pucEnd = puc + uiLen;
    while (puc < pucEnd) {
        unsigned long ulChar;
        if (*puc < 0x20 && !(bWhiteSpace && (*puc == '\t' || *puc == '\n' || *puc == '\r'))) {
            return TVX_CAUSE_VALUE_CONTROL;
        }
        const size_t uiChar = Tvx_DecodeUtf8(puc, &ulChar);
        if (uiChar == 0 || uiChar > static_cast<size_t>(pucEnd - puc)) {
            return TVX_CAUSE_VALUE_UTF8;
        }
        if (ulChar == 0xFFFE || ulChar == 0xFFFF) {
            return TVX_CAUSE_VALUE_CHARACTER;
        }
        puc += uiChar;
    }
    return TVX_CAUSE_NONE;
}

/* Whether a path can be given for an operation of iKind: 0, or -1 with the
 * cause (in the order the tool has always said them). */
int Change_CheckPath(TvxChange *ptChange, int iKind, const char *pszPath)
{
    TvxError *ptError = &ptChange->tError;
    TvxPath tPath;
    const char *pszWhy = nullptr;
    size_t uiAt = 0;
    if (tPath.Parse(pszPath, &pszWhy, &uiAt) != 0) {
        return pszWhy != nullptr ? TvxError_FailPath(ptError, pszPath, pszWhy, uiAt)
                                 : TvxError_Fail(ptError, TVX_CAUSE_MEMORY_ALONE);
    }
    if (strlen(pszPath) > TVX_TEXT_MAX) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_PATH_LONG, pszPath);
    }
    /* A selector's value is what a new element gets; a deleted one is only
     * looked for. */
    for (size_t j = 0; iKind != TVX_OP_DELETE && iKind != TVX_OP_RESET && j < tPath.Selectors(); j++) {
        const TvxSelector &tSel = tPath.Selector(j);
        if (tSel.ulIndex == 0 && Change_ValueCause(tSel.pValue, tSel.uiValue, true) != TVX_CAUSE_NONE) {
            return TvxError_FailAbout(ptError, TVX_CAUSE_SELECTOR_VALUE, pszPath);
        }
    }
    if (iKind != TVX_OP_SET && iKind != TVX_OP_RESET && tPath.Steps() == 1 && tPath.Attr() == nullptr) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_ROOT_PATH, pszPath);
    }
    if (iKind == TVX_OP_ADD) {
        const TvxStep &tLast = tPath.Step(tPath.Steps() - 1);
        bool bPosition = false;
        for (size_t j = 0; j < tLast.uiSelectors; j++) {
            bPosition = bPosition || tPath.Selector(tLast.uiFirst + j).ulIndex != 0;
        }
        if (bPosition || tPath.Attr() != nullptr) {
            return TvxError_FailAbout(ptError, TVX_CAUSE_ADD_LAST, pszPath);
        }
    }
    return 0;
}

/* Checks an operation and keeps it: 0, or -1 with the cause. */
int Change_Add(TvxChange *ptChange, int iKind, const char *pszPath, const char *pszValue)
{
    Change_Begin(ptChange);
    if (ptChange->bCommitted) {
        return Change_Usage(ptChange, "the change was committed: abandon it to take new operations");
    }
    if (pszPath == nullptr || (iKind != TVX_OP_DELETE && iKind != TVX_OP_RESET && pszValue == nullptr)) {
        return Change_Usage(ptChange, "a path (and for a set or an add, a value) is needed");
    }
    if (Change_CheckPath(ptChange, iKind, pszPath) != 0) {
        return -1;
    }
    if (pszValue != nullptr && iKind != TVX_OP_DELETE && iKind != TVX_OP_RESET) {
        const size_t uiValue = strlen(pszValue);
        const int iCause = uiValue > TVX_TEXT_MAX ? TVX_CAUSE_VALUE_LONG : Change_ValueCause(pszValue, uiValue, false);
        if (iCause != TVX_CAUSE_NONE) {
            return TvxError_FailAbout(&ptChange->tError, iCause, pszPath);
        }
    }
    const size_t uiPath = strlen(pszPath) + 1;
    const size_t uiValue = iKind != TVX_OP_DELETE && iKind != TVX_OP_RESET ? strlen(pszValue) + 1 : 0;
    char *pBlock = static_cast<char *>(malloc(uiPath + uiValue));
    Op *ptOp = pBlock != nullptr ? ptChange->atOps.Add() : nullptr;
    if (ptOp == nullptr) {
        free(pBlock);
        return TvxError_Fail(&ptChange->tError, TVX_CAUSE_MEMORY_ALONE);
    }
    memcpy(pBlock, pszPath, uiPath);
    if (uiValue != 0) {
        memcpy(pBlock + uiPath, pszValue, uiValue);
    }
    *ptOp = {iKind, pBlock, uiValue != 0 ? uiPath : 0};
    return 0;
}

/* The document, read once: a file's opened and locked first. */
int Change_Load(TvxChange *ptChange)
{
    TvxError *ptError = &ptChange->tError;
    if (ptChange->tDoc.Get() != nullptr) {
        return 0;
    }
    int iFd = ptChange->iFd;
    if (ptChange->iSource == SOURCE_FILE) {
        if (TvxReplace_Lock(&ptChange->tReplace, ptChange->pszName, ptChange->dWait, ptError) != 0) {
            return -1;
        }
        iFd = ptChange->tReplace.tFile.Get();
    }
    if (!ptChange->tDoc.Make()) {
        TvxReplace_Abandon(&ptChange->tReplace);
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    struct stat tStat;
    if (fstat(iFd, &tStat) == 0 && S_ISREG(tStat.st_mode) && tStat.st_size > 0) {
        /* Room for one byte more, for the read that finds the end. */
        ptChange->tDoc.Get()->Reserve(static_cast<size_t>(tStat.st_size) + 1);
    }
    if (Tvx_ReadToEnd(iFd, ptChange->tDoc.Get()) != 0) {
        const int iErrno = errno;
        ptChange->tDoc.Drop();
        TvxReplace_Abandon(&ptChange->tReplace);
        return iErrno == ENOMEM ? TvxError_Fail(ptError, TVX_CAUSE_NOMEM)
                                : TvxError_FailErrno(ptError, TVX_CAUSE_READ, iErrno);
    }
    return 0;
}

void Change_DropOps(TvxChange *ptChange)
{
    for (size_t i = 0; i < ptChange->atOps.Count(); i++) {
        free(ptChange->atOps[i].pBlock);
    }
    ptChange->atOps.Resize(0);
}

/* What a failed step or output returns. */
int Change_Failed(const TvxChange *ptChange)
{
    return Tvx_ErrorCode(&ptChange->tError) == TVX_E_ABSENT ? TVX_NONE : TVX_FAILED;
}

} // namespace

namespace {

/* The operations to plan, in order. */
struct Program {
    const TvxStepOp *ptOps;
    size_t uiOps;
};

/* The pairs of all operations, in order; false when memory ran out. */
bool Change_Pairs(const Program &tProgram, TvxArray<TvxPair> *patPairs)
{
    if (!patPairs->Resize(tProgram.uiOps)) {
        return false;
    }
    for (size_t i = 0; i < tProgram.uiOps; i++) {
        (*patPairs)[i].pszPath = tProgram.ptOps[i].pszPath;
        (*patPairs)[i].pszValue = tProgram.ptOps[i].pszValue;
    }
    return true;
}

/* The end of the step that starts at operation uiFirst: the operations of
 * its kind that follow it, up to one that starts a step of its own. */
size_t Change_StepEnd(const Program &tProgram, size_t uiFirst)
{
    size_t uiEnd = uiFirst + 1;
    while (uiEnd < tProgram.uiOps && tProgram.ptOps[uiEnd].iKind == tProgram.ptOps[uiFirst].iKind &&
           !tProgram.ptOps[uiEnd].bBreak) {
        uiEnd++;
    }
    return uiFirst < tProgram.uiOps ? uiEnd : uiFirst;
}

/* Writes the new version, piece by piece; -1 with errno. */
int Change_WritePieces(int iFd, const TvxPlan &tPlan, const Version &tIn)
{
    for (size_t i = 0; i < TvxPlan_Pieces(tPlan); i++) {
        size_t uiLen;
        const char *p = TvxPlan_Piece(tPlan, tIn.pDoc, tIn.uiLen, i, &uiLen);
        if (Tvx_WriteAll(iFd, p, uiLen) != 0) {
            return -1;
        }
    }
    return 0;
}

/* Copies the new version into pTo, which holds its length. */
void Change_CopyPieces(char *pTo, const TvxPlan &tPlan, const Version &tIn)
{
    for (size_t i = 0; i < TvxPlan_Pieces(tPlan); i++) {
        size_t uiLen;
        const char *p = TvxPlan_Piece(tPlan, tIn.pDoc, tIn.uiLen, i, &uiLen);
        if (uiLen != 0) {
            memcpy(pTo, p, uiLen);
            pTo += uiLen;
        }
    }
}

/* Whether the new version, made of tIn by the plan, is tOld byte for byte. */
bool Change_SameAs(const TvxPlan &tPlan, const Version &tIn, const Version &tOld)
{
    if (tIn.pDoc == tOld.pDoc) {
        return TvxPlan_Unchanged(tPlan, tIn.pDoc);
    }
    if (TvxPlan_NewLen(tPlan, tIn.uiLen) != tOld.uiLen) {
        return false;
    }
    size_t uiAt = 0;
    for (size_t i = 0; i < TvxPlan_Pieces(tPlan); i++) {
        size_t uiLen;
        const char *p = TvxPlan_Piece(tPlan, tIn.pDoc, tIn.uiLen, i, &uiLen);
        if (uiLen != 0 && memcmp(tOld.pDoc + uiAt, p, uiLen) != 0) {
            return false;
        }
        uiAt += uiLen;
    }
    return true;
}

/* The version a step makes, between steps: in memory, read back there. */
char *Change_Between(const TvxPlan &tPlan, const Version &tIn, size_t *puiLen, TvxError *ptError)
{
    const size_t uiLen = TvxPlan_NewLen(tPlan, tIn.uiLen);
    char *pNew = static_cast<char *>(malloc(uiLen != 0 ? uiLen : 1));
    if (pNew == nullptr) {
        TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
        return nullptr;
    }
    Change_CopyPieces(pNew, tPlan, tIn);
    if (TvxReadBack_Buffer(pNew, uiLen, tPlan, ptError) != 0) {
        free(pNew);
        return nullptr;
    }
    *puiLen = uiLen;
    return pNew;
}

/* The last version replaces the file: written beside it, read back from
 * there, flushed and renamed over it. */
int Change_Replace(TvxChange *ptChange, const TvxPlan &tPlan, const Version &tIn, const Version &tOld)
{
    TvxError *ptError = &ptChange->tError;
    TvxReplace *ptReplace = &ptChange->tReplace;
    if (Change_SameAs(tPlan, tIn, tOld)) {
        TvxReplace_Sweep(ptReplace);
        return TVX_DONE; /* nothing to write: spares the flash a cycle */
    }
    if (TvxReplace_Begin(ptReplace, ptError) != 0) {
        return TVX_FAILED;
    }
    const int iTemp = ptReplace->tTemp.Get();
    if (Change_WritePieces(iTemp, tPlan, tIn) != 0) {
        TvxError_FailErrno(ptError, TVX_CAUSE_WRITE, errno, ptReplace->tTarget.Get());
        return TVX_FAILED; /* the caller's abandon removes the temporary file */
    }
    if (lseek(iTemp, 0, SEEK_SET) != 0) {
        TvxError_FailErrno(ptError, TVX_CAUSE_VERIFY_READ, errno);
        return TVX_FAILED;
    }
    if (TvxReadBack_Fd(iTemp, tPlan, ptError) != 0) {
        return TVX_FAILED;
    }
    return TvxReplace_Commit(ptReplace, (ptChange->uiOptions & TVX_CHANGE_NO_SYNC) != 0, ptError);
}

/* A dry run to a descriptor: checked in a file without a name, then
 * written, without the lock, which printing does not need. */
int Change_PreviewTo(TvxChange *ptChange, int iOutFd, const TvxPlan &tPlan, const Version &tIn)
{
    TvxError *ptError = &ptChange->tError;
    TvxReplace_Abandon(&ptChange->tReplace);
    TvxFd tScratch(Tvx_AnonymousFile());
    if (!tScratch.IsOpen() || Change_WritePieces(tScratch.Get(), tPlan, tIn) != 0 ||
        lseek(tScratch.Get(), 0, SEEK_SET) != 0) {
        TvxError_FailErrno(ptError, TVX_CAUSE_SCRATCH, errno);
        return TVX_FAILED;
    }
    if (TvxReadBack_Fd(tScratch.Get(), tPlan, ptError) != 0) {
        return TVX_FAILED;
    }
    if (Change_WritePieces(iOutFd, tPlan, tIn) != 0) {
        TvxError_FailErrno(ptError, TVX_CAUSE_OUTPUT, errno);
        return TVX_FAILED;
    }
    return 0;
}

/* A dry run into the caller's buffer, checked there. */
int Change_PreviewInto(TvxChange *ptChange, const Output &tOut, const TvxPlan &tPlan, const Version &tIn)
{
    TvxError *ptError = &ptChange->tError;
    const size_t uiLen = TvxPlan_NewLen(tPlan, tIn.uiLen);
    if (tOut.puiLen != nullptr) {
        *tOut.puiLen = uiLen;
    }
    if (uiLen > tOut.uiSize) {
        TvxError_FailAbout(ptError, TVX_CAUSE_PREVIEW_SIZE, nullptr, nullptr, uiLen);
        return TVX_FAILED;
    }
    Change_CopyPieces(tOut.pBuf, tPlan, tIn);
    return TvxReadBack_Buffer(tOut.pBuf, uiLen, tPlan, ptError) == 0 ? 0 : TVX_FAILED;
}

/* Plans step after step, then writes the last version where it goes. */
int Change_Run(TvxChange *ptChange, const Output &tOut, const Program &tProgram)
{
    TvxError *ptError = &ptChange->tError;
    TvxArray<TvxPair> atPairs;
    if (!Change_Pairs(tProgram, &atPairs)) {
        TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
        return TVX_FAILED;
    }
    const Version tOld = {ptChange->tDoc.Get()->Data(), ptChange->tDoc.Get()->Len()};
    Version tCur = tOld;
    TvxOwned<char> tBetween; /* the version the last step made */
    for (size_t uiFirst = 0;;) {
        const size_t uiEnd = Change_StepEnd(tProgram, uiFirst);
        TvxPlan tPlan;
        if (uiEnd > uiFirst && TvxPlan_Make(tCur.pDoc, tCur.uiLen, tProgram.ptOps[uiFirst].iKind,
                                            &atPairs[uiFirst], uiEnd - uiFirst, &tPlan, ptError) != 0) {
            return Change_Failed(ptChange);
        }
        if (uiEnd == atPairs.Count()) {
            if (tOut.iMode == OUT_COMMIT) {
                return Change_Replace(ptChange, tPlan, tCur, tOld);
            }
            return tOut.iMode == OUT_FD ? Change_PreviewTo(ptChange, tOut.iFd, tPlan, tCur)
                                        : Change_PreviewInto(ptChange, tOut, tPlan, tCur);
        }
        size_t uiLen = 0;
        char *pNext = Change_Between(tPlan, tCur, &uiLen, ptError);
        if (pNext == nullptr) {
            return TVX_FAILED;
        }
        tBetween.Reset(pNext); /* the version before it is let go */
        tCur = {pNext, uiLen};
        uiFirst = uiEnd;
    }
}

/* The operations as given. */
int Change_Given(TvxChange *ptChange, const Output &tOut)
{
    TvxArray<TvxStepOp> atProgram;
    if (!atProgram.Resize(ptChange->atOps.Count())) {
        TvxError_Fail(&ptChange->tError, TVX_CAUSE_NOMEM);
        return TVX_FAILED;
    }
    for (size_t i = 0; i < ptChange->atOps.Count(); i++) {
        const Op &tOp = ptChange->atOps[i];
        atProgram[i] = {tOp.iKind, tOp.pBlock, tOp.uiValue != 0 ? tOp.pBlock + tOp.uiValue : nullptr, false};
    }
    const Program tProgram = {atProgram.Data(), atProgram.Count()};
    return Change_Run(ptChange, tOut, tProgram);
}

bool Change_Layered(const TvxChange *ptChange)
{
    for (size_t i = 0; i < ptChange->atOps.Count(); i++) {
        if (ptChange->atOps[i].iKind == TVX_OP_RESET) {
            return true;
        }
    }
    return ptChange->tStack.Lower() != 0;
}

/* The lower layers, each read under its own lock, once per commit. */
int Change_ReadLower(TvxChange *ptChange)
{
    TvxError *ptError = &ptChange->tError;
    if (ptChange->bLowerRead) {
        return 0;
    }
    if (TvxStack_Begin(&ptChange->tStack, ptChange->pszName, ptError) != 0) {
        return -1;
    }
    for (size_t i = 0; i < ptChange->tStack.Lower(); i++) {
        if (TvxStack_ReadFile(&ptChange->tStack, i, ptChange->dWait, ptError) != 0) {
            return -1;
        }
    }
    Change_Begin(ptChange);
    ptChange->bLowerRead = true;
    return 0;
}

/* The operations translated for the top as it is (pDoc, or null for a
 * missing file). */
int Change_Translate(TvxChange *ptChange, const char *pDoc, size_t uiLen, TvxTranslation *ptOut)
{
    TvxError *ptError = &ptChange->tError;
    TvxStack &tStack = ptChange->tStack;
    /* No document: a missing file, an empty layer. */
    if (pDoc != nullptr && TvxStack_ReadBuffer(&tStack, tStack.uiLayers - 1, pDoc, uiLen, ptError) != 0) {
        return -1;
    }
    Change_Begin(ptChange);
    TvxArray<TvxStepOp> atGiven;
    if (!atGiven.Resize(ptChange->atOps.Count())) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    for (size_t i = 0; i < ptChange->atOps.Count(); i++) {
        const Op &tOp = ptChange->atOps[i];
        atGiven[i] = {tOp.iKind, tOp.pBlock, tOp.uiValue != 0 ? tOp.pBlock + tOp.uiValue : nullptr, false};
    }
    if (TvxMerged_Make(tStack, &ptChange->tMerged, ptError) != 0) {
        return -1;
    }
    return TvxChange_Translate(tStack, ptChange->tMerged, atGiven.Data(), atGiven.Count(), ptOut, ptError);
}

/*
 * A file that is not there: a preview shows what it would become, a
 * commit with something to write creates it first (holding the root of
 * the layers), a commit of resets alone has nothing to do. 1 when the
 * change is done, 0 to go on, -1 with the record.
 */
int Change_MissingTop(TvxChange *ptChange, bool bCommit)
{
    struct stat tStat;
    if (ptChange->iSource != SOURCE_FILE || ptChange->tDoc.Get() != nullptr || stat(ptChange->pszName, &tStat) == 0 ||
        errno != ENOENT) {
        return 0;
    }
    TvxTranslation tOps;
    if (bCommit && Change_Translate(ptChange, nullptr, 0, &tOps) != 0) {
        return -1;
    }
    if (bCommit && tOps.atOps.Count() == 0) {
        return 1;
    }
    if (bCommit) {
        return TvxChange_CreateTop(ptChange->tStack, ptChange->pszName, ptChange->tReplace.pfnStage,
                                   ptChange->tReplace.pStageUser, &ptChange->tError);
    }
    bool bRoot = false;
    if (!ptChange->tDoc.Make() || !TvxChange_TopDocument(ptChange->tStack, ptChange->tDoc.Get(), &bRoot)) {
        ptChange->tDoc.Drop();
        return TvxError_Fail(&ptChange->tError, bRoot ? TVX_CAUSE_NOMEM : TVX_CAUSE_NO_ROOT);
    }
    return 0;
}

/* A failure about a translated path is told about the path as given. */
void Change_GivenPath(TvxChange *ptChange, const TvxTranslation &tOps)
{
    for (size_t i = 0; i < tOps.atOps.Count(); i++) {
        const TvxTranslated &tOp = tOps.atOps[i];
        if (tOp.uiGiven < ptChange->atOps.Count()) {
            TvxError_Resubject(&ptChange->tError, tOps.tText.Data() + tOp.uiPath, ptChange->atOps[tOp.uiGiven].pBlock);
        }
    }
}

/* A commit or a preview over a stack. */
int Change_Stack(TvxChange *ptChange, const Output &tOut)
{
    if (Change_ReadLower(ptChange) != 0) {
        return TVX_FAILED;
    }
    const int iMissing = Change_MissingTop(ptChange, tOut.iMode == OUT_COMMIT);
    if (iMissing != 0 || Change_Load(ptChange) != 0) {
        return iMissing > 0 ? TVX_DONE : TVX_FAILED;
    }
    TvxTranslation tOps;
    const TvxBuffer &tDoc = *ptChange->tDoc.Get();
    if (Change_Translate(ptChange, tDoc.Data(), tDoc.Len(), &tOps) != 0) {
        return Change_Failed(ptChange);
    }
    TvxArray<TvxStepOp> atProgram;
    if (!atProgram.Resize(tOps.atOps.Count())) {
        TvxError_Fail(&ptChange->tError, TVX_CAUSE_NOMEM);
        return TVX_FAILED;
    }
    for (size_t i = 0; i < tOps.atOps.Count(); i++) {
        const TvxTranslated &tOp = tOps.atOps[i];
        const char *pText = tOps.tText.Data();
        atProgram[i] = {tOp.iKind, pText + tOp.uiPath, tOp.uiValue != 0 ? pText + tOp.uiValue - 1 : nullptr,
                        tOp.bBreak};
    }
    const Program tProgram = {atProgram.Data(), atProgram.Count()};
    const int iResult = Change_Run(ptChange, tOut, tProgram);
    Change_GivenPath(ptChange, tOps);
    return iResult;
}

/* A commit or a preview: the document loaded, the steps run, and for a
 * file the lock released and its document let go. */
int Change_Finish(TvxChange *ptChange, const Output &tOut)
{
    int iResult = TVX_FAILED;
    if (Change_Layered(ptChange)) {
        iResult = Change_Stack(ptChange, tOut);
    } else if (Change_Load(ptChange) == 0) {
        iResult = Change_Given(ptChange, tOut);
    }
    if (ptChange->iSource == SOURCE_FILE) {
        TvxReplace_Abandon(&ptChange->tReplace);
        ptChange->tDoc.Drop();
    }
    ptChange->bLowerRead = false;
    return iResult;
}

} // namespace

extern "C" {

TvxChange *Tvx_ChangeNew(const char *pszFile)
{
    if (pszFile == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return Change_Make(SOURCE_FILE, pszFile);
}

TvxChange *Tvx_ChangeNewFd(int iFd, const char *pszName)
{
    if (iFd < 0) {
        errno = EINVAL;
        return nullptr;
    }
    TvxChange *ptChange = Change_Make(SOURCE_FD, pszName != nullptr ? pszName : "-");
    if (ptChange != nullptr) {
        ptChange->iFd = iFd;
    }
    return ptChange;
}

TvxChange *Tvx_ChangeNewBuffer(const void *pDoc, size_t uiLen, const char *pszName)
{
    if (pDoc == nullptr && uiLen != 0) {
        errno = EINVAL;
        return nullptr;
    }
    TvxChange *ptChange = Change_Make(SOURCE_BUFFER, pszName != nullptr ? pszName : "-");
    if (ptChange != nullptr &&
        (!ptChange->tDoc.Make() || !ptChange->tDoc.Get()->Append(pDoc != nullptr ? pDoc : "", uiLen))) {
        Tvx_ChangeFree(ptChange);
        errno = ENOMEM;
        return nullptr;
    }
    return ptChange;
}

void Tvx_ChangeFree(TvxChange *ptChange)
{
    if (ptChange != nullptr) {
        Change_DropOps(ptChange);
        ptChange->~TvxChange();
        free(ptChange);
    }
}

const TvxError *Tvx_ChangeError(const TvxChange *ptChange)
{
    return ptChange != nullptr ? &ptChange->tError : nullptr;
}

int Tvx_ChangeWait(TvxChange *ptChange, double dSeconds)
{
    if (ptChange == nullptr) {
        return -1;
    }
    Change_Begin(ptChange);
    if (isnan(dSeconds)) {
        return Change_Usage(ptChange, "the wait is not a number of seconds");
    }
    ptChange->dWait = dSeconds;
    return 0;
}

int Tvx_ChangeSet(TvxChange *ptChange, const char *pszPath, const char *pszValue)
{
    return ptChange != nullptr ? Change_Add(ptChange, TVX_OP_SET, pszPath, pszValue) : -1;
}

int Tvx_ChangeAdd(TvxChange *ptChange, const char *pszPath, const char *pszValue)
{
    return ptChange != nullptr ? Change_Add(ptChange, TVX_OP_ADD, pszPath, pszValue) : -1;
}

int Tvx_ChangeDelete(TvxChange *ptChange, const char *pszPath)
{
    return ptChange != nullptr ? Change_Add(ptChange, TVX_OP_DELETE, pszPath, nullptr) : -1;
}

int Tvx_ChangeLock(TvxChange *ptChange)
{
    if (ptChange == nullptr) {
        return -1;
    }
    Change_Begin(ptChange);
    if (ptChange->bCommitted) {
        return Change_Usage(ptChange, "the change was committed: abandon it first");
    }
    if (ptChange->tStack.Lower() == 0) {
        return Change_Load(ptChange);
    }
    /* Over defaults, a missing file is made, so that it can be locked. */
    if (Change_ReadLower(ptChange) != 0) {
        return -1;
    }
    struct stat tStat;
    if (ptChange->iSource == SOURCE_FILE && ptChange->tDoc.Get() == nullptr && stat(ptChange->pszName, &tStat) != 0 &&
        errno == ENOENT &&
        TvxChange_CreateTop(ptChange->tStack, ptChange->pszName, ptChange->tReplace.pfnStage,
                            ptChange->tReplace.pStageUser, &ptChange->tError) != 0) {
        return -1;
    }
    return Change_Load(ptChange);
}

int Tvx_ChangeDefaults(TvxChange *ptChange, const char *pszFile)
{
    if (ptChange == nullptr) {
        return -1;
    }
    Change_Begin(ptChange);
    if (pszFile == nullptr) {
        return Change_Usage(ptChange, "Tvx_ChangeDefaults: no file");
    }
    if (ptChange->bCommitted || ptChange->tDoc.Get() != nullptr) {
        return Change_Usage(ptChange, "defaults go before the change is locked or committed");
    }
    return TvxStack_AddLower(&ptChange->tStack, pszFile, &ptChange->tError);
}

int Tvx_ChangeReset(TvxChange *ptChange, const char *pszPath)
{
    return ptChange != nullptr ? Change_Add(ptChange, TVX_OP_RESET, pszPath, nullptr) : -1;
}

int Tvx_ChangeCommit(TvxChange *ptChange)
{
    if (ptChange == nullptr) {
        return TVX_FAILED;
    }
    Change_Begin(ptChange);
    if (ptChange->bCommitted) {
        Change_Usage(ptChange, "the change was committed already");
        return TVX_FAILED;
    }
    if (ptChange->iSource != SOURCE_FILE) {
        Change_Usage(ptChange, "a change of a descriptor or a buffer has no file to replace: preview it");
        return TVX_FAILED;
    }
    ptChange->bCommitted = true;
    const Output tOut = {OUT_COMMIT, -1, nullptr, 0, nullptr};
    return Change_Finish(ptChange, tOut);
}

int Tvx_ChangePreview(TvxChange *ptChange, int iFd)
{
    if (ptChange == nullptr) {
        return TVX_FAILED;
    }
    Change_Begin(ptChange);
    if (ptChange->bCommitted || iFd < 0) {
        Change_Usage(ptChange, iFd < 0 ? "no descriptor to write the preview to" : "the change was committed");
        return TVX_FAILED;
    }
    const Output tOut = {OUT_FD, iFd, nullptr, 0, nullptr};
    return Change_Finish(ptChange, tOut);
}

int Tvx_ChangePreviewBuffer(TvxChange *ptChange, void *pBuf, size_t uiSize, size_t *puiLen)
{
    if (ptChange == nullptr) {
        return TVX_FAILED;
    }
    Change_Begin(ptChange);
    if (ptChange->bCommitted || (pBuf == nullptr && uiSize != 0)) {
        Change_Usage(ptChange, ptChange->bCommitted ? "the change was committed" : "no buffer for the preview");
        return TVX_FAILED;
    }
    const Output tOut = {OUT_BUFFER, -1, static_cast<char *>(pBuf), uiSize, puiLen};
    return Change_Finish(ptChange, tOut);
}

void Tvx_ChangeAbandon(TvxChange *ptChange)
{
    if (ptChange == nullptr) {
        return;
    }
    Change_Begin(ptChange);
    TvxReplace_Abandon(&ptChange->tReplace);
    if (ptChange->iSource == SOURCE_FILE) {
        ptChange->tDoc.Drop();
    }
    Change_DropOps(ptChange);
    ptChange->bCommitted = false;
    ptChange->bLowerRead = false;
}

int Tvx_ChangeHook(TvxChange *ptChange, TvxStageFn pfnStage, void *pUser)
{
    if (ptChange == nullptr) {
        return -1;
    }
    Change_Begin(ptChange);
    ptChange->tReplace.pfnStage = pfnStage;
    ptChange->tReplace.pStageUser = pUser;
    return 0;
}

int Tvx_ChangeOptions(TvxChange *ptChange, unsigned int uiOptions)
{
    if (ptChange == nullptr) {
        return -1;
    }
    Change_Begin(ptChange);
    if ((uiOptions & ~static_cast<unsigned int>(TVX_CHANGE_NO_SYNC)) != 0) {
        return Change_Usage(ptChange, "an option that is none");
    }
    ptChange->uiOptions = uiOptions;
    return 0;
}

} // extern "C"
