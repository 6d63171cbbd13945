/* SPDX-License-Identifier: MIT */
/*
 * set_edit.h - sets the text of elements of an XML document held in memory,
 * leaving every other byte of the document as it was.
 *
 * The edit works on bytes, not on a tree: one expat pass finds the byte
 * ranges of the start tags, contents and end tags on the edited paths, and
 * the new document is the old one with only those contents replaced (or a
 * new element inserted). Nothing here touches a file.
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

/*
 * Returns 0 when pszValue can be set (valid UTF-8, no byte below 0x20,
 * only characters a document can hold, at most SET_EDIT_MAX_VALUE bytes),
 * else the usage error that says what is wrong (SET_USAGE_VALUE_*).
 */
int SetEdit_CheckValue(const char *pszValue);

/*
 * Applies every pair to the document pDoc of uiLen bytes, all or nothing.
 * Paths must already be element paths (Tool_IsElementPath) and values pass
 * SetEdit_CheckValue; when a path is given twice the later value counts.
 *
 * Returns 0 with the new document appended to *ptNew, or -1 with the cause
 * in *ptError. Refused: a document that is not well formed or not in UTF-8
 * or US-ASCII; a path whose first step is not the root element; an element
 * that occurs more than once or has child elements; a missing element whose
 * deepest existing ancestor occurs more than once; an element made by an
 * entity. The new document is parsed again before it is returned, and every
 * path must read back its value through the library.
 */
int SetEdit_Apply(const char *pDoc, size_t uiLen, const SetEditPair *ptPairs, size_t uiCount, ToolBuffer *ptNew,
                  ToolError *ptError);

#endif
