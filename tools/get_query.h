/* SPDX-License-Identifier: MIT */
/*
 * get_query.h - what tavrelonix-get asks of a document, answered in one
 * streaming pass: the library's many-path pass (tavrelonix_internal.h)
 * gathers every text by the library's own content rules, and these hooks
 * route the elements to the answers.
 *
 * - Paths: for a plain path, the text that Tavrelonix_ReadContentEx gives
 *   (the last stretch that is not empty of all its occurrences) and whether
 *   the element occurs at all; for a path with selectors or an attribute,
 *   the text (or the attribute's value) of the one element it names, how
 *   many it names.
 * - All: the text (or attribute value) of every element one path names, in
 *   document order, each occurrence read alone.
 * - List: every element without child elements, with a path that names it
 *   alone, and its text.
 *
 * Memory: fixed for paths, apart from a stack as deep as the document; the
 * lines of --all and --list.
 */
#ifndef TAVRELONIX_GET_QUERY_H
#define TAVRELONIX_GET_QUERY_H

#include <stddef.h>

#include "tool_common.h"
#include "tool_path.h"

/* How one answer came out. */
enum GetState {
    GET_ABSENT = 0,   /* no element (or attribute) of that path */
    GET_FOUND,        /* found: its text */
    GET_TOO_LONG,     /* its text (or value) is over the limit of 1024 characters */
    GET_SEVERAL,      /* a path that must name one element names more than one */
};

/* One answer, valid while its GetQuery lives. */
struct GetAnswer {
    int iState;         /* a GetState */
    const char *pszText; /* GET_FOUND: the text, else "" */
    size_t uiLen;
    const char *pszPath; /* the path it answers (for --list: one that names it alone) */
};

class GetQuery {
public:
    enum Mode { PATHS, ALL, LIST };

    GetQuery() = default;
    ~GetQuery();
    GetQuery(const GetQuery &) = delete;
    GetQuery &operator=(const GetQuery &) = delete;

    /* What to answer: the parsed paths (PATHS: any number; ALL: one; LIST:
     * none), which must outlive the query. Returns 0, or -1 when memory ran
     * out. */
    int Prepare(Mode eMode, const ToolPath *ptPaths, size_t uiPaths);

    /* Streams iFd through the pass. Returns 0, or -1 with the cause in
     * *ptError: a read failure (as iReadCause), a parse failure, a piece of
     * text over the limit anywhere (which fails every answer), memory. */
    int Run(int iFd, int iReadCause, ToolError *ptError);

    /* Parses iFd alone, as Tavrelonix_ReadAll does with an empty table.
     * Returns 0, or -1 with the cause in *ptError as Run reports it. */
    static int Check(int iFd, int iReadCause, ToolError *ptError);

    /* The answers, in order: one per path (PATHS), per occurrence (ALL),
     * per element without children (LIST). An answer over the limit ends
     * the answers of ALL and LIST. */
    size_t Answers() const;
    GetAnswer Answer(size_t i) const;

    struct Impl; /* the pass's state, in get_query.cpp */

private:
    Impl *m_ptImpl = nullptr;
};

#endif
