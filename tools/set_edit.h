/* SPDX-License-Identifier: MIT */
/*
 * set_edit.h - sets the text of elements of an XML document, leaving every
 * other byte of the document as it was, in two passes:
 *
 *   plan    one expat pass over the old document (held in memory) finds
 *           the byte ranges of the start tags, contents and end tags on the
 *           edited paths: the new version is the old one with only some
 *           ranges replaced (or a new element inserted), so it is written as
 *           pieces, old bytes and new texts, straight from the plan;
 *   verify  the library's own many-path pass reads the new version back from
 *           its file: every path must occur once, as a leaf, with its value.
 *
 * Nothing here opens a file.
 */
#ifndef TAVRELONIX_SET_EDIT_H
#define TAVRELONIX_SET_EDIT_H

#include <stddef.h>

#include "tool_common.h"

/* The most bytes of a path and of a value; the library holds no more. */
constexpr size_t SET_EDIT_MAX_PATH = 1024;
constexpr size_t SET_EDIT_MAX_VALUE = 1024;

/* One setting: an element path such as /config/net/port and its new text. */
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
};

/* What an edit changes: the changes in document order, and their texts. */
struct SetEditPlan {
    ToolArray<SetChange> atChanges;
    ToolBuffer tText;
};

/*
 * Returns 0 when pszValue can be set (valid UTF-8, no byte below 0x20,
 * only characters a document can hold, at most SET_EDIT_MAX_VALUE bytes),
 * else the usage error that says what is wrong (SET_USAGE_VALUE_*).
 */
int SetEdit_CheckValue(const char *pszValue);

/*
 * Plans every pair's edit of the document pDoc of uiLen bytes, all or
 * nothing. Paths must already be element paths (Tool_IsElementPath) and
 * values pass SetEdit_CheckValue; when a path is given twice the later
 * value counts. Returns 0, or -1 with the cause. Refused: a document that
 * is not well formed or not in UTF-8 or US-ASCII; a path whose first step
 * is not the root element; an element that occurs more than once or has
 * child elements; a missing element whose deepest existing ancestor occurs
 * more than once or has a text of its own (which the new element would
 * hide); an element made by an entity.
 */
int SetEdit_Plan(const char *pDoc, size_t uiLen, const SetEditPair *ptPairs, size_t uiCount, SetEditPlan *ptPlan,
                 ToolError *ptError);

/* The new version is the old one, byte for byte. */
bool SetEdit_Unchanged(const SetEditPlan &tPlan, const char *pDoc);

/* The new version is SetEdit_Pieces pieces; piece i, of *puiLen bytes. */
size_t SetEdit_Pieces(const SetEditPlan &tPlan);
const char *SetEdit_Piece(const SetEditPlan &tPlan, const char *pDoc, size_t uiLen, size_t i, size_t *puiLen);

/*
 * The second pass: the library reads the new version from iFd, from its
 * offset to its end, and every pair's path must occur once, without child
 * elements, and read as its value. Returns 0, or -1 with the cause.
 */
int SetEdit_Verify(int iFd, const SetEditPair *ptPairs, size_t uiCount, ToolError *ptError);

#endif
