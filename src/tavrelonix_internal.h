/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix_internal.h - the library's internal entry points, for its
 * engine libtavrelonix-edit. Never installed, and not part of the shared
 * object or of the public static archive: libtavrelonix-edit links the
 * internal archive libtavrelonix_internal.a, built from the same
 * src/tavrelonix.cpp with TAVRELONIX_INTERNAL_ARCHIVE defined, where these
 * names are global (and hidden from any shared object that links it).
 *
 * The many-path pass: one expat pass over a document that gathers, for any
 * number of elements at once, the text that Tavrelonix_ReadContentEx gives
 * for one. Its content rules (cleaning, accumulation since the element's
 * start, the last stretch that is not empty, the 1024 limits) are the
 * library's own code: the one-path content calls run this same pass with
 * one slot. Which elements feed which slots is the caller's to say, through
 * two hooks; so a caller can match plain paths, selectors or every path.
 */
#ifndef TAVRELONIX_INTERNAL_H
#define TAVRELONIX_INTERNAL_H

#include "tavrelonix.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The key by which the table calls index element paths, for any text that
 * is not empty (a path, or a name): its length and its last and middle
 * bytes, so that nothing reads all of it. 16 bits. Defined here so that
 * the engine's indexes use the same key as the library's.
 */
static inline unsigned int Tavrelonix_PathKey(const char *p, size_t uiLen)
{
    const unsigned char *puc = (const unsigned char *)p;
    const uint32_t uiKey = (uint32_t)uiLen ^ ((uint32_t)puc[uiLen - 1] << 6) ^ ((uint32_t)puc[uiLen >> 1] << 13);
    return (uiKey * 0x9E3779B1u) >> 16;
}

/*
 * One answer being gathered. The caller owns it and starts it with
 * szResult "", uiLen 0 and iStatus 0 (or with what an earlier part of the
 * document left, to carry an answer on). While an element that feeds it is
 * the innermost open element, each piece of its text that is not empty
 * after cleaning replaces szResult by the element's text accumulated since
 * the most recent element start, as in Tavrelonix_ReadContentEx; an
 * absent element and an empty one both leave szResult "", so telling them
 * apart is the caller's (its start hook sees every element).
 */
typedef struct TavrelonixSlot {
    struct TavrelonixSlot *ptNext; /* the next slot that the same element feeds, or null: the caller's */
    int iStatus;                   /* 1 once the text went over 1024 characters: the answer fails */
    unsigned int uiLen;            /* length of szResult */
    char szResult[TAVRELONIX_CONTENT_SIZE];
} TavrelonixSlot;

/*
 * How elements are routed to slots. Both hooks return the first of the
 * slots (linked by ptNext) that the text following the event feeds, or
 * null. Neither may change a slot that an open element feeds, other than
 * through its ptNext.
 */
typedef struct {
    /* An element starts. pszPath and uiPathLen are its element path as the
     * content calls track it (a slash and the name appended, cut at 1024
     * characters, so that it matches as Tavrelonix_ReadContentEx matches);
     * pszName (uiNameLen bytes, measured once for the pass and its hooks)
     * and ppszAttrs are expat's (name and value pairs, null-ended, values
     * normalised). */
    TavrelonixSlot *(*pfnStart)(void *pUser, const char *pszPath, unsigned int uiPathLen, const char *pszName,
                                unsigned int uiNameLen, const char **ppszAttrs);
    /* An element ends; pszPath and uiPathLen are the path after its end
     * (its parent's, as tracked). Returns what the parent feeds. */
    TavrelonixSlot *(*pfnEnd)(void *pUser, const char *pszPath, unsigned int uiPathLen);
    void *pUser;
} TavrelonixScanHooks;

/* Why a pass failed. */
#define TAVRELONIX_SCAN_OK 0
#define TAVRELONIX_SCAN_READ 1   /* a read failed: iErrno */
#define TAVRELONIX_SCAN_PARSE 2  /* not well formed: pszError at ulLine */
#define TAVRELONIX_SCAN_NOMEM 3  /* no parser could be had */

typedef struct {
    int iFailure;         /* one of TAVRELONIX_SCAN_* */
    int iErrno;           /* TAVRELONIX_SCAN_READ: the read's errno */
    const char *pszError; /* TAVRELONIX_SCAN_PARSE: expat's text of the error (static) */
    unsigned long ulLine; /* TAVRELONIX_SCAN_PARSE: the line expat gives for it */
    unsigned long ulColumn; /* ... and its column, from 1 */
    /* A single piece of character data over 1024 bytes came somewhere (up
     * to where the pass ended): every content call fails on such a
     * document, whatever its path. */
    int bPieceTooLong;
} TavrelonixScanOutcome;

/*
 * Streams the document in iFd, which the caller has opened (and locked,
 * where it should be), through one parser: reads of 1024 bytes until a read
 * of 0 bytes, handed to the parser as the file driver hands them, with
 * signals retried. The content rules feed the slots that the hooks give
 * (ptHooks null: no slots, a parse only, which is Tavrelonix_ReadAll's
 * verdict with an empty table). Writes no message, to the log or to
 * standard error, and stops at the first parse error. Returns 0 when the
 * document was read and parsed to its end, else -1; *ptOutcome tells which.
 * iFd is neither closed nor unlocked.
 */
int Tavrelonix_ScanFd(int iFd, const TavrelonixScanHooks *ptHooks, TavrelonixScanOutcome *ptOutcome);

/*
 * The same pass over a whole document in memory, handed to the parser in
 * the pieces in which a regular file of the same bytes is read, so that
 * every answer is the one Tavrelonix_ScanFd gives for that file.
 * TAVRELONIX_SCAN_READ cannot happen.
 */
int Tavrelonix_ScanBuffer(const char *pDoc, size_t uiLen, const TavrelonixScanHooks *ptHooks,
                          TavrelonixScanOutcome *ptOutcome);

#ifdef __cplusplus
}
#endif

#endif
