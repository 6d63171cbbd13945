/* SPDX-License-Identifier: MIT */
/*
 * set_edit.h - edits elements and attributes of an XML document (sets a
 * text or an attribute, appends an element, deletes one), leaving every
 * other byte of the document as it was, in two passes:
 *
 *   plan    one expat pass over the old document (held in memory) matches
 *           every path of the run (tool_path.h) and finds the byte ranges
 *           of the start tags, contents and end tags it edits: the new
 *           version is the old one with only some ranges replaced, so it is
 *           written as pieces, old bytes and new texts, straight from the
 *           plan;
 *   verify  the library's own many-path pass reads the new version back from
 *           its file and checks what each edit promised.
 *
 * Paths are resolved against the old document: [N] counts the elements it
 * holds. Nothing here opens a file.
 */
#ifndef TAVRELONIX_SET_EDIT_H
#define TAVRELONIX_SET_EDIT_H

#include <stddef.h>

#include "tavrelonix.h"
#include "tool_common.h"
#include "tool_path.h"

/* The most bytes of a path and of a value; the library holds no more. */
constexpr size_t SET_EDIT_MAX_PATH = TAVRELONIX_CONTENT_SIZE - 1;
constexpr size_t SET_EDIT_MAX_VALUE = TAVRELONIX_CONTENT_SIZE - 1;

/* What a run does with its paths. */
enum SetEditMode {
    SET_EDIT_SET = 0, /* PATH VALUE: the element's text, or its attribute's value */
    SET_EDIT_ADD,     /* PATH VALUE: a new element after its last sibling of its name */
    SET_EDIT_DELETE,  /* PATH: the element, or its attribute, removed */
};

/* One path of a run and its value (none for SET_EDIT_DELETE). */
struct SetEditPair {
    const char *pszPath;
    const char *pszValue;
};

/* One replacement of the old document's bytes [uiFrom, uiTo) by the plan's
 * text at [uiText, uiText + uiTextLen). */
struct SetChange {
    size_t uiFrom;
    size_t uiTo;
    size_t uiText;
    size_t uiTextLen;
    size_t uiOrder;  /* among changes at one place: the run's order */
    size_t uiTarget; /* the pair it makes */
};

/* What the second pass checks for one pair. */
enum SetCheckKind {
    SET_CHECK_TEXT = 1,     /* the element is one, without children, of that text */
    SET_CHECK_ATTRIBUTE,    /* the element is one, its attribute of that value */
    SET_CHECK_ADDED,        /* the parent is one; of its children of the name, ulCount in
                               all, number ulOrdinal is the new one */
    SET_CHECK_GONE,         /* the element path occurs ulCount times */
    SET_CHECK_NO_ATTRIBUTE, /* the path's element is one, without the attribute */
};

/* A set element, or one whose attribute is deleted, is checked by its
 * place, which the run does not change or changes as the plan knows: its
 * name and position among its parent's children of that name at each
 * step, from uiPlaces in the plan's list. Its path must name it, or, when
 * the run changes an attribute that the path selects by (bMayLoseName),
 * no other element. */
struct SetCheck {
    int iKind;
    size_t uiPair;
    unsigned long ulOrdinal;
    unsigned long ulCount;
    bool bByPlace;
    bool bMayLoseName;
    size_t uiPlaces;
};

/* What an edit changes, in document order, with their texts; the run's
 * paths, parsed; what the second pass checks. */
struct SetEditPlan {
    const SetEditPair *ptPairs = nullptr;
    ToolPathList tPaths;
    ToolArray<SetChange> atChanges;
    ToolBuffer tText;
    ToolArray<SetCheck> atChecks;
    ToolArray<unsigned long> aulPlaces;
};

/*
 * Returns 0 when pszValue can be set (valid UTF-8, no byte below 0x20,
 * only characters a document can hold, at most SET_EDIT_MAX_VALUE bytes),
 * else the usage error that says what is wrong (SET_USAGE_VALUE_*).
 */
int SetEdit_CheckValue(const char *pszValue);

/*
 * Returns 0 when pszPath can be given in iMode, else the usage error:
 * TOOL_USAGE_BAD_PATH with what was expected in *ppszWhy and the character
 * in *puiAt (as ToolPath::Parse); SET_USAGE_PATH_LONG;
 * SET_USAGE_SELECTOR_VALUE (in a run that may create elements, a
 * selector's value that SetEdit_CheckValue would refuse, tabs and line
 * ends aside);
 * SET_USAGE_ROOT (the root element added or deleted); SET_USAGE_ADD_LAST
 * (an --add path whose last step has [N] or is an attribute); -1 when
 * memory ran out.
 */
int SetEdit_CheckPath(int iMode, const char *pszPath, const char **ppszWhy, size_t *puiAt);

/*
 * Plans the edit of every pair of the document pDoc of uiLen bytes, all or
 * nothing. Paths and values must pass the checks above; ptPairs must
 * outlive the plan. Returns 0, or -1 with the cause: SET_CAUSE_ABSENT or
 * SET_CAUSE_ABSENT_ATTRIBUTE when a deleted element or attribute is not
 * there (and nothing else is refused). Refused: a document that is not
 * well formed or not in UTF-8 or US-ASCII; a path whose first step is not
 * the root element; a path that names more than one element; a set element
 * with child elements; a missing element whose deepest existing ancestor
 * is more than one or has a text of its own (which the new element would
 * hide), or that no new element can be (a position other than the next
 * one, two values of one attribute); an element made by an entity.
 */
int SetEdit_Plan(const char *pDoc, size_t uiLen, int iMode, const SetEditPair *ptPairs, size_t uiCount,
                 SetEditPlan *ptPlan, ToolError *ptError);

/* The new version is the old one, byte for byte. */
bool SetEdit_Unchanged(const SetEditPlan &tPlan, const char *pDoc);

/* The new version is SetEdit_Pieces pieces; piece i, of *puiLen bytes. */
size_t SetEdit_Pieces(const SetEditPlan &tPlan);
const char *SetEdit_Piece(const SetEditPlan &tPlan, const char *pDoc, size_t uiLen, size_t i, size_t *puiLen);

/*
 * The second pass: the library reads the new version from iFd, from its
 * offset to its end, and every check of the plan must hold. Returns 0, or
 * -1 with the cause.
 */
int SetEdit_Verify(int iFd, const SetEditPlan &tPlan, ToolError *ptError);

#endif
