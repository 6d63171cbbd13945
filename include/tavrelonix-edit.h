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
#define TVX_E_LAYER        23 /* the change needs a layer under the file changed, which is never written */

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
 * Revision
 */

/*
 * The id line of the reading rules that the library carries, those of
 * libtavrelonix.so.1 (its tavrelonix_rcsid), as the tools print it below
 * their version: "$Id: 1.1.0.2 tavrelonix 2018/07/31 16:00:00 $". Fixed
 * text, never NULL.
 */
TVX_API const char *Tvx_Version(void);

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
 * paths of TVX_QUERY_PATHS, until the query's next run, added path or
 * Tvx_QueryType). */
typedef struct {
    int iState;          /* TVX_ABSENT, TVX_FOUND, TVX_TOO_LONG or TVX_SEVERAL (TVX_MISTYPED: typed paths) */
    const char *pszPath; /* the path it answers; TVX_QUERY_LIST: one that names the element alone */
    const char *pszText; /* TVX_FOUND: the text, terminated, control characters removed (a typed
                            path's: its canonical form); TVX_MISTYPED: the text as found; else "" */
    size_t uiLen;        /* of pszText */
    size_t uiIndex;      /* TVX_QUERY_PATHS: the path's number, from 0; else the answer's, from 0 */
    size_t uiLayer;      /* the layer it comes from (Tvx_QueryDefaults): 0 the lowest; 0 without defaults */
    const TvxValue *ptValue; /* a typed path's TVX_FOUND answer: its value; else NULL */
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
 * TVX_E_NOMEM. Nothing is read. A path may be given a type (Tvx_QueryType,
 * under "Typed values").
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

/*
 * Defaults under the file: adds the file pszFile (copied) as a layer under
 * the one each run names, on top of those added before (the first added is
 * the lowest). Every run then reads every layer, each under its own lock
 * (flock LOCK_EX, waiting as Tvx_QueryWait says, released before the next
 * is locked: one version of each), wholly into memory (the bytes of all
 * the layers, and a tree and a document of their merged settings, some
 * four times those bytes), merges them and answers every path, mode and
 * type from the merged settings (tavrelonix-get(1) writes the rules down):
 * a setting the file has shows its value; one it does not have, the
 * highest layer's that has it; a list whose elements an attribute tells
 * apart merges element by element; one without such an attribute is the
 * highest layer's, whole. A layer that is not there is empty (the file, or
 * a descriptor or document given to Tvx_QueryFd or Tvx_QueryBuffer, is
 * the top layer); one that cannot be opened, locked, read or parsed fails
 * the run, the record's file that layer; so does one whose root element
 * has another name than the highest non-empty layer's (TVX_E_ROOT). An
 * answer's uiLayer is the layer it comes from: 0 the lowest, the number of
 * defaults for the file. Returns 0, or -1 (TVX_E_USAGE, TVX_E_NOMEM).
 */
TVX_API int Tvx_QueryDefaults(TvxQuery *ptQuery, const char *pszFile);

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
 * under its lock: uiFile 0; with defaults, layer uiFile (0 the lowest, the
 * file last; a layer that was not there has bExists 0). Returns 0, or -1
 * when there is none. */
TVX_API int Tvx_QueryStamp(const TvxQuery *ptQuery, size_t uiFile, TvxStamp *ptStamp);

/* Whether pszFile is still the version of the stamp (one stat, no read):
 * 0 the same, 1 changed (replaced, written, removed or created), -1 with
 * errno when it cannot be told. */
TVX_API int Tvx_StampChanged(const char *pszFile, const TvxStamp *ptStamp);

/* ------------------------------------------------------------------------
 * Following changes: a descriptor for a poll loop
 *
 *   TvxFollow *ptFollow = Tvx_FollowNew(ptQuery, pszFile);  (before the first run)
 *   Tvx_QueryFile(ptQuery, pszFile, ...);                   apply the settings
 *   for (;;) {
 *       struct pollfd tPoll = {Tvx_FollowFd(ptFollow), POLLIN, 0};
 *       poll(&tPoll, 1, -1);                                 with the daemon's own descriptors
 *       if (Tvx_FollowChanged(ptFollow, ptQuery) == 1)
 *           Tvx_QueryFile(ptQuery, pszFile, ...);           apply them again
 *   }
 */

typedef struct TvxFollow TvxFollow;

/*
 * A handle that follows the files of the query's stack (its defaults, then
 * pszFile; names copied): one inotify descriptor watching their
 * directories, and those of the targets of symbolic links, for a new
 * version renamed over a file, a write in place, a removal and a
 * re-creation. Make it before the first run, so that no change between the
 * two goes unseen. NULL with errno ENOMEM (or EINVAL); a handle that could
 * not watch a directory has no descriptor (Tvx_FollowFd -1) and its record
 * says why (TVX_E_SYSTEM: "FILE: cannot watch the directory DIR: ...").
 * No thread is started and no signal handled; the calls never block.
 */
TVX_API TvxFollow *Tvx_FollowNew(const TvxQuery *ptQuery, const char *pszFile);
TVX_API void Tvx_FollowFree(TvxFollow *ptFollow);
/* The record of the handle's last call. */
TVX_API const TvxError *Tvx_FollowError(const TvxFollow *ptFollow);
/* The descriptor (non-blocking, close-on-exec) that becomes readable when a
 * file of the stack may have changed (an event in a watched directory), or
 * -1. The handle reads it: poll it, never read it. */
TVX_API int Tvx_FollowFd(const TvxFollow *ptFollow);
/*
 * Whether a file of the stack changed since the query's last run read it:
 * reads the events that wait (without blocking), then returns 1 when an
 * event named one of the files or a file's stamp is not the one of the
 * run (Tvx_QueryStamp; after a failed run only events count), 0 when
 * none did (events about other files of the directories), -1 with the
 * record set. A 1 may come for a version the run already read (its events
 * arrive after it): run the query again, and compare the answers.
 */
TVX_API int Tvx_FollowChanged(TvxFollow *ptFollow, const TvxQuery *ptQuery);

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
/* The record of the handle's last call (NULL for a NULL handle). */
TVX_API const TvxError *Tvx_ChangeError(const TvxChange *ptChange);

/* How long Tvx_ChangeLock waits for another process's lock: < 0 as long as
 * it takes (the default), 0 not at all. Returns 0, or -1 (TVX_E_USAGE)
 * for a wait that is not a number. */
TVX_API int Tvx_ChangeWait(TvxChange *ptChange, double dSeconds);

/*
 * Operations, kept in order and checked as they are given (TVX_E_PATH,
 * TVX_E_VALUE), applied at the commit. Consecutive operations of one kind
 * are one step, resolved against the document as the steps before left
 * it: [N] counts and selector values match the elements before the step,
 * and the read-back finds the elements the step chose by their place, so
 * one step may rename, renumber or swap what its paths select by. In a
 * step of sets, a path given again counts once, the last value winning;
 * two paths that give one attribute two values are refused
 * (TVX_E_CONFLICT). An element or attribute created must have a name that
 * XML namespaces allow: no colon, or one between a prefix declared in
 * scope (xmlns:PREFIX on the element, an ancestor, or an element the step
 * creates; or xml) and a local name; else it is refused (TVX_E_PATH, the
 * column that of the name in the path).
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
 * Defaults under the file: adds pszFile (copied) as a layer under the
 * change's file, on top of those added before, as Tvx_QueryDefaults does
 * for a query; before the change is locked. Its operations are then given
 * against the merged settings and change the file alone, the top layer:
 * each path is resolved in the merged settings, and goes to the file's own
 * elements by their place; what the file does not have yet is created by
 * the names and the key attributes that make it the same setting (a port
 * of the list keyed by name gets its name="..."), and a list without a key
 * attribute is first copied whole into the file from the layer it comes
 * from (the file's then replaces it whole). A new element of a keyed list
 * must be named by its key (TVX_E_PATH otherwise); a delete of what a
 * lower layer gives fails with TVX_E_LAYER (a reset removes the file's own
 * value). A file that is not there is created by the commit (or
 * Tvx_ChangeLock) with the root element of the highest layer that has one
 * (and an XML declaration when that layer has one), written beside it and
 * linked to its name, so that two writers creating it at once both keep
 * their changes; a preview shows what it would become. Every layer is
 * read under its own lock, before the file's is taken. Returns 0, or -1
 * (TVX_E_USAGE, TVX_E_NOMEM).
 */
TVX_API int Tvx_ChangeDefaults(TvxChange *ptChange, const char *pszFile);

/*
 * An operation that removes a setting from the file, so that the one
 * below shows again (with defaults) or the program's own default (without
 * any): every element and attribute the path names in the merged settings
 * that the file has is deleted, and then the elements that this leaves
 * empty (no children, no text but white space, no attributes but the key
 * attribute of their list), up to the root, which stays (a reset of the
 * root element empties the file). A setting the file does not have is at
 * its default already: nothing to do, and a commit with nothing else to do
 * creates no file. One element of a list without a key attribute cannot
 * be reset alone (TVX_E_PATH): the path of the whole list can. Returns 0,
 * or -1 with the cause, as Tvx_ChangeDelete.
 */
TVX_API int Tvx_ChangeReset(TvxChange *ptChange, const char *pszPath);

/*
 * Opens and locks the file (a symbolic link is followed: its target is
 * replaced and the link stays), checks that its name still leads to the
 * file locked (another writer may have renamed a new version in while this
 * one waited) and reads it. Tvx_ChangeCommit and Tvx_ChangePreview do this
 * themselves when it was not done; done first, it holds other writers off
 * while the caller decides. A change of a descriptor or a buffer is only
 * read. Returns 0, or -1 with the cause (TVX_E_SYSTEM, TVX_E_LOCKED,
 * TVX_E_NOT_REGULAR, TVX_E_NOMEM).
 */
TVX_API int Tvx_ChangeLock(TvxChange *ptChange);

/*
 * Plans every operation against the locked file, all or nothing, writes
 * the new version to a temporary file beside it (with its owner, mode and
 * extended attributes), reads it back and checks what each operation
 * promised, flushes it, renames it over the file, flushes the directory
 * and releases the lock. Returns TVX_DONE, TVX_UNSYNCED, TVX_NONE or
 * TVX_FAILED, each but the first with the cause in the record. A new
 * version that would equal the old one is not written. After a commit,
 * whatever its result, the handle holds no lock and takes no more
 * operations, until Tvx_ChangeAbandon.
 *
 * Memory: a change of one step holds one copy of the document, the old
 * version as read, from which the new one is written piece by piece; with
 * several steps, the versions between them are made and read back in
 * memory (at most three copies at once). Stack: a change call needs at
 * most 6 KB of the calling thread's, besides the stage hook's own
 * (measured: 4.9 KB on x86-64, 4.3 KB on armhf; docs/BENCHMARKS.md).
 */
TVX_API int Tvx_ChangeCommit(TvxChange *ptChange);

/*
 * A dry run: plans and checks as a commit does (the new version read back
 * from a file without a name), then writes the new version to iFd, and
 * changes nothing (the lock is released). The handle keeps its
 * operations: a commit after a preview reads the file again. Returns 0,
 * or TVX_NONE or TVX_FAILED with the cause.
 */
TVX_API int Tvx_ChangePreview(TvxChange *ptChange, int iFd);
/* The same into the caller's buffer of uiSize bytes, and read back there:
 * *puiLen (when puiLen is not NULL) is the new version's length; when it
 * is above uiSize nothing is written, the call returns TVX_FAILED with
 * TVX_E_TOO_LARGE, and can be made again with a larger buffer. After any
 * other failure the buffer's bytes are not to be used. */
TVX_API int Tvx_ChangePreviewBuffer(TvxChange *ptChange, void *pBuf, size_t uiSize, size_t *puiLen);

/* Gives up the operations and releases the lock; the handle can take new
 * operations. */
TVX_API void Tvx_ChangeAbandon(TvxChange *ptChange);

/*
 * Where a commit stands, for a caller that keeps a promise about signals
 * (the library handles none): the hook is called just before or just
 * after the step each stage names, on the committing thread, with
 * pszTemp the temporary file's name (NULL where said). After TEMP_MADE
 * with a name comes either TEMP_REMOVE and TEMP_REMOVED, or RENAME and
 * RENAMED: with NULL when the file is replaced, or with the name when the
 * rename failed, and then TEMP_REMOVE and TEMP_REMOVED. A hook must not
 * call the change. Tvx_ChangeHook returns 0 (-1 for a NULL handle).
 */
#define TVX_STAGE_TEMP_CREATE  1 /* a temporary file is about to be created (pszTemp NULL) */
#define TVX_STAGE_TEMP_MADE    2 /* it exists: pszTemp is its name (NULL: its creation failed) */
#define TVX_STAGE_TEMP_REMOVE  3 /* it is about to be removed */
#define TVX_STAGE_TEMP_REMOVED 4 /* it is gone */
#define TVX_STAGE_RENAME       5 /* it is about to be renamed over the file */
#define TVX_STAGE_RENAMED      6 /* the rename is done (pszTemp NULL) or failed (pszTemp its name) */
typedef void (*TvxStageFn)(void *pUser, int iStage, const char *pszTemp);
TVX_API int Tvx_ChangeHook(TvxChange *ptChange, TvxStageFn pfnStage, void *pUser);

/* Options of Tvx_ChangeOptions, which returns 0, or -1 (TVX_E_USAGE) for
 * a bit that is none. */
#define TVX_CHANGE_NO_SYNC 0x1 /* no fsync of the new version and the directory: for measuring only */
TVX_API int Tvx_ChangeOptions(TvxChange *ptChange, unsigned int uiOptions);

/* ------------------------------------------------------------------------
 * Typed values: one set of rules for numbers, flags, choices and bounded
 * strings, for queries (Tvx_QueryType) and for libtavrelonix's tables.
 *
 * The rules, for a text of a given length (it need not be terminated; a
 * text holding a zero byte is of no type):
 *   integer  [+|-] then decimal digits, or 0x or 0X and hexadecimal digits
 *            (either case), with white space around allowed and nothing
 *            else: no empty text, no inner space, no other digits than
 *            ASCII ones, and no octal (010 is ten). The sign goes before
 *            hexadecimal too (-0x80 is -128). The text names an integer,
 *            and the type then takes it or not: -0 is 0, and so in every
 *            unsigned type; a value outside the type's bits or outside its
 *            MIN..MAX is refused, never wrapped or cut (0xFF is no int8).
 *   flag     1, true, yes, on (1) or 0, false, no, off (0), its letters in
 *            any case (ASCII), white space around allowed.
 *   choice   one of the words, byte for byte (case counts), white space
 *            around allowed; its value is the word's number, from 0.
 *   string   any text of at most uiMaxLen bytes, as it is (white space
 *            kept); a longer one is refused, never cut.
 * White space is XML's: space, tab, CR and LF. A table hands a callback its
 * text with tab, CR and LF already removed, so there only spaces remain.
 *
 * A value's TvxValue holds iInt (TVX_TYPE_INT, TVX_TYPE_BOOL,
 * TVX_TYPE_CHOICE) or uiUint (TVX_TYPE_UINT); the member not used, and
 * both for TVX_TYPE_STRING (whose value is its text), is 0.
 *
 * These calls keep no state and allocate nothing: any thread may call them
 * at any time. They return TVX_OK, or the code that says what is wrong.
 */

#define TVX_TYPE_INT    1 /* a signed integer of uiBits bits, in iMin..iMax */
#define TVX_TYPE_UINT   2 /* an unsigned integer of uiBits bits, in uiMin..uiMax */
#define TVX_TYPE_BOOL   3 /* a flag: 1/0, true/false, yes/no, on/off, in any case */
#define TVX_TYPE_CHOICE 4 /* one of the words of pszChoices, exactly */
#define TVX_TYPE_STRING 5 /* a text of at most uiMaxLen bytes */

/* A type; the members a kind does not use are 0 (and pszChoices NULL). */
typedef struct {
    int iKind;              /* TVX_TYPE_* */
    unsigned int uiBits;    /* TVX_TYPE_INT, TVX_TYPE_UINT: 8, 16, 32 or 64 */
    int64_t iMin, iMax;     /* TVX_TYPE_INT: the values allowed, inside the type's own */
    uint64_t uiMin, uiMax;  /* TVX_TYPE_UINT */
    const char *pszChoices; /* TVX_TYPE_CHOICE: the words, separated by commas, up to the
                               terminator (not copied): none empty, none twice, each UTF-8
                               without control characters or white space at its ends */
    size_t uiMaxLen;        /* TVX_TYPE_STRING */
} TvxType;

/*
 * Reads a type as the tools' -t TYPE writes it:
 *   int8 int16 int32 int64 uint8 uint16 uint32 uint64   of those bits
 *   int uint                                            32 bits
 *     each alone (every value of its bits) or with :MIN..MAX, the bounds
 *     written as integers are (int8:-0x80..0x7f, uint16: 1 .. 65535),
 *     inside the type, MIN not above MAX;
 *   bool
 *   choice:WORD,WORD,...   e.g. choice:off,on,auto
 *   string:MAXLEN          MAXLEN written as an integer is, e.g. string:32
 * The names are lower case, with nothing around them. Returns TVX_OK with
 * *ptType, whose pszChoices points into pszTypeText (keep the type text while the
 * type is used); or TVX_E_USAGE, *ptType untouched and, when ppszReason is
 * not NULL, *ppszReason a constant phrase saying what is wrong ("MIN is
 * above MAX"), for a message such as "bad type 'int8:5..1': MIN is above MAX".
 */
TVX_API int Tvx_TypeParse(const char *pszTypeText, TvxType *ptType, const char **ppszReason);

/*
 * Whether a type built by hand is one (Tvx_TypeParse's types and the
 * TVX_TYPED_* descriptors' are, when their bounds are inside the type):
 * TVX_OK, or TVX_E_USAGE with a constant phrase in *ppszReason (when not
 * NULL). The other calls check as much of a type as they need, and take a
 * type that is not one as TVX_E_USAGE.
 */
TVX_API int Tvx_TypeValid(const TvxType *ptType, const char **ppszReason);

/*
 * Checks the uiLen bytes at pText (NULL with uiLen 0 is the empty text)
 * against the rules above. Returns TVX_OK with *ptValue (when ptValue is
 * not NULL); TVX_E_TYPE when the text is not of the type; TVX_E_USAGE when
 * the type is not one. *ptValue is written only on TVX_OK.
 */
TVX_API int Tvx_TypeCheck(const TvxType *ptType, const char *pText, size_t uiLen, TvxValue *ptValue);

/*
 * The canonical form of a value of the type, as tavrelonix-get -t prints
 * it: an integer in decimal (a minus sign, no plus, no leading zero), a
 * flag as 1 or 0, a choice as its word in the type, a string as it is (the
 * uiLen bytes at pText; pText is not used for the other kinds, nor
 * ptValue, which may then be NULL, for a string). Written to pszBuf,
 * terminated, when it fits in uiSize bytes. Returns TVX_OK;
 * TVX_E_TOO_LARGE when it does not fit (pszBuf then gets "" when uiSize is
 * not 0), to be called again with a larger buffer; TVX_E_USAGE when the
 * type is not one or the value is not of it (outside the bounds, a flag
 * neither 1 nor 0, a word's number past the last, a string too long or
 * holding a zero byte). *puiLen (when not NULL) gets the form's length on
 * TVX_OK and TVX_E_TOO_LARGE. No form is longer than 20 bytes, but a
 * choice's word and a string.
 */
TVX_API int Tvx_TypeFormat(const TvxType *ptType, const TvxValue *ptValue, const char *pText, size_t uiLen,
                           char *pszBuf, size_t uiSize, size_t *puiLen);

/*
 * What a text of the type must be, for a message: "a number in 1..65535"
 * (the bounds always written, in decimal), "a flag (1/0, true/false,
 * yes/no, on/off)", "one of off, on, auto", "a text of at most 32 bytes";
 * "a value of no valid type" for a type that is not one. Written as
 * snprintf writes: terminated within uiSize bytes (when not 0), cut at a
 * character's start when it does not fit; returns the whole length.
 */
TVX_API size_t Tvx_TypeDescribe(const TvxType *ptType, char *pszBuf, size_t uiSize);

/*
 * The message for a text that is not of the type, without a line end:
 * "'abc' is not a number in 1..65535", to follow "FILE: PATH: ". The text
 * is data: it is quoted, never read as a format. Inside the quotes a
 * backslash is \\, a quote \', a control character (also DEL and the C1
 * controls) \t, \n, \r or \xHH, and a byte that is no part of a UTF-8
 * character \xHH, so the message stays one line of UTF-8. Of a text over
 * 64 bytes only the first 64 (to a character's start) are quoted, and ...
 * follows the closing quote: "'aaaa'... is not a text of at most 32 bytes".
 * Written as Tvx_TypeDescribe writes; returns the whole length.
 */
TVX_API size_t Tvx_TypeMessage(const TvxType *ptType, const char *pText, size_t uiLen, char *pszBuf,
                               size_t uiSize);

/* Typed queries. */

/*
 * Gives path iPath (its number from Tvx_QueryAdd) a type; with iPath -1,
 * every path of the query, those added so far and those added after. The
 * type is copied with its words: neither the type nor the type text that
 * Tvx_TypeParse read it from need outlive the call. NULL takes the type
 * away again. A typed path's text, once found, is checked by the rules
 * above: a text of the type gives a TVX_FOUND answer whose ptValue is its
 * value and pszText its canonical form (Tvx_TypeFormat: "0x1F" reads 31,
 * " on " reads 1, a string as it is); a text that is not gives
 * TVX_MISTYPED, pszText the text as found. The text checked is the
 * answer's, its control characters already removed as a table's callback
 * gets it: an element of two lines "80" and "80" reads 8080. An empty
 * element's text "" is of a string type only. Absent, several and too long stay what they are:
 * an absent path is not mistyped, and a default that stands in for it is
 * the caller's to check (tavrelonix-get -d refuses one not of its -t).
 *   TVX_QUERY_PATHS  a mistyped text is its path's answer, which
 *                    Tvx_QueryAnswerCheck turns into TVX_E_TYPE and the
 *                    tools' line "FILE: PATH: 'abc' is not a number in
 *                    1..65535"; the run itself does not fail;
 *   TVX_QUERY_ALL    every occurrence is checked; a mistyped one ends the
 *                    answers, after its callback, and the run fails with
 *                    TVX_E_TYPE and that line, as for an answer over the
 *                    limit;
 *   TVX_QUERY_LIST   takes no type (TVX_E_USAGE): its leaves are settings
 *                    of many kinds, each for Tvx_TypeCheck with its own.
 * Nothing is read; the answers of the last run are no longer to be read.
 * A typed path keeps some 130 bytes, and a choice's words twice. Returns
 * 0, or -1 with TVX_E_USAGE (no such path, or a type that is not one, with
 * Tvx_TypeValid's reason) or TVX_E_NOMEM, every type as it was.
 */
TVX_API int Tvx_QueryType(TvxQuery *ptQuery, int iPath, const TvxType *ptType);

/* ------------------------------------------------------------------------
 * Typed entries of libtavrelonix's tables (tavrelonix.h)
 *
 * A typed entry is a callback entry whose callback is Tvx_TypedCallback and
 * whose pParam a TvxTyped descriptor: a type and the destination the value
 * goes to. A text not of the type is refused, so that the table call
 * returns the entry's position as for any refusing callback:
 *
 *   uint16_t uiPort = 80;
 *   int bDhcp = 0;
 *   TvxTyped tPort = TVX_TYPED_UINT(uiPort, 1, 65535);
 *   TvxTyped tDhcp = TVX_TYPED_BOOL(bDhcp);
 *   const CfgParserEntry atTable[] = {
 *       TVX_ENTRY_TYPED("/config/net/port", tPort),
 *       TVX_ENTRY_TYPED("/config/net/dhcp", tDhcp),
 *       CFG_ENTRY_END
 *   };
 *   int iResult = Tavrelonix_ReadAll(pszFile, atTable);
 *   if (iResult == 0)
 *       iResult = Tvx_TypedFinish(atTable);
 *
 * The descriptor's first byte is its state (ucState). The zero byte that
 * the table writes into a callback's pParam at each element start lands
 * there and marks the element as started; the rest of the descriptor is
 * never written by the table, so it survives every element start. The
 * initialisers set the state to TVX_TYPED_UNSEEN, and the callback sets it
 * to what became of the text.
 *
 * Each piece of a text that arrives in several is checked with all the text
 * so far: the state and the destination follow the last check, a refusal
 * leaves the destination as the text before it left it, and the table
 * withdraws a piece's refusal when the next piece is taken. A table does
 * not call a callback for an element without text: such an element is left
 * TVX_TYPED_EMPTY until Tvx_TypedFinish. An entry whose element occurs
 * more than once ends with what the last occurrence gave (the table's
 * result tells of a refusal in an earlier one).
 */

/* States of a typed entry (TvxTyped.ucState). */
#define TVX_TYPED_EMPTY   0 /* its element started and no text came since (the table's zero byte) */
#define TVX_TYPED_UNSEEN  1 /* no element of its path since the initialiser or Tvx_TypedReset */
#define TVX_TYPED_TAKEN   2 /* the text so far is of the type and is in the destination */
#define TVX_TYPED_REFUSED 3 /* it is not (or the descriptor is no good): the destination keeps what it had */

/*
 * A typed entry's descriptor. Destinations: for TVX_TYPE_INT and
 * TVX_TYPE_UINT the integer of exactly uiBits bits (int8_t ... uint64_t:
 * uiDestSize is uiBits / 8); an int for TVX_TYPE_BOOL (1 or 0) and
 * TVX_TYPE_CHOICE (the word's number); for TVX_TYPE_STRING a char array of
 * uiDestSize bytes, more than uiMaxLen, which gets the text terminated.
 */
typedef struct {
    unsigned char ucState; /* first: TVX_TYPED_*, the byte the table resets */
    TvxType tType;
    void *pDest;
    size_t uiDestSize;
} TvxTyped;

struct CfgParserEntry;

/*
 * The callback of every typed entry: checks pszValue against the type of
 * the TvxTyped at pParam and, when it is of it, stores the value in the
 * destination. Returns 0 (TVX_TYPED_TAKEN), or -1 (TVX_TYPED_REFUSED) for a
 * text not of the type, and for a descriptor that is no good (a type that
 * is not one, no destination, or one of the wrong size): that refuses
 * every text, so a wrong descriptor shows at the first use.
 */
TVX_API int Tvx_TypedCallback(const char *pszValue, void *pParam);

/*
 * After a table call: gives each typed entry still TVX_TYPED_EMPTY the
 * empty text, which a string takes ("" stored, TVX_TYPED_TAKEN) and every
 * other type refuses (the entry stays TVX_TYPED_EMPTY). Returns 0, or the
 * position (from 1) of the first entry so refused, which the table call
 * would have returned had it called the callback. Call it after every table
 * call that returned 0: without it a string's empty element leaves the
 * destination as it was, and a number's goes unnoticed.
 */
TVX_API int Tvx_TypedFinish(const struct CfgParserEntry *ptTable);

/*
 * The position (from 1) of the first typed entry after position iAfter
 * (0: from the first) whose state is iState; 0 when there is none. With
 * TVX_TYPED_UNSEEN it lists the settings that did not occur (an entry whose
 * path an earlier entry carries is never used, so it stays unseen); with
 * TVX_TYPED_EMPTY those that occurred without text:
 *   for (int i = 0; (i = Tvx_TypedNext(atTable, i, TVX_TYPED_UNSEEN)) > 0;)
 *       fprintf(stderr, "%s: %s is missing\n", pszFile, atTable[i - 1].pszPath);
 */
TVX_API int Tvx_TypedNext(const struct CfgParserEntry *ptTable, int iAfter, int iState);

/* Sets every typed entry of the table back to TVX_TYPED_UNSEEN, to read
 * with it again. */
TVX_API void Tvx_TypedReset(const struct CfgParserEntry *ptTable);

/*
 * Descriptor and entry initialisers. In C they expand to brace initialisers
 * (a descriptor's bounds need not be constants); in C++ (C++11 and later)
 * the descriptors' call the constexpr functions TvxTypedInt, TvxTypedUint,
 * TvxTypedBool, TvxTypedChoice and TvxTypedString at the end of this
 * header, which apply the same rules with static_assert. A destination that
 * does not fit its kind does not compile; bounds outside the type compile,
 * and the descriptor then refuses every text (Tvx_TypeValid tells why).
 *
 *   TVX_TYPED_INT(var, min, max)   var a signed integer of 1, 2, 4 or 8 bytes
 *   TVX_TYPED_UINT(var, min, max)  var an unsigned integer of 1, 2, 4 or 8 bytes
 *   TVX_TYPED_BOOL(var)            var an int (or an integer of its size)
 *   TVX_TYPED_CHOICE(var, words)   var as for a flag; words "off,on,auto", kept
 *                                  (not copied) while the descriptor is used
 *   TVX_TYPED_STRING(szBuffer)     a char array: at most its size less one bytes
 *   TVX_ENTRY_TYPED(path, tTyped)  the table entry of descriptor tTyped; a
 *                                  brace initialiser in C and C++ (needs
 *                                  tavrelonix.h for CFG_FLAG_CALLBACK)
 */
#define TVX_ENTRY_TYPED(path, tTyped)                                                              \
    { (path), CFG_FLAG_CALLBACK, 0, &(tTyped) + 0 * sizeof((tTyped).tType), Tvx_TypedCallback }

#if !defined(__cplusplus)

/* A negative array size inside sizeof turns a wrong destination into a
 * compile error whose message names the rule that was broken. */
#define TVX_CHECK_(rule, bOk) (0 * sizeof(struct { char rule[(bOk) ? 1 : -1]; }))
/* An integer of 1, 2, 4 or 8 bytes ("| 0" admits only integers). */
#define TVX_CHECK_WIDTH_(var, rule)                                                                \
    (0 * sizeof((var) | 0)                                                                         \
     + TVX_CHECK_(rule, sizeof(var) == 1 || sizeof(var) == 2 || sizeof(var) == 4 || sizeof(var) == 8))

#if defined(__GNUC__) || defined(__clang__)
/* (T)-1 is below (T)1 for a signed T only. */
#define TVX_CHECK_SIGN_(var, bSigned, rule)                                                        \
    TVX_CHECK_(rule, ((__typeof__(var))-1 < (__typeof__(var))1) == (bSigned))
#define TVX_CHECK_ARRAY_(a)                                                                        \
    TVX_CHECK_(TVX_TYPED_STRING_needs_an_array_not_a_pointer,                                      \
               !__builtin_types_compatible_p(__typeof__(a), __typeof__(&(a)[0])))
#else
#define TVX_CHECK_SIGN_(var, bSigned, rule) 0
#define TVX_CHECK_ARRAY_(a) 0
#endif

#define TVX_TYPED_INT(var, min, max)                                                               \
    { TVX_TYPED_UNSEEN,                                                                            \
      { TVX_TYPE_INT,                                                                              \
        (unsigned int)(8 * sizeof(var)                                                             \
                       + TVX_CHECK_WIDTH_(var, TVX_TYPED_INT_needs_an_integer_of_1_2_4_or_8_bytes) \
                       + TVX_CHECK_SIGN_(var, 1, TVX_TYPED_INT_needs_a_signed_integer)),           \
        (int64_t)(min), (int64_t)(max), 0, 0, (const char *)0, 0 },                                \
      &(var), sizeof(var) }

#define TVX_TYPED_UINT(var, min, max)                                                              \
    { TVX_TYPED_UNSEEN,                                                                            \
      { TVX_TYPE_UINT,                                                                             \
        (unsigned int)(8 * sizeof(var)                                                             \
                       + TVX_CHECK_WIDTH_(var, TVX_TYPED_UINT_needs_an_integer_of_1_2_4_or_8_bytes) \
                       + TVX_CHECK_SIGN_(var, 0, TVX_TYPED_UINT_needs_an_unsigned_integer)),       \
        0, 0, (uint64_t)(min), (uint64_t)(max), (const char *)0, 0 },                              \
      &(var), sizeof(var) }

#define TVX_CHECK_INT_(var, rule) (0 * sizeof((var) | 0) + TVX_CHECK_(rule, sizeof(var) == sizeof(int)))

#define TVX_TYPED_BOOL(var)                                                                        \
    { TVX_TYPED_UNSEEN, { TVX_TYPE_BOOL, 0, 0, 0, 0, 0, (const char *)0, 0 }, &(var),               \
      sizeof(var) + TVX_CHECK_INT_(var, TVX_TYPED_BOOL_needs_an_int) }

#define TVX_TYPED_CHOICE(var, words)                                                               \
    { TVX_TYPED_UNSEEN, { TVX_TYPE_CHOICE, 0, 0, 0, 0, 0, (words), 0 }, &(var),                     \
      sizeof(var) + TVX_CHECK_INT_(var, TVX_TYPED_CHOICE_needs_an_int) }

#define TVX_TYPED_STRING(szBuffer)                                                                 \
    { TVX_TYPED_UNSEEN,                                                                            \
      { TVX_TYPE_STRING, 0, 0, 0, 0, 0, (const char *)0,                                          \
        sizeof(szBuffer) - 1 + TVX_CHECK_ARRAY_(szBuffer)                                          \
            + TVX_CHECK_(TVX_TYPED_STRING_needs_a_char_array, sizeof((szBuffer)[0]) == 1) },       \
      (szBuffer), sizeof(szBuffer) }

#elif __cplusplus >= 201103L

#define TVX_TYPED_INT(var, min, max) TvxTypedInt((var), (min), (max))
#define TVX_TYPED_UINT(var, min, max) TvxTypedUint((var), (min), (max))
#define TVX_TYPED_BOOL(var) TvxTypedBool(var)
#define TVX_TYPED_CHOICE(var, words) TvxTypedChoice((var), (words))
#define TVX_TYPED_STRING(szBuffer) TvxTypedString(szBuffer)

#endif

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#include <cstddef>
#include <type_traits>

/* The C++ forms of the descriptor initialisers (see TVX_TYPED_INT and the
 * others above): the destination's type decides the bits, and a wrong one
 * fails a static_assert that names the rule. */
template <class T> constexpr bool TvxIsWidth_()
{
    return sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8;
}

template <class T> constexpr TvxTyped TvxTypedInt(T &var, int64_t iMin, int64_t iMax)
{
    static_assert(std::is_integral<T>::value && std::is_signed<T>::value,
                  "TvxTypedInt: the destination must be a signed integer");
    static_assert(!std::is_const<T>::value, "TvxTypedInt: the destination must be writable");
    static_assert(TvxIsWidth_<T>(), "TvxTypedInt: the destination must be 1, 2, 4 or 8 bytes wide");
    return TvxTyped{TVX_TYPED_UNSEEN, TvxType{TVX_TYPE_INT, static_cast<unsigned int>(8 * sizeof(T)), iMin, iMax, 0, 0,
                                              nullptr, 0},
                    &var, sizeof(T)};
}

template <class T> constexpr TvxTyped TvxTypedUint(T &var, uint64_t uiMin, uint64_t uiMax)
{
    static_assert(std::is_integral<T>::value && std::is_unsigned<T>::value &&
                      !std::is_same<typename std::remove_cv<T>::type, bool>::value,
                  "TvxTypedUint: the destination must be an unsigned integer");
    static_assert(!std::is_const<T>::value, "TvxTypedUint: the destination must be writable");
    static_assert(TvxIsWidth_<T>(), "TvxTypedUint: the destination must be 1, 2, 4 or 8 bytes wide");
    return TvxTyped{TVX_TYPED_UNSEEN, TvxType{TVX_TYPE_UINT, static_cast<unsigned int>(8 * sizeof(T)), 0, 0, uiMin,
                                              uiMax, nullptr, 0},
                    &var, sizeof(T)};
}

/* An int, or an integer or enumeration of its size, that is not a bool. */
template <class T> constexpr bool TvxIsIntLike_()
{
    return (std::is_integral<T>::value || std::is_enum<T>::value) && sizeof(T) == sizeof(int) &&
           !std::is_const<T>::value;
}

template <class T> constexpr TvxTyped TvxTypedBool(T &var)
{
    static_assert(TvxIsIntLike_<T>(), "TvxTypedBool: the destination must be a writable int");
    return TvxTyped{TVX_TYPED_UNSEEN, TvxType{TVX_TYPE_BOOL, 0, 0, 0, 0, 0, nullptr, 0}, &var, sizeof(T)};
}

template <class T> constexpr TvxTyped TvxTypedChoice(T &var, const char *pszWords)
{
    static_assert(TvxIsIntLike_<T>(), "TvxTypedChoice: the destination must be a writable int");
    return TvxTyped{TVX_TYPED_UNSEEN, TvxType{TVX_TYPE_CHOICE, 0, 0, 0, 0, 0, pszWords, 0}, &var, sizeof(T)};
}

template <std::size_t N> constexpr TvxTyped TvxTypedString(char (&szBuffer)[N])
{
    return TvxTyped{TVX_TYPED_UNSEEN, TvxType{TVX_TYPE_STRING, 0, 0, 0, 0, 0, nullptr, N - 1}, szBuffer, N};
}

/* Anything but a writable char array (a pointer above all) ends up here. */
template <class T> constexpr TvxTyped TvxTypedString(T &&)
{
    static_assert(sizeof(T) == 0, "TvxTypedString: the destination must be a writable char array, not a pointer");
    return TvxTyped{};
}
#endif /* __cplusplus */

#endif
