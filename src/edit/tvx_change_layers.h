/* SPDX-License-Identifier: MIT */
/*
 * tvx_change_layers.h - changes of the top layer of a stack: the caller's
 * operations, given against the merged settings, translated into
 * operations on the file (tvx_change_layers.cpp).
 */
#ifndef TVX_CHANGE_LAYERS_H
#define TVX_CHANGE_LAYERS_H

#include <stddef.h>

#include "tvx_base.h"
#include "tvx_error.h"
#include "tvx_layers.h"

/* A reset: the given kinds' next (never given to a plan). */
constexpr int TVX_OP_RESET = 3;

/* An operation as given, or as translated. */
struct TvxStepOp {
    int iKind;
    const char *pszPath;
    const char *pszValue; /* null for a delete */
    bool bBreak;          /* starts a step even after one of its kind */
};

/* The translated operations: their paths and values in tText. */
struct TvxTranslated {
    int iKind;
    size_t uiPath;
    size_t uiValue;  /* + 1; 0 none */
    bool bBreak;
    size_t uiGiven;  /* the given operation it stands for; (size_t)-1 for a copy */
};

struct TvxTranslation {
    TvxBuffer tText;
    TvxArray<TvxTranslated> atOps;
};

/*
 * Translates the given operations against the merged settings of the
 * stack (its top the file as read): lists without a key attribute that the
 * file must hold whole are copied into it first, then each operation goes
 * to the file's elements by their place, and to new ones by their names and
 * key attributes; resets become the deletions that leave the file minimal.
 * 0, or -1 with the record set (TVX_E_LAYER, TVX_E_PATH, TVX_E_SEVERAL,
 * TVX_E_ABSENT, TVX_E_NOMEM).
 */
int TvxChange_Translate(const TvxStack &tStack, const TvxMerged &tMerged, const TvxStepOp *ptGiven, size_t uiGiven,
                        TvxTranslation *ptOut, TvxError *ptError);

/*
 * Creates pszFile, which is not there, holding only the root element of
 * the stack's highest non-empty lower layer (and a declaration when that
 * layer has one): written to a temporary file beside it, flushed and
 * linked to the name, so that a file another writer created meanwhile is
 * kept (and then used). The stage hook hears of the temporary file.
 * 0, or -1 with the record set.
 */
int TvxChange_CreateTop(const TvxStack &tStack, const char *pszFile, TvxStageFn pfnStage, void *pStageUser,
                        TvxError *ptError);

/* The document a missing top would be created with, into *ptDoc: false
 * when memory ran out or no layer has a root (*pbRoot false). */
bool TvxChange_TopDocument(const TvxStack &tStack, TvxBuffer *ptDoc, bool *pbRoot);

#endif
