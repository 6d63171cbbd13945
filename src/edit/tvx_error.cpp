/* SPDX-License-Identifier: MIT */
/*
 * tvx_error.cpp - every message of the engine, worded once, and the error
 * record's calls.
 */
#include "tvx_error.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tvx_base.h"

namespace {

// Wording is driven by a table: a cause number picks an entry holding both the public code and a
// text with markers. Recording calls store file, subject, detail, number and errno in the caller's
// TvxError, then build the message from those fields, so a field changed later shows in the text
// only after another build. The first failure wins, because each recording call returns early on a
// record that has already failed. A record therefore goes through TvxError_Clear before its first
// use and again before it is reused.
struct CauseText {
    int iCode;
    const char *pszText; /* see TvxCause for %F, %S, %D, %N and %E */
};

/* In the order of TvxCause. */
constexpr CauseText s_atCauses[] = {
    {TVX_OK, "no error"},

    {TVX_E_SYSTEM, "%F: %E"},
    {TVX_E_SYSTEM, "standard input: %E"},
    {TVX_E_LOCKED, "%F: locked by another process, gave up after %D seconds"},
    {TVX_E_SYSTEM, "%F: cannot lock: %E"},
    {TVX_E_NOMEM, "%F: out of memory"},
    {TVX_E_USAGE, "%D"},
    {TVX_E_STOPPED, "%F: stopped by the caller"},

    {TVX_E_PARSE, "%F: %D at line %N"},
    {TVX_E_TOO_LONG, "%F: %S: text over the limit of %N characters"},
    {TVX_E_TOO_LONG, "%F: a piece of text over the limit of %N bytes"},
    {TVX_E_SEVERAL, "%F: %S names more than one element (use --all)"},
    {TVX_E_SYSTEM, "%F: changed while it was read"},

    {TVX_E_PATH, "%S: not an element path: expected %D at character %N"},
    {TVX_E_PATH, "%S: path longer than 1024 bytes"},
    {TVX_E_PATH, "a selector's value in %S is not valid UTF-8 or holds a character that XML does not allow"},
    {TVX_E_PATH, "%S: the root element cannot be added or deleted"},
    {TVX_E_PATH, "%S: --add appends an element: its last step takes no [N] and is no attribute"},
    {TVX_E_VALUE, "the value for %S is longer than 1024 bytes"},
    {TVX_E_VALUE, "the value for %S holds a control character"},
    {TVX_E_VALUE, "the value for %S is not valid UTF-8"},
    {TVX_E_VALUE, "the value for %S holds a character that XML does not allow"},

    {TVX_E_NOT_REGULAR, "%F: not a regular file"},
    {TVX_E_SYSTEM, "%F: cannot stat once locked: %E"},
    {TVX_E_SYSTEM, "%F: cannot read: %E"},
    {TVX_E_SYSTEM, "%F: cannot create a temporary file in %S: %E"},
    {TVX_E_SYSTEM, "%F: cannot stat the temporary file for %S: %E"},
    {TVX_E_SYSTEM, "%F: cannot keep the owner and group of %S: %E"},
    {TVX_E_SYSTEM, "%F: cannot keep the mode of %S: %E"},
    {TVX_E_SYSTEM, "%F: cannot read the extended attributes of %S: %E"},
    {TVX_E_SYSTEM, "%F: cannot keep the extended attribute %D of %S: %E"},
    {TVX_E_SYSTEM, "%F: cannot write the new version of %S: %E"},
    {TVX_E_SYSTEM, "%F: cannot read the new version back: %E"},
    {TVX_E_SYSTEM, "%F: cannot write the new version to a scratch file: %E"},
    {TVX_E_SYSTEM, "cannot write standard output"},
    {TVX_E_SYSTEM, "%F: cannot flush the new version of %S: %E"},
    {TVX_E_SYSTEM, "%F: cannot replace %S: %E"},
    {TVX_E_UNSYNCED,
     "%F: the new version is in place, but may not survive a power cut: cannot flush the directory %S: %E"},
    {TVX_E_NOMEM, "out of memory"},
    {TVX_E_TOO_LARGE, "%F: the new version takes %N bytes, more than the buffer holds"},

    {TVX_E_ENCODING, "%F: not in UTF-8 or US-ASCII"},
    {TVX_E_TOO_LARGE, "%F: too large"},
    {TVX_E_PARSE, "%F: not well formed: %D at line %N"},
    {TVX_E_ROOT, "%F: %S: the root element is %D"},
    {TVX_E_STRUCTURE, "%F: %S cannot have a text and the child %D"},
    {TVX_E_ROOT, "%F: %S: the root element is not %D"},
    {TVX_E_SEVERAL, "%F: %S occurs more than once"},
    {TVX_E_SEVERAL, "%F: %S names more than one element"},
    {TVX_E_SEVERAL, "%F: cannot create %S: %D occurs more than once"},
    {TVX_E_SEVERAL, "%F: cannot create %S: %D names more than one element"},
    {TVX_E_POSITION, "%F: cannot create %S: a new %D would be [%N]"},
    {TVX_E_CONFLICT, "%F: cannot create %S: two values for the attribute %D"},
    {TVX_E_ABSENT, "%F: %S: no such element"},
    {TVX_E_ABSENT, "%F: %S: no such attribute"},
    {TVX_E_ENTITY, "%F: %S: %D is made by an entity"},
    {TVX_E_ENTITY, "%F: %S: %D holds elements made by an entity"},
    {TVX_E_STRUCTURE, "%F: %S has child elements"},
    {TVX_E_STRUCTURE, "%F: cannot create %S: %D has a text of its own"},
    {TVX_E_BROKEN, "%F: %S would not read back as set"},
    {TVX_E_BROKEN, "%F: %S would not read back as added"},
    {TVX_E_BROKEN, "%F: %S would not be deleted"},
    {TVX_E_BROKEN, "%F: the new version would be broken (%D)"},
    {TVX_E_CONFLICT, "%F: %S and %D set one attribute to two values"},
    {TVX_E_PATH, "%F: cannot create %S: %D is not a name that XML namespaces allow"},
    {TVX_E_PATH, "%F: cannot create %S: the prefix of %D is not declared"},

    {TVX_E_ROOT, "%F: the root element is %S, not %D"},
    {TVX_E_TOO_LARGE, "%F: elements nested more than %N deep"},
    {TVX_E_ROOT, "%F: no file of the stack has a root element to create it with"},
    {TVX_E_SYSTEM, "%F: cannot create it: %E"},
    {TVX_E_LAYER, "%F: %S comes from %D, a layer under the file, which is never changed"},
    {TVX_E_PATH, "%F: %S: a new element of that list over the defaults needs its key attribute, as [@%D='...']"},
    {TVX_E_PATH, "%F: %S is one element of a list without a key attribute: reset the whole list, %D"},
    {TVX_E_SYSTEM, "%F: cannot watch the directory %S: %E"},

    {TVX_E_TYPE, "%F: %S: %D"},
};
// This compares only the number of entries. Two swapped entries still compile and give the wrong
// code and text, so a new cause has to take the same place here as in the enum.
static_assert(sizeof s_atCauses / sizeof s_atCauses[0] == TVX_CAUSE_COUNT, "a text for every cause");

// A cause outside the table gets the TVX_CAUSE_USAGE entry, so the index stays in bounds whatever
// number a caller passes.
const CauseText &Tvx_Cause(int iCause)
{
    return iCause >= 0 && iCause < TVX_CAUSE_COUNT ? s_atCauses[iCause] : s_atCauses[TVX_CAUSE_USAGE];
}

/* Appends to the message, cut at its end. */
void Tvx_Put(TvxError *ptError, size_t *puiLen, const char *p, size_t uiLen)
{
    // One byte is kept back for the terminator that Tvx_MakeMessage writes at the end. *puiLen
    // must not exceed the size less one, or this unsigned subtraction would wrap; the cut below
    // keeps that true from call to call. Once the message is full the room is 0 and further pieces
    // add nothing.
    const size_t uiRoom = sizeof ptError->szMessage - 1 - *puiLen;
    if (uiLen > uiRoom) {
        uiLen = uiRoom;
    }
    memcpy(ptError->szMessage + *puiLen, p, uiLen);
    *puiLen += uiLen;
}

/* The message of the record's cause, its markers filled in. */
void Tvx_MakeMessage(TvxError *ptError)
{
    // The message is built from its start each time, so calling this again after changing a field
    // replaces the old text. Inserted parts are copied and not scanned again, so a percent sign
    // inside a subject or detail appears as it is.
    size_t uiLen = 0;
    const char *p = Tvx_Cause(ptError->iCause).pszText;
    // Without a file the leading marker goes together with its colon and space: "%F: %S: no such
    // element" with the subject /a/b gives "/a/b: no such element". A %F elsewhere in a text would
    // become an empty string.
    if (ptError->pszFile == nullptr && strncmp(p, "%F: ", 4) == 0) {
        p += 4;
    }
    for (; *p != '\0'; p++) {
        // The second test lets a lone percent sign at the end of a text be copied as it is, and
        // keeps the switch below from stepping onto the terminator and the loop from running past
        // it.
        if (p[0] != '%' || p[1] == '\0') {
            Tvx_Put(ptError, &uiLen, p, 1);
            continue;
        }
        const char *pszPart = nullptr;
        // A 64-bit unsigned long has at most 20 digits, which fits here with its terminator.
        char szNumber[24];
        switch (*++p) {
        case 'F':
            pszPart = ptError->pszFile != nullptr ? ptError->pszFile : "";
            break;
        case 'S':
            pszPart = ptError->szSubject;
            break;
        case 'D':
            pszPart = ptError->szDetail;
            break;
        case 'N':
            snprintf(szNumber, sizeof szNumber, "%lu", ptError->ulNumber);
            pszPart = szNumber;
            break;
        case 'E':
            /* One wording for memory, whichever call ran out of it. */
            pszPart = ptError->iErrno == ENOMEM ? "out of memory" : strerror(ptError->iErrno);
            break;
        default:
            // An unknown marker stays in the message with its percent sign; p already stands on
            // the letter, hence the step back.
            Tvx_Put(ptError, &uiLen, p - 1, 2);
            break;
        }
        if (pszPart != nullptr) {
            Tvx_Put(ptError, &uiLen, pszPart, strlen(pszPart));
        }
    }
    ptError->szMessage[uiLen] = '\0';
}

// Null counts as an empty string, which lets callers leave out the subject or the detail.
void Tvx_CopyString(char *szTo, size_t uiSize, const char *psz)
{
    psz = psz != nullptr ? psz : "";
    Tvx_CopyText(szTo, uiSize, psz, strlen(psz));
}

} // namespace

// Only the pointer to the file name is kept, so the string must live as long as the record is
// used: later message builds and Tvx_ErrorFile read it again.
void TvxError_Clear(TvxError *ptError, const char *pszFile)
{
    ptError->pszFile = pszFile;
    ptError->iCause = TVX_CAUSE_NONE;
    ptError->iErrno = 0;
    ptError->ulNumber = 0;
    ptError->ulLine = 0;
    ptError->ulColumn = 0;
    ptError->szSubject[0] = '\0';
    ptError->szDetail[0] = '\0';
    ptError->szMessage[0] = '\0';
}

int TvxError_Fail(TvxError *ptError, int iCause)
{
    return TvxError_FailAbout(ptError, iCause, nullptr);
}

// The errno value comes in as an argument, so it does not depend on what library calls do to errno
// in the meantime. The result is -1 whether the failure was recorded or an earlier one was kept,
// so a caller can return it directly. Line and column are left untouched.
int TvxError_FailErrno(TvxError *ptError, int iCause, int iErrno, const char *pszSubject, const char *pszDetail)
{
    if (TvxError_Failed(ptError)) {
        return -1;
    }
    ptError->iCause = iCause;
    ptError->iErrno = iErrno;
    ptError->ulNumber = 0;
    Tvx_CopyString(ptError->szSubject, sizeof ptError->szSubject, pszSubject);
    Tvx_CopyString(ptError->szDetail, sizeof ptError->szDetail, pszDetail);
    // This comes last because the build reads all the fields set above.
    Tvx_MakeMessage(ptError);
    return -1;
}

int TvxError_FailAbout(TvxError *ptError, int iCause, const char *pszSubject, const char *pszDetail,
                       unsigned long ulNumber)
{
    // TvxError_FailErrno makes the same test, but it is needed here too: without it, the number of
    // an earlier failure would be overwritten below and its message rebuilt. The wrappers that
    // follow test first for the same reason.
    if (TvxError_Failed(ptError)) {
        return -1;
    }
    const int iCode = Tvx_Cause(iCause).iCode;
    // Causes whose code is TVX_E_NOMEM also get ENOMEM, so Tvx_ErrorErrno reports it although the
    // caller passed no errno.
    TvxError_FailErrno(ptError, iCause, iCode == TVX_E_NOMEM ? ENOMEM : 0, pszSubject, pszDetail);
    ptError->ulNumber = ulNumber;
    // The build inside TvxError_FailErrno saw the number 0; this second one puts the real number
    // in place of %N.
    Tvx_MakeMessage(ptError);
    return -1;
}

int TvxError_FailParse(TvxError *ptError, int iCause, const char *pszText, unsigned long ulLine,
                       unsigned long ulColumn)
{
    if (TvxError_Failed(ptError)) {
        return -1;
    }
    // The line is passed as the number, for %N in the text, and stored again below for
    // Tvx_ErrorLine. The column appears in no message, so nothing has to be rebuilt after it is
    // set.
    TvxError_FailAbout(ptError, iCause, nullptr, pszText, ulLine);
    ptError->ulLine = ulLine;
    ptError->ulColumn = ulColumn;
    return -1;
}

int TvxError_FailPath(TvxError *ptError, const char *pszPath, const char *pszWhy, unsigned long ulAt)
{
    if (TvxError_Failed(ptError)) {
        return -1;
    }
    TvxError_FailAbout(ptError, TVX_CAUSE_BAD_PATH, pszPath, pszWhy, ulAt);
    // The position in the path serves both as %N and as the column, while the line stays as
    // TvxError_Clear left it, 0.
    ptError->ulColumn = ulAt;
    return -1;
}

int TvxError_FailType(TvxError *ptError, const char *pszPath, const TvxType *ptType, const char *pText,
                      size_t uiLen)
{
    if (TvxError_Failed(ptError)) {
        return -1;
    }
    // Recording comes first because it empties the detail; Tvx_TypeMessage then writes straight
    // into that field, and the message is built once more to include it.
    TvxError_FailAbout(ptError, TVX_CAUSE_TYPE, pszPath);
    Tvx_TypeMessage(ptType, pText, uiLen, ptError->szDetail, sizeof ptError->szDetail);
    Tvx_MakeMessage(ptError);
    return -1;
}

int TvxError_Code(int iCause)
{
    return Tvx_Cause(iCause).iCode;
}

void TvxError_Resubject(TvxError *ptError, const char *pszFrom, const char *pszTo)
{
    // The subject changes only if it is exactly pszFrom, so a failure about something else keeps
    // its own. Equal names skip a pointless rebuild.
    if (TvxError_Failed(ptError) && strcmp(ptError->szSubject, pszFrom) == 0 && strcmp(pszFrom, pszTo) != 0) {
        Tvx_CopyString(ptError->szSubject, sizeof ptError->szSubject, pszTo);
        Tvx_MakeMessage(ptError);
    }
}

// Hands a failure from one record to another. A failure already in ptTo stays, and a tFrom without
// one changes nothing.
void TvxError_Take(TvxError *ptTo, const TvxError &tFrom)
{
    if (!TvxError_Failed(ptTo) && TvxError_Failed(&tFrom)) {
        const char *pszFile = ptTo->pszFile;
        // A bytewise copy takes the message as it was worded for tFrom. It relies on TvxError
        // owning no resources, and the file name pointer is then shared by both records.
        memcpy(static_cast<void *>(ptTo), &tFrom, sizeof tFrom);
        // The file name of tFrom goes first; that of ptTo is put back only when tFrom had none.
        if (ptTo->pszFile == nullptr) {
            ptTo->pszFile = pszFile;
        }
    }
}

extern "C" {

// The calls from here on are for C callers and accept a null record, answering with a fixed value.
// Here that is TVX_E_USAGE; a cleared record gives TVX_OK.
int Tvx_ErrorCode(const TvxError *ptError)
{
    return ptError != nullptr ? TvxError_Code(ptError->iCause) : TVX_E_USAGE;
}

// 0 means that the failure came without a system error; a null record counts as an invalid
// argument.
int Tvx_ErrorErrno(const TvxError *ptError)
{
    return ptError != nullptr ? ptError->iErrno : EINVAL;
}

const char *Tvx_ErrorFile(const TvxError *ptError)
{
    // The name is in the record from TvxError_Clear on, so the test for a failure keeps it from
    // being reported before anything went wrong.
    return ptError != nullptr && ptError->pszFile != nullptr && TvxError_Failed(ptError) ? ptError->pszFile : "";
}

const char *Tvx_ErrorPath(const TvxError *ptError)
{
    return ptError != nullptr ? ptError->szSubject : "";
}

// Stays 0 unless TvxError_FailParse recorded the failure.
unsigned long Tvx_ErrorLine(const TvxError *ptError)
{
    return ptError != nullptr ? ptError->ulLine : 0;
}

unsigned long Tvx_ErrorColumn(const TvxError *ptError)
{
    return ptError != nullptr ? ptError->ulColumn : 0;
}

// The text belongs to the record and changes when the record is cleared or its message rebuilt. It
// is empty, not "no error", after TvxError_Clear.
const char *Tvx_ErrorMessage(const TvxError *ptError)
{
    return ptError != nullptr ? ptError->szMessage : "no error record";
}

} // extern "C"
