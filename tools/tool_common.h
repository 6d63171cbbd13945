/*
 * tool_common.h - what the command-line tools share: the syntax of element
 * paths, waiting for a file's lock with a time limit, reading a descriptor
 * to its end, and the version lines.
 */
#ifndef TAVRELONIX_TOOL_COMMON_H
#define TAVRELONIX_TOOL_COMMON_H

#include <stddef.h>

/* Exit statuses shared by the tools. */
#define TOOL_EXIT_OK 0
#define TOOL_EXIT_FAILED 1 /* refused, or the file could not be read or written */
#define TOOL_EXIT_USAGE 2  /* wrong usage: bad option, path or value */

/*
 * Returns 1 when pszPath is an element path that a document can hold: a
 * slash before each step, no empty step, no trailing slash, and each step an
 * XML name (a prefixed name such as ns:port is one step). Returns 0 for
 * anything else, such as "config", "//a", "/a/", "/a/@id" or "/a b".
 */
int Tool_IsElementPath(const char *pszPath);

/*
 * Parses the argument of -w: a non-negative decimal number of seconds,
 * fractions allowed. Returns 0 with *pdSeconds set, or -1.
 */
int Tool_ParseSeconds(const char *pszText, double *pdSeconds);

/*
 * Takes flock(LOCK_EX) on iFd, carrying on after signals. A negative
 * dSeconds waits as long as it takes; 0 tries once; otherwise it gives up
 * after dSeconds. Returns 0, or -1 with errno: EWOULDBLOCK when the lock
 * stayed held. Uses SIGALRM and ITIMER_REAL while it waits with a limit.
 */
int Tool_LockExclusive(int iFd, double dSeconds);

/*
 * Reads iFd from its offset to its end into a buffer from malloc, which the
 * caller frees: *ppBuf (with a NUL after the data, not counted) and
 * *puiLen. Returns 0, or -1 with errno and nothing allocated.
 */
int Tool_ReadToEnd(int iFd, char **ppBuf, size_t *puiLen);

/* Prints "PROGRAM (tavrelonix) VERSION" and then the library's id string. */
void Tool_PrintVersion(const char *pszProgram);

#endif
