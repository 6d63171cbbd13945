/* SPDX-License-Identifier: MIT */
/*
 * tvx_plan.h - one step of a change: operations of one kind planned
 * against one version of a document, and the new version read back.
 *
 *   scan       one expat pass over the version, held in memory, through the
 *              index of the step's paths (tvx_plan_scan.cpp): the byte
 *              ranges of the tags and contents that the plan may edit;
 *   create     the elements the step makes (tvx_plan_create.cpp): layout,
 *              indentation, escaping, the names namespaces allow;
 *   plan       each operation resolved, refusals in their order and then
 *              an absence; the edits as byte ranges of the version, and
 *              what the read-back checks (tvx_plan.cpp);
 *   read-back  the library's many-path pass over the new version, through
 *              an index of the checks' paths (tvx_readback.cpp): the
 *              elements the plan chose, found by their place.
 *
 * The new version is the old one with some ranges replaced, so it is
 * written as pieces, old bytes and new texts, straight from the plan. Paths
 * are resolved against the version the step is planned on. Nothing here
 * opens a file but the descriptor it is given.
 */
#ifndef TVX_PLAN_H
#define TVX_PLAN_H

#include <stddef.h>

#include "tvx_base.h"
#include "tvx_error.h"
#include "tvx_path.h"

/* The kinds of operation; a step holds one. */
enum TvxOpKind {
    TVX_OP_SET = 0, /* PATH VALUE: the element's text, or its attribute's value */
    TVX_OP_ADD,     /* PATH VALUE: a new element after its last sibling of its name */
    TVX_OP_DELETE,  /* PATH: the element, or its attribute, removed */
};

/* One operation of a step: a path and its value (none for a delete). */
struct TvxPair {
    const char *pszPath;
    const char *pszValue;
};

/* The old version's bytes [uiFrom, uiTo) replaced by the plan's text at
 * [uiText, uiText + uiTextLen). */
struct TvxEdit {
    size_t uiFrom;
    size_t uiTo;
    size_t uiText;
    size_t uiTextLen;
    size_t uiOrder;  /* among edits at one place: the step's order */
    size_t uiTarget; /* the pair it makes */
};

/* What the read-back checks for one pair. */
enum TvxCheckKind {
    TVX_CHECK_TEXT = 1,     /* the element at its place, without children, of that text */
    TVX_CHECK_ATTRIBUTE,    /* the element at its place, its attribute of that value */
    TVX_CHECK_ADDED,        /* the parent is one; of its children of the name, ulCount in
                               all, number ulOrdinal is the new one */
    TVX_CHECK_GONE,         /* the element path occurs ulCount times */
    TVX_CHECK_NO_ATTRIBUTE, /* the element at its place, without the attribute */
};

/*
 * A set element, or one whose attribute is deleted, is found by its place,
 * which the step does not change or changes as the plan knows: its name
 * and position among its parent's children of that name at each step,
 * from uiPlaces in the plan's list. So a step may change what its paths
 * select by. A path without selectors must also name that element alone.
 */
struct TvxCheck {
    int iKind;
    size_t uiPair;
    unsigned long ulOrdinal;
    unsigned long ulCount;
    bool bByPlace;
    size_t uiPlaces;
};

/* A step's edits in document order with their texts, its paths parsed,
 * and what the read-back checks. */
struct TvxPlan {
    int iKind = TVX_OP_SET;
    const TvxPair *ptPairs = nullptr;
    TvxPathList tPaths;
    TvxArray<TvxEdit> atEdits;
    TvxBuffer tText;
    TvxArray<TvxCheck> atChecks;
    TvxArray<unsigned long> aulPlaces;
};

/*
 * Plans the uiCount pairs of one kind against the document pDoc of uiLen
 * bytes, all or nothing. Paths and values must have passed the checks of
 * Tvx_ChangeSet and the others; ptPairs must outlive the plan. Returns 0,
 * or -1 with the cause in *ptError: TVX_CAUSE_ABSENT or
 * TVX_CAUSE_ABSENT_ATTRIBUTE when a deleted element or attribute is not
 * there and nothing else is refused.
 */
int TvxPlan_Make(const char *pDoc, size_t uiLen, int iKind, const TvxPair *ptPairs, size_t uiCount,
                 TvxPlan *ptPlan, TvxError *ptError);

/* The new version is the old one, byte for byte. */
bool TvxPlan_Unchanged(const TvxPlan &tPlan, const char *pDoc);

/* The new version is TvxPlan_Pieces pieces; piece i, of *puiLen bytes,
 * from the old version pDoc of uiLen bytes and the plan. */
size_t TvxPlan_Pieces(const TvxPlan &tPlan);
const char *TvxPlan_Piece(const TvxPlan &tPlan, const char *pDoc, size_t uiLen, size_t i, size_t *puiLen);
/* The new version's length. */
size_t TvxPlan_NewLen(const TvxPlan &tPlan, size_t uiLen);

/*
 * The read-back: the library's pass over the new version, from iFd's
 * offset to its end, or in memory; every check of the plan must hold.
 * Returns 0, or -1 with the cause.
 */
int TvxReadBack_Fd(int iFd, const TvxPlan &tPlan, TvxError *ptError);
int TvxReadBack_Buffer(const char *pDoc, size_t uiLen, const TvxPlan &tPlan, TvxError *ptError);

#endif
