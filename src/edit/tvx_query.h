/* SPDX-License-Identifier: MIT */
/*
 * tvx_query.h - a query and its run, shared by the query's files:
 *   tvx_query.cpp        the calls that make a query and read its answers
 *   tvx_query_run.cpp    a run: open, lock, stamp, read, and the passes
 *   tvx_query_paths.cpp  TVX_QUERY_PATHS: any number of paths, one pass
 *   tvx_query_all.cpp    TVX_QUERY_ALL: every occurrence of one path
 *   tvx_query_list.cpp   TVX_QUERY_LIST: every leaf, by a path naming it
 *   tvx_list_groups.cpp  the listing's groups of same-named siblings
 *   tvx_query_type.cpp   typed paths: Tvx_QueryType and the check of a text
 * Each mode has its own pair of hooks per pass of the library's many-path
 * scan (tavrelonix_internal.h), chosen once per run.
 *
 * Two rules of paths meet here. A path with selectors or an attribute is
 * matched against the document's own element names (TvxIndex), at any
 * depth. A plain path means what the library's paths mean, and the library
 * tracks element paths only up to 1024 characters: up to the first element
 * whose path is longer, its path is the document's, and plain paths go by
 * the index too; from there on, for the rest of the document, they go by
 * the path the library tracks (cut, and after such an element ends, shorter
 * than the document's), as Tavrelonix_ReadContentEx does.
 */
#ifndef TVX_QUERY_H
#define TVX_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include <new>

#include "tavrelonix-edit.h"
#include "tavrelonix_internal.h"
#include "tvx_base.h"
#include "tvx_error.h"
#include "tvx_path.h"

/* The longest text of an answer, and of element paths as the library tracks them. */
constexpr size_t TVX_QUERY_TEXT_MAX = TAVRELONIX_CONTENT_SIZE - 1;

/*
 * A path's type (Tvx_QueryType): the caller's type, its words copied, and
 * what the last check of a text gave. One block: the record, the words,
 * then room for the longest canonical form of a number or a word.
 */
struct TvxQueryType {
    TvxType tType;
    int iState;      /* of the last text checked: TVX_FOUND or TVX_MISTYPED */
    TvxValue tValue; /* TVX_FOUND */
    char *pszForm;   /* TVX_FOUND: the canonical form (not used for a string: its text is) */
    size_t uiFormLen;
    size_t uiFormSize;
};

/* A path added to a query: its own copy of the text, parsed in place, in
 * one block with the record and what the parse needs; and its type or
 * null. */
struct TvxQueryPath {
    TvxPath tPath;
    char *pszText;
    TvxQueryType *ptType;
};

/* What one mode does. Its state comes from pfnNew; passes count from 1. */
struct TvxQueryMode {
    int iPasses;
    void *(*pfnNew)();
    void (*pfnFree)(void *pState);
    /* The query's last path was added: 0, or -1 with the record set. */
    int (*pfnAdd)(TvxQuery *ptQuery, const TvxQueryPath &tPath);
    /* Before pass iPass: its hooks (*pbHooks false: a parse alone). 0, or
     * -1 with the record set. */
    int (*pfnBegin)(TvxQuery *ptQuery, int iPass, TavrelonixScanHooks *ptHooks, bool *pbHooks);
    /* After pass iPass parsed the document to its end: 0, or -1. */
    int (*pfnEnd)(TvxQuery *ptQuery, int iPass);
    /* TVX_QUERY_PATHS after a good run: answer i. */
    void (*pfnAnswer)(const TvxQuery *ptQuery, size_t i, TvxAnswer *ptAnswer);
};

extern const TvxQueryMode g_tTvxQueryPaths;
extern const TvxQueryMode g_tTvxQueryAll;
extern const TvxQueryMode g_tTvxQueryList;

struct TvxQueryLayers;

struct TvxQuery {
    int iMode;
    const TvxQueryMode *ptMode;
    void *pState;
    TvxError tError;
    TvxArray<TvxQueryPath *> aptPaths;
    TvxQueryType *ptTypeAll; /* the type of paths added from now on (Tvx_QueryType of -1), or null */
    double dWait;
    TvxBuffer tName;     /* what the last run read, as the record names it */
    TvxStamp tStamp;
    bool bStamped;       /* the last run was a good Tvx_QueryFile */
    bool bAnswered;      /* the last run was good: TVX_QUERY_PATHS answers can be read */
    /* During a run. */
    TvxAnswerFn pfnAnswer;
    void *pUser;
    size_t uiGiven;      /* answers given so far */
    bool bNoMemory;      /* a hook ran out of memory: the run fails */
    bool bEnded;         /* an answer ended the answers (the record says why) */
    TvxQueryLayers *ptLayers; /* the defaults under the file (tvx_query_layers.cpp), or null */
};

inline TvxQueryPath &TvxQuery_Path(const TvxQuery *ptQuery, size_t i)
{
    return *ptQuery->aptPaths[i];
}

/* A state of a mode, from calloc, built in place; null when memory ran out. */
template <typename T> void *TvxQuery_NewState()
{
    void *p = calloc(1, sizeof(T));
    return p != nullptr ? new (p) T() : nullptr;
}

template <typename T> void TvxQuery_FreeState(void *p)
{
    if (p != nullptr) {
        static_cast<T *>(p)->~T();
        free(p);
    }
}

/* A run's start: the record about pszName, no answers yet, answers to
 * pfnAnswer. 0, or -1 with the record set. */
int TvxQuery_Start(TvxQuery *ptQuery, const char *pszName, TvxAnswerFn pfnAnswer, void *pUser);

/* The mode's passes over a whole document in memory: 0, or -1. */
int TvxQuery_RunBuffer(TvxQuery *ptQuery, const char *pDoc, size_t uiLen);

/* The mode's passes over no document at all: every path absent, no
 * answer of the other modes (a stack whose layers are all empty). */
int TvxQuery_RunNothing(TvxQuery *ptQuery);

/* Runs over a stack (tvx_query_layers.cpp): the top from a file (pszFile),
 * a descriptor (iFd >= 0, named pszName) or memory (pDoc). */
struct TvxTop {
    const char *pszFile;
    int iFd;
    const char *pszName;
    const void *pDoc;
    size_t uiLen;
};
int TvxQueryLayers_Run(TvxQuery *ptQuery, const TvxTop &tTop, TvxAnswerFn pfnAnswer, void *pUser);
void TvxQueryLayers_Free(TvxQueryLayers *ptLayers);
/* The layer of answer i of the last good TVX_QUERY_PATHS run over a stack. */
size_t TvxQueryLayers_Layer(const TvxQuery *ptQuery, size_t i);
/* The defaults given (the layers under the file) and their files. */
size_t TvxQueryLayers_Lower(const TvxQuery *ptQuery);
const char *TvxQueryLayers_LowerFile(const TvxQuery *ptQuery, size_t i);
/* The stamp of layer uiFile of the last good run: 0, or -1. */
int TvxQueryLayers_Stamp(const TvxQuery *ptQuery, size_t uiFile, TvxStamp *ptStamp);

/* An answer with nothing in it yet. */
void TvxQuery_EmptyAnswer(TvxAnswer *ptAnswer, const char *pszPath, size_t uiIndex);

/*
 * TVX_QUERY_ALL and TVX_QUERY_LIST: gives the next answer (uiLen bytes of
 * text, its state TVX_FOUND or TVX_TOO_LONG) to the caller, a found text
 * checked against ptType when there is one. An answer over the limit or
 * not of the type, after its callback, and a callback that stops, end the
 * answers: the record says why, and the hooks give nothing more.
 */
void TvxQuery_Give(TvxQuery *ptQuery, int iState, const char *pszPath, const char *pText, size_t uiLen,
                   TvxQueryType *ptType = nullptr);

/* A copy of a valid type, its words with it; null when memory ran out.
 * Freed with free(). */
TvxQueryType *TvxQuery_CopyType(const TvxType &tType);

/* Checks a found text against the path's type: ptType's state, value and
 * canonical form. */
void TvxQuery_CheckType(TvxQueryType *ptType, const char *pText, size_t uiLen);

/* A found answer as its last check left it: TVX_MISTYPED (its text as
 * found), or TVX_FOUND with the value and the canonical form. */
void TvxQuery_TypedAnswer(const TvxQueryType &tType, TvxAnswer *ptAnswer);

/* An attribute's value as an answer: control characters removed, as from
 * a text. TVX_FOUND, or TVX_TOO_LONG (szOut "") past TVX_QUERY_TEXT_MAX. */
int TvxQuery_CleanValue(const char *pszValue, char *szOut, unsigned int *puiLen);

/* A slot as the library wants one to start: empty, unlinked. */
inline void TvxQuery_ResetSlot(TavrelonixSlot *ptSlot)
{
    ptSlot->ptNext = nullptr;
    ptSlot->iStatus = 0;
    ptSlot->uiLen = 0;
    ptSlot->szResult[0] = '\0';
}

/*
 * The names that the steps of a query's paths have, by a bit of the
 * library's key of each: an element whose name's bit is clear matches no
 * step, nor does anything below it, so a pass need not ask the index.
 */
struct TvxNameBits {
    uint64_t aullBits[16];

    static size_t Bit(const char *pName, size_t uiLen)
    {
        return uiLen != 0 ? Tavrelonix_PathKey(pName, uiLen) & 1023 : 0;
    }
    void Add(const TvxPath &tPath)
    {
        for (size_t k = 0; k < tPath.Steps(); k++) {
            const size_t uiBit = Bit(tPath.Step(k).pName, tPath.Step(k).uiName);
            aullBits[uiBit >> 6] |= static_cast<uint64_t>(1) << (uiBit & 63);
        }
    }
    bool Has(const char *pName, size_t uiLen) const
    {
        const size_t uiBit = Bit(pName, uiLen);
        return ((aullBits[uiBit >> 6] >> (uiBit & 63)) & 1) != 0;
    }
};

/* The first slot of an element's text and the ones that follow it. */
inline TavrelonixSlot *TvxQuery_Chain(TavrelonixSlot *ptFirst, TavrelonixSlot *ptRest)
{
    if (ptFirst == nullptr) {
        return ptRest;
    }
    ptFirst->ptNext = ptRest;
    return ptFirst;
}

#endif
