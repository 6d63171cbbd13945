/* SPDX-License-Identifier: MIT */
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
 * Decodes the UTF-8 character at puc, which is followed by a NUL or more
 * bytes. Returns its length in bytes with *pulChar set, or 0 when it is
 * malformed, overlong, a surrogate or past U+10FFFF.
 */
size_t Tool_DecodeUtf8(const unsigned char *puc, unsigned long *pulChar);

/*
 * Parses the argument of -w: a non-negative decimal number of seconds,
 * fractions allowed. Returns 0 with *pdSeconds set, or -1.
 */
int Tool_ParseSeconds(const char *pszText, double *pdSeconds);

/*
 * Takes flock(LOCK_EX) on iFd, carrying on after signals. A negative
 * dSeconds waits as long as it takes; 0 tries once; otherwise it gives up
 * after dSeconds. Returns 0, or -1 with errno: EWOULDBLOCK when the lock
 * stayed held. With a limit it tries again every few milliseconds rather
 * than blocking, so it needs no signal or timer.
 */
int Tool_LockExclusive(int iFd, double dSeconds);

/*
 * Reads iFd from its offset to its end into a buffer from malloc, which the
 * caller frees: *ppBuf (with a NUL after the data, not counted) and
 * *puiLen. Returns 0, or -1 with errno and nothing allocated.
 */
int Tool_ReadToEnd(int iFd, char **ppBuf, size_t *puiLen);

/* Writes all uiLen bytes, carrying on after short writes and signals.
 * Returns 0, or -1 with errno. */
int Tool_WriteAll(int iFd, const char *pBuf, size_t uiLen);

/* Prints "PROGRAM (tavrelonix) VERSION" and then the library's id string. */
void Tool_PrintVersion(const char *pszProgram);

#endif
