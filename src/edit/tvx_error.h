/* SPDX-License-Identifier: MIT */
/*
 * tvx_error.h - the error record of a handle: the first failure of a call,
 * its public code, and its message, each worded once in tvx_error.cpp.
 */
#ifndef TVX_ERROR_H
#define TVX_ERROR_H

#include <stddef.h>

#include "tavrelonix-edit.h"

/*
 * What failed, as worded: several causes share a public code. In a
 * message %F stands for the record's file, %S for its subject (a path),
 * %D for its detail, %N for its number and %E for the text of its errno
 * ("out of memory" for ENOMEM, as the engine says it itself). A message
 * that starts with "%F: " starts with what follows when the record names
 * no file.
 */
enum TvxCause {
    TVX_CAUSE_NONE = 0,

    /* Reading and locking. */
    TVX_CAUSE_SYSTEM,        /* the file cannot be opened or read */
    TVX_CAUSE_STDIN,         /* standard input cannot be read */
    TVX_CAUSE_LOCKED,        /* the lock stayed held for the wait given (%D seconds) */
    TVX_CAUSE_LOCK,          /* flock failed */
    TVX_CAUSE_NOMEM,         /* out of memory: about the file, once the record names one */
    TVX_CAUSE_USAGE,         /* a call that does not fit: %D says how */
    TVX_CAUSE_STOPPED,       /* the caller's callback stopped the pass */

    /* Queries. */
    TVX_CAUSE_PARSE,         /* the parser's message (%D) and its line (%N) */
    TVX_CAUSE_TEXT_LONG,     /* an element's text over the limit (%N) */
    TVX_CAUSE_PIECE_LONG,    /* a piece of text over the limit (%N) */
    TVX_CAUSE_SEVERAL,       /* a path that must name one element names several */
    TVX_CAUSE_CHANGED,       /* a document read twice was not the same the second time */

    /* Paths and values. */
    TVX_CAUSE_BAD_PATH,      /* malformed: what was expected (%D), where (%N) */
    TVX_CAUSE_PATH_LONG,
    TVX_CAUSE_SELECTOR_VALUE, /* a selector's value that a new element cannot hold */
    TVX_CAUSE_ROOT_PATH,     /* the root element added or deleted */
    TVX_CAUSE_ADD_LAST,      /* an added path whose last step has [N] or is an attribute */
    TVX_CAUSE_VALUE_LONG,
    TVX_CAUSE_VALUE_CONTROL,
    TVX_CAUSE_VALUE_UTF8,
    TVX_CAUSE_VALUE_CHARACTER,

    /* Changes: the file and its replacement. */
    TVX_CAUSE_NOT_REGULAR,
    TVX_CAUSE_STAT,          /* the name cannot be checked once locked */
    TVX_CAUSE_READ,
    TVX_CAUSE_TEMP_CREATE,
    TVX_CAUSE_TEMP_STAT,
    TVX_CAUSE_KEEP_OWNER,
    TVX_CAUSE_KEEP_MODE,
    TVX_CAUSE_LIST_ATTRIBUTES,
    TVX_CAUSE_KEEP_ATTRIBUTE, /* an extended attribute (%D: an ACL, a label) */
    TVX_CAUSE_WRITE,
    TVX_CAUSE_VERIFY_READ,
    TVX_CAUSE_SCRATCH,       /* a dry run's scratch file for the check */
    TVX_CAUSE_OUTPUT,        /* the caller's descriptor for a dry run */
    TVX_CAUSE_FLUSH,
    TVX_CAUSE_RENAME,
    TVX_CAUSE_DIR_FLUSH,     /* after the rename: replaced, not yet durable */
    TVX_CAUSE_MEMORY_ALONE,  /* out of memory, before the file is opened (the record names it) */
    TVX_CAUSE_PREVIEW_SIZE,  /* the caller's buffer is too small (%N bytes needed) */

    /* Changes: the document and the edit. */
    TVX_CAUSE_ENCODING,
    TVX_CAUSE_TOO_LARGE,
    TVX_CAUSE_NOT_WELL_FORMED, /* %D at line %N */
    TVX_CAUSE_ROOT,
    TVX_CAUSE_TEXT_AND_CHILD,
    TVX_CAUSE_ROOT_SELECTOR, /* the root's name, but not its selectors */
    TVX_CAUSE_TWICE,         /* a plain path */
    TVX_CAUSE_SEVERAL_SET,   /* a path with selectors or an attribute */
    TVX_CAUSE_CREATE_UNDER_TWICE,
    TVX_CAUSE_CREATE_UNDER_SEVERAL,
    TVX_CAUSE_CREATE_POSITION, /* [N] of a new element: the next position only (%N) */
    TVX_CAUSE_CREATE_CONFLICT, /* two values asked of one attribute (%D) */
    TVX_CAUSE_ABSENT,          /* an element to delete is not there */
    TVX_CAUSE_ABSENT_ATTRIBUTE,
    TVX_CAUSE_ENTITY,
    TVX_CAUSE_ENTITY_CHILDREN,
    TVX_CAUSE_HAS_CHILDREN,
    TVX_CAUSE_PARENT_TEXT,
    TVX_CAUSE_READ_BACK,
    TVX_CAUSE_READ_BACK_ADDED,
    TVX_CAUSE_NOT_DELETED,
    TVX_CAUSE_BROKEN,        /* the new version fails the check: %D says how */
    TVX_CAUSE_TWO_VALUES,    /* %S and the earlier path %D: two values for one attribute */
    TVX_CAUSE_NAME_FORM,     /* a created name (%D) that namespaces refuse */
    TVX_CAUSE_NAME_PREFIX,   /* a created name (%D) whose prefix is not declared */

    /* Stacks of layers. */
    TVX_CAUSE_LAYER_ROOT,    /* a layer's root (%S) is not the others' (%D) */
    TVX_CAUSE_LAYER_DEEP,    /* elements nested more than %N deep */
    TVX_CAUSE_NO_ROOT,       /* the file to create has no layer to take its root from */
    TVX_CAUSE_CREATE,        /* the file cannot be created: %E */
    TVX_CAUSE_LOWER,         /* %S is a setting of the layer %D, which is never changed */
    TVX_CAUSE_KEY_NEEDED,    /* %S: a new element of a keyed list, by its key attribute %D */
    TVX_CAUSE_RESET_WHOLE,   /* %S: one element of a list without a key: reset %D */
    TVX_CAUSE_FOLLOW,        /* the directory %S cannot be watched (or read): %E */

    /* Typed values. */
    TVX_CAUSE_TYPE,          /* %S: Tvx_TypeMessage's words for its text (%D) */

    TVX_CAUSE_COUNT
};

constexpr size_t TVX_SUBJECT_SIZE = 4096 + 1; /* PATH_MAX and its NUL */
constexpr size_t TVX_DETAIL_SIZE = 2048;
constexpr size_t TVX_MESSAGE_SIZE = 4096 + TVX_SUBJECT_SIZE + TVX_DETAIL_SIZE + 256;

/*
 * The record. Only the first failure of a call is kept: later ones (of
 * cleaning up, say) leave it as it is, so that it names what went wrong
 * first. The handle clears it at the start of each call and names the
 * file it works on.
 */
struct TvxError {
    const char *pszFile; /* for %F: the handle's copy of the name, or null */
    int iCause;
    int iErrno;
    unsigned long ulNumber;
    unsigned long ulLine;
    unsigned long ulColumn;
    char szSubject[TVX_SUBJECT_SIZE];
    char szDetail[TVX_DETAIL_SIZE];
    char szMessage[TVX_MESSAGE_SIZE];
};

/* Empties the record for a new call about pszFile (null: none). */
void TvxError_Clear(TvxError *ptError, const char *pszFile);
inline bool TvxError_Failed(const TvxError *ptError)
{
    return ptError->iCause != TVX_CAUSE_NONE;
}

/* The record's cause, unless it has one: each returns -1, for
 * "return TvxError_Fail(...)". The message is made at once. */
int TvxError_Fail(TvxError *ptError, int iCause);
int TvxError_FailErrno(TvxError *ptError, int iCause, int iErrno, const char *pszSubject = nullptr,
                       const char *pszDetail = nullptr);
/* A subject (a path), a detail and a number. */
int TvxError_FailAbout(TvxError *ptError, int iCause, const char *pszSubject, const char *pszDetail = nullptr,
                       unsigned long ulNumber = 0);
/* A parse error: the parser's text, line and column. */
int TvxError_FailParse(TvxError *ptError, int iCause, const char *pszText, unsigned long ulLine,
                       unsigned long ulColumn);
/* A malformed path: what was expected and at which character. */
int TvxError_FailPath(TvxError *ptError, const char *pszPath, const char *pszWhy, unsigned long ulAt);
/* A path's text that is not of its type: Tvx_TypeMessage's words, made in
 * the record itself (a pass's hook may call it, deep in the stack). */
int TvxError_FailType(TvxError *ptError, const char *pszPath, const TvxType *ptType, const char *pText,
                      size_t uiLen);

/* The public code of a cause. */
int TvxError_Code(int iCause);

/* A failure about pszFrom is made one about pszTo: its subject and message. */
void TvxError_Resubject(TvxError *ptError, const char *pszFrom, const char *pszTo);

/* Copies a record's failure into another (a handle's), unless that one has one. */
void TvxError_Take(TvxError *ptTo, const TvxError &tFrom);

#endif
