/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-edit.h - libtavrelonix-edit: read and change the settings of
 * XML configuration files by path.
 *
 * Paths are element paths whose steps may pick elements, and which may end
 * in an attribute:
 *
 *   /config/net/port                        an element (a plain path)
 *   /config/net/dns[2]                      the second dns of its net
 *   /config/serial/port[@name='rs485']/baud a port picked by an attribute
 *   /config/serial/port[@name="rs485"][1]   selectors apply in order
 *   /config/system/watchdog/@enabled        an attribute's value
 *
 * NAME[N] is the Nth element of that name among its parent's children,
 * from 1; NAME[@ATTR='VALUE'] (or "VALUE") those whose attribute ATTR is
 * VALUE exactly, as the document's value reads after XML's normalisation
 * (a&amp;b in the file is a&b in the path). Each selector applies to what
 * the ones before it left. A plain path means what libtavrelonix's paths
 * mean: its element's last stretch of own text, whichever occurrence holds
 * it; a path with selectors or an attribute must name one element.
 *
 * Two kinds of handle do the work:
 *   TvxQuery   reads any number of paths (or every occurrence of one path,
 *              or the listing of every leaf) in one streaming pass of the
 *              document, under the file's flock;
 *   TvxChange  locks a file, takes set, add and delete operations in
 *              order, and commits them as one new version that keeps every
 *              other byte of the file: written beside it, read back,
 *              flushed and renamed over it, or abandons them.
 *
 * Errors are data: every handle keeps the first failure of its last call
 * in a TvxError record (a stable code, errno, the path and file at fault,
 * the line and column of a parse error, and a one-line message). The
 * library writes nothing to standard error or the system log, installs no
 * signal handler, never changes the signal mask and keeps no global state:
 * two threads may use two handles at once, on two files or on one (the
 * lock orders them). Its descriptors close on exec. A handle is used by one
 * thread at a time.
 *
 * Texts are UTF-8 as the document holds them; a text, a value and a path
 * hold at most TVX_TEXT_MAX bytes. Programs link with -ltavrelonix-edit
 * (pkg-config tavrelonix-edit; CMake tavrelonix::edit).
 */
#ifndef TAVRELONIX_EDIT_H
#define TAVRELONIX_EDIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && !defined(TVX_NO_VISIBILITY)
#define TVX_API __attribute__((visibility("default")))
#else
#define TVX_API
#endif

/* The most bytes of a text, an attribute's value, a value to set and a path. */
#define TVX_TEXT_MAX 1024

/* ------------------------------------------------------------------------
 * Errors
 */

/* Stable error codes; new ones may be added, none is renumbered. */
#define TVX_OK             0  /* nothing failed */
#define TVX_E_NOMEM        1  /* memory could not be had */
#define TVX_E_SYSTEM       2  /* a system call failed: Tvx_ErrorErrno tells why */
#define TVX_E_LOCKED       3  /* the lock stayed held by another process for the wait given */
#define TVX_E_PARSE        4  /* the document is not well formed: line and column */
#define TVX_E_PATH         5  /* a path that no element can have, or not usable so */
#define TVX_E_VALUE        6  /* a value that cannot be set (control character, UTF-8, length) */
#define TVX_E_TOO_LONG     7  /* a text over TVX_TEXT_MAX characters */
#define TVX_E_SEVERAL      8  /* a path that must name one element names more than one */
#define TVX_E_ABSENT       9  /* an element or attribute to delete is not there */
#define TVX_E_NOT_REGULAR  10 /* the file to change is not a regular file */
#define TVX_E_ENCODING     11 /* the document to change is not in UTF-8 or US-ASCII */
#define TVX_E_TOO_LARGE    12 /* the document to change is too large */
#define TVX_E_ROOT         13 /* a path's first step is not the document's root element */
#define TVX_E_STRUCTURE    14 /* the change would give an element both a text and children */
#define TVX_E_POSITION     15 /* a new element cannot be at the position [N] asks for */
#define TVX_E_CONFLICT     16 /* two values asked of one attribute */
#define TVX_E_ENTITY       17 /* the element is made by an entity: its bytes are not in the file */
#define TVX_E_BROKEN       18 /* the new version would not read back as planned: nothing changed */
#define TVX_E_UNSYNCED     19 /* replaced, but its directory could not be flushed */
#define TVX_E_TYPE         20 /* a text or value that is not of the type asked for */
#define TVX_E_STOPPED      21 /* the caller's callback stopped the pass */
#define TVX_E_USAGE        22 /* a call that does not fit the handle's state or arguments */

typedef struct TvxError TvxError;

/* The code of the record's failure: TVX_OK when the call succeeded. */
TVX_API int Tvx_ErrorCode(const TvxError *ptError);
/* errno of the system call that failed (TVX_E_SYSTEM, TVX_E_UNSYNCED, and
 * TVX_E_NOMEM as ENOMEM), else 0. */
TVX_API int Tvx_ErrorErrno(const TvxError *ptError);
/* The file at fault as it was given, "" when none. */
TVX_API const char *Tvx_ErrorFile(const TvxError *ptError);
/* The path at fault as it was given, "" when none. */
TVX_API const char *Tvx_ErrorPath(const TvxError *ptError);
/* TVX_E_PARSE: the line (from 1) and column (from 1, in bytes) that the
 * parser gives; TVX_E_PATH: 0 and the character of the path where it went
 * wrong (from 1); else 0 and 0. */
TVX_API unsigned long Tvx_ErrorLine(const TvxError *ptError);
TVX_API unsigned long Tvx_ErrorColumn(const TvxError *ptError);
/*
 * The failure in one line, without a line end, as the tools print it
 * after their name: "FILE: mismatched tag at line 3",
 * "FILE: /config/x: text over the limit of 1024 characters". Valid until
 * the handle's next call.
 */
TVX_API const char *Tvx_ErrorMessage(const TvxError *ptError);

/* ------------------------------------------------------------------------
 * Queries
 *
 * A query is made once (its mode, its paths) and run as often as wanted,
 * each run one version of the file under its lock. A plain path answers
 * what Tavrelonix_ReadContentEx gives for it, and occurs where the
 * library's element path is that path. The library keeps element paths of
 * up to 1024 characters: past the first element whose path is longer, its
 * paths are cut, and after such an element ends they are shorter than the
 * document's, to the end of the document. Plain paths follow the library
 * there too, in every mode (a plain path's answer is then the last of its
 * TVX_QUERY_ALL answers that is not empty, as always); a path with
 * selectors or an attribute is matched against the document's own names at
 * any depth, so an element past the cut is named by one, such as a [1] on
 * its last step.
 *
 * Costs: a run of TVX_QUERY_PATHS is one pass, about one Tavrelonix_ReadAll
 * of a table with the same paths, whatever the paths' selectors; it keeps
 * about 1.1 KB per distinct path, and a stack as deep as the document.
 * TVX_QUERY_ALL and TVX_QUERY_LIST read the document twice (about twice
 * the instructions), in memory that does not grow with its length (see
 * TVX_QUERY_LIST for what the listing keeps). A call needs at most 7 KB of
 * the calling thread's stack on x86-64 and 4.5 KB on 32-bit ARM, besides
 * what the callback uses.
 */

/* What a query answers. */
#define TVX_QUERY_PATHS 0 /* any number of paths: one answer each, in order */
#define TVX_QUERY_ALL   1 /* one path: every element (or attribute) it names, each read alone */
/*
 * No path: every element without child elements, in document order, by a
 * path that names it alone, with its own text. A step whose element has
 * siblings of its name carries a selector: the first attribute of the
 * first of them that all of them have, with values all different (and
 * without a control character, a ] or both quotes), as [@name='rs485'], or
 * else its position, as [2]; in a document where the library cuts an
 * element path (see above), a path that would be plain carries [1] on its
 * last step. The first read decides the selectors, keeping per open
 * element its children's names and their first attributes, and per group
 * of same-named siblings the values of the attributes still in the running
 * (their bytes and some 32 more each) and then 16 bytes until the second
 * read has used them; texts are never kept.
 */
#define TVX_QUERY_LIST  2

/* How one answer came out. */
#define TVX_ABSENT   0 /* no element (or attribute) of that path */
#define TVX_FOUND    1 /* its text */
#define TVX_TOO_LONG 2 /* its text is over TVX_TEXT_MAX characters */
#define TVX_SEVERAL  3 /* a path with selectors or an attribute names more than one element */
#define TVX_MISTYPED 4 /* its text is not of the path's type (Tvx_QueryType) */

/* A checked value of a type (see "Typed values" below). */
typedef struct {
    int64_t iInt;    /* TVX_TYPE_INT; TVX_TYPE_BOOL: 1 or 0; TVX_TYPE_CHOICE: the word's number, from 0 */
    uint64_t uiUint; /* TVX_TYPE_UINT */
} TvxValue;

/* One answer, valid during the callback that receives it (or, for the
 * paths of TVX_QUERY_PATHS, until the query's next run or added path). */
typedef struct {
    int iState;          /* TVX_ABSENT, TVX_FOUND, TVX_TOO_LONG or TVX_SEVERAL (TVX_MISTYPED: typed paths) */
    const char *pszPath; /* the path it answers; TVX_QUERY_LIST: one that names the element alone */
    const char *pszText; /* TVX_FOUND: the text, terminated, control characters removed; else "" */
    size_t uiLen;        /* of pszText */
    size_t uiIndex;      /* TVX_QUERY_PATHS: the path's number, from 0; else the answer's, from 0 */
    size_t uiLayer;      /* the file of the stack it comes from (Tvx_QueryDefaults), 0 without one */
    const TvxValue *ptValue; /* a typed path's TVX_FOUND answer: its value (pszText then its canonical
                                form); else NULL (for now always NULL) */
} TvxAnswer;

/* Receives answers in order; returns 0 to go on, anything else to stop the
 * pass (the run then fails with TVX_E_STOPPED). Runs with the file locked:
 * it must not change the same file. */
typedef int (*TvxAnswerFn)(void *pUser, const TvxAnswer *ptAnswer);

typedef struct TvxQuery TvxQuery;

/* A new query of a mode; NULL with errno ENOMEM (or EINVAL for a mode that
 * is none). Free it with Tvx_QueryFree. */
TVX_API TvxQuery *Tvx_QueryNew(int iMode);
TVX_API void Tvx_QueryFree(TvxQuery *ptQuery);
/* The record of the query's last call. */
TVX_API const TvxError *Tvx_QueryError(const TvxQuery *ptQuery);

/*
 * Adds a path (copied): TVX_QUERY_PATHS any number, TVX_QUERY_ALL exactly
 * one, TVX_QUERY_LIST none. Returns the path's number (from 0), or -1 with
 * TVX_E_PATH (what was expected, and at which character), TVX_E_USAGE or
 * TVX_E_NOMEM. Nothing is read.
 */
TVX_API int Tvx_QueryAdd(TvxQuery *ptQuery, const char *pszPath);

/* How long a run on a file waits for another process's lock: < 0 as long
 * as it takes (the default), 0 not at all. Returns 0, or -1 (TVX_E_USAGE). */
TVX_API int Tvx_QueryWait(TvxQuery *ptQuery, double dSeconds);

/*
 * Runs the query on a file: opened, locked (flock LOCK_EX, waiting as
 * Tvx_QueryWait says; a wait that runs out fails with TVX_E_LOCKED and
 * "FILE: locked by another process, gave up after S seconds"), its stamp
 * taken (fstat, under the lock: Tvx_QueryStamp) and read to its end in one
 * pass (TVX_QUERY_LIST and TVX_QUERY_ALL read it twice, under the same
 * lock: a first pass checks the document, the second gives the answers as
 * it reads, so memory stays fixed; a file that is not regular, such as a
 * FIFO, is read as Tvx_QueryFd reads one). pfnAnswer, when not NULL,
 * receives every answer in order (those of TVX_QUERY_PATHS once the pass
 * has ended); the answers of TVX_QUERY_PATHS can also be read afterwards
 * (Tvx_QueryAnswer).
 * Returns 0 when the document was read and parsed to its end and every
 * answer given; else -1 with the cause, answers given before it kept:
 * TVX_E_SYSTEM (cannot be opened, locked or read), TVX_E_LOCKED,
 * TVX_E_PARSE, TVX_E_TOO_LONG (a single piece of text over the limit
 * anywhere fails every answer; TVX_QUERY_ALL and TVX_QUERY_LIST: an answer
 * over the limit ends the answers, after its callback), TVX_E_STOPPED,
 * TVX_E_NOMEM. A path's own trouble (absent, several, too long) is its
 * answer's state in TVX_QUERY_PATHS, not a failure of the run.
 */
TVX_API int Tvx_QueryFile(TvxQuery *ptQuery, const char *pszFile, TvxAnswerFn pfnAnswer, void *pUser);

/*
 * The same on the caller's descriptor, read from its offset to its end as
 * it is: not locked (lock it first where writers may be at work), not
 * closed. A descriptor that is not a regular file (a pipe, a FIFO, a
 * terminal) is read once: TVX_QUERY_PATHS streams it, and TVX_QUERY_ALL and
 * TVX_QUERY_LIST read it whole into memory first, then answer as
 * Tvx_QueryBuffer does: the document's bytes, a byte each (up to twice as
 * many while the buffer grows), and the answers after its end. A regular
 * file that another process changes between the two reads of those modes
 * fails with TVX_E_SYSTEM ("FILE: changed while it was read") where the
 * second read does not meet what the first did. pszName names it in
 * messages; NULL names it as standard input ("-", and "standard input" for
 * a failed read).
 */
TVX_API int Tvx_QueryFd(TvxQuery *ptQuery, int iFd, const char *pszName, TvxAnswerFn pfnAnswer, void *pUser);

/* The same on a whole document in memory (it need not be terminated);
 * pszName names it in messages, NULL as "-". */
TVX_API int Tvx_QueryBuffer(TvxQuery *ptQuery, const void *pDoc, size_t uiLen, const char *pszName,
                            TvxAnswerFn pfnAnswer, void *pUser);

/* TVX_QUERY_PATHS, after a run: the answers, one per path in the order
 * added. Tvx_QueryAnswer returns 0 with *ptAnswer, or -1 when i is past the
 * last (or nothing has run). */
TVX_API size_t Tvx_QueryCount(const TvxQuery *ptQuery);
TVX_API int Tvx_QueryAnswer(const TvxQuery *ptQuery, size_t i, TvxAnswer *ptAnswer);
/*
 * Whether answer i is one to print: 0 for TVX_FOUND and TVX_ABSENT; else
 * -1 with the query's record saying what is wrong with it, as a failure
 * of the run would (TVX_E_TOO_LONG: "FILE: PATH: text over the limit of
 * 1024 characters"; TVX_E_SEVERAL: "FILE: PATH names more than one element
 * (use --all)"; TVX_E_TYPE for a typed path: the path in Tvx_ErrorPath, and
 * the message the tools print), or TVX_E_USAGE when there is no answer i.
 */
TVX_API int Tvx_QueryAnswerCheck(TvxQuery *ptQuery, size_t i);

/* ------------------------------------------------------------------------
 * Versions: has the file changed since it was read?
 */

/* What identifies one version of a file; bExists 0 for a file that was not there. */
typedef struct {
    int bExists;
    uint64_t uiDevice;
    uint64_t uiInode;
    int64_t iSize;
    int64_t iModifiedSec, iModifiedNsec;
    int64_t iChangedSec, iChangedNsec;
} TvxStamp;

/* The stamp of the file read by the last successful Tvx_QueryFile, taken
 * under its lock (uiFile 0; with defaults, see Tvx_QueryDefaults). Returns
 * 0, or -1 (TVX_E_USAGE) when there is none. */
TVX_API int Tvx_QueryStamp(const TvxQuery *ptQuery, size_t uiFile, TvxStamp *ptStamp);

/* Whether pszFile is still the version of the stamp (one stat, no read):
 * 0 the same, 1 changed (replaced, written, removed or created), -1 with
 * errno when it cannot be told. */
TVX_API int Tvx_StampChanged(const char *pszFile, const TvxStamp *ptStamp);

/* ------------------------------------------------------------------------
 * Changes
 */

/* What Tvx_ChangeCommit returns. */
#define TVX_DONE     0  /* the new version is in place (or nothing needed changing) */
#define TVX_UNSYNCED 1  /* in place, but its directory could not be flushed: a power cut may bring the old back */
#define TVX_FAILED   -1 /* refused or failed: the file unchanged */
#define TVX_NONE     -2 /* an element or attribute to delete is not there: the file unchanged */

typedef struct TvxChange TvxChange;

/*
 * A new change of the file pszFile (copied); nothing is opened yet. NULL
 * with errno ENOMEM. Tvx_ChangeFree abandons what was not committed and
 * releases the lock.
 */
TVX_API TvxChange *Tvx_ChangeNew(const char *pszFile);
/*
 * A change of the document in the caller's descriptor (read from its
 * offset to its end when first needed; not locked, not closed) or in
 * memory (copied); pszName names it in messages (NULL: "-"). Such a change
 * has no file to replace: it is previewed, and a commit fails with
 * TVX_E_USAGE.
 */
TVX_API TvxChange *Tvx_ChangeNewFd(int iFd, const char *pszName);
TVX_API TvxChange *Tvx_ChangeNewBuffer(const void *pDoc, size_t uiLen, const char *pszName);
TVX_API void Tvx_ChangeFree(TvxChange *ptChange);
TVX_API const TvxError *Tvx_ChangeError(const TvxChange *ptChange);

/* How long Tvx_ChangeLock waits for another process's lock: < 0 as long as
 * it takes (the default), 0 not at all. */
TVX_API int Tvx_ChangeWait(TvxChange *ptChange, double dSeconds);

/*
 * Operations, kept in order and checked as they are given (TVX_E_PATH,
 * TVX_E_VALUE), applied at the commit. Consecutive operations of one kind
 * are one step, resolved against the document as the steps before left
 * it: [N] counts and selector values match the elements before the step,
 * so one step may rename what its paths select by; in a step of sets, a
 * path given again counts once, the last value winning.
 *   Set     an element's text (created, with missing ancestors and the
 *           attributes its selectors ask for, when absent) or an
 *           attribute's value (added when absent);
 *   Add     a new element of the last step's name after its parent's last
 *           child of that name (or as the parent's last child); the last
 *           step may carry [@ATTR='VALUE'] for its attributes, no [N];
 *   Delete  the element (with all it holds) or the attribute.
 * Each returns 0, or -1 with the cause (the operation is not kept).
 */
TVX_API int Tvx_ChangeSet(TvxChange *ptChange, const char *pszPath, const char *pszValue);
TVX_API int Tvx_ChangeAdd(TvxChange *ptChange, const char *pszPath, const char *pszValue);
TVX_API int Tvx_ChangeDelete(TvxChange *ptChange, const char *pszPath);

/*
 * Opens and locks the file (a symbolic link is followed: its target is
 * replaced and the link stays), checks that its name still leads to the
 * file locked (another writer may have renamed a new version in while this
 * one waited) and reads it. Tvx_ChangeCommit and Tvx_ChangePreview do this
 * themselves when it was not done; done first, it holds other writers off
 * while the caller decides. Returns 0, or -1 with the cause (TVX_E_SYSTEM,
 * TVX_E_LOCKED, TVX_E_NOT_REGULAR, TVX_E_NOMEM).
 */
TVX_API int Tvx_ChangeLock(TvxChange *ptChange);

/*
 * Plans every operation against the locked file, all or nothing, writes
 * the new version to a temporary file beside it (with its owner, mode and
 * extended attributes), reads it back and checks what each operation
 * promised, flushes it, renames it over the file, flushes the directory
 * and releases the lock. Returns TVX_DONE, TVX_UNSYNCED, TVX_NONE or
 * TVX_FAILED, each but the first with the cause in the record. A new
 * version that would equal the old one is not written. After a commit the
 * handle takes no more operations.
 */
TVX_API int Tvx_ChangeCommit(TvxChange *ptChange);

/*
 * A dry run: plans and checks as a commit does, then writes the new
 * version to iFd, and changes nothing (the lock is released). Returns 0,
 * or TVX_NONE or TVX_FAILED with the cause.
 */
TVX_API int Tvx_ChangePreview(TvxChange *ptChange, int iFd);
/* The same into the caller's buffer of uiSize bytes: *puiLen is the new
 * version's length; when it is above uiSize nothing is written, the call
 * returns TVX_FAILED with TVX_E_TOO_LARGE, and can be made again with a
 * larger buffer. */
TVX_API int Tvx_ChangePreviewBuffer(TvxChange *ptChange, void *pBuf, size_t uiSize, size_t *puiLen);

/* Gives up the operations and releases the lock; the handle can take new
 * operations. */
TVX_API void Tvx_ChangeAbandon(TvxChange *ptChange);

/* Where a commit stands, for a caller that keeps a promise about signals
 * (the library handles none): each hook is called just before or just
 * after the step it names, on the committing thread. */
#define TVX_STAGE_TEMP_CREATE  1 /* a temporary file is about to be created */
#define TVX_STAGE_TEMP_MADE    2 /* it exists: pszTemp is its name (NULL: its creation failed) */
#define TVX_STAGE_TEMP_REMOVE  3 /* it is about to be removed */
#define TVX_STAGE_TEMP_REMOVED 4 /* it is gone */
#define TVX_STAGE_RENAME       5 /* it is about to be renamed over the file */
#define TVX_STAGE_RENAMED      6 /* the rename is done (pszTemp NULL) or failed (pszTemp its name) */
typedef void (*TvxStageFn)(void *pUser, int iStage, const char *pszTemp);
TVX_API int Tvx_ChangeHook(TvxChange *ptChange, TvxStageFn pfnStage, void *pUser);

/* Options of Tvx_ChangeOptions. */
#define TVX_CHANGE_NO_SYNC 0x1 /* no fsync of the new version and the directory: for measuring only */
TVX_API int Tvx_ChangeOptions(TvxChange *ptChange, unsigned int uiOptions);

/* ------------------------------------------------------------------------
 * Typed values: one set of rules for numbers, flags, choices and bounded
 * strings, for queries (Tvx_QueryType) and for libtavrelonix's tables.
 */

#define TVX_TYPE_INT    1 /* a signed integer of uiBits bits, in iMin..iMax */
#define TVX_TYPE_UINT   2 /* an unsigned integer of uiBits bits, in uiMin..uiMax */
#define TVX_TYPE_BOOL   3 /* a flag: 1/0, true/false, yes/no, on/off, in any case */
#define TVX_TYPE_CHOICE 4 /* one of the words of pszChoices, exactly */
#define TVX_TYPE_STRING 5 /* a text of at most uiMaxLen bytes */

typedef struct {
    int iKind;              /* TVX_TYPE_* */
    unsigned int uiBits;    /* TVX_TYPE_INT, TVX_TYPE_UINT: 8, 16, 32 or 64 */
    int64_t iMin, iMax;     /* TVX_TYPE_INT: the values allowed, inside the type's own */
    uint64_t uiMin, uiMax;  /* TVX_TYPE_UINT */
    const char *pszChoices; /* TVX_TYPE_CHOICE: the words, separated by commas (not copied) */
    size_t uiMaxLen;        /* TVX_TYPE_STRING */
} TvxType;

#ifdef __cplusplus
}
#endif

#endif
