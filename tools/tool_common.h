/* SPDX-License-Identifier: MIT */
/*
 * tool_common.h - the command line that the tools share: exit statuses,
 * the usage errors that are the tools' own and their messages, the
 * argument of -w, one-write reports on standard error, the end of
 * standard output and the version lines. Everything else is
 * libtavrelonix-edit's (tavrelonix-edit.h), messages included; the tools
 * hold what they collect in the C library's own means (malloc, calloc,
 * open_memstream).
 *
 * C++ in the library's dialect: no exceptions, no RTTI, nothing that needs
 * the C++ run time (the tools are linked as C programs, so any use of it
 * fails to link).
 */
#ifndef TAVRELONIX_TOOL_COMMON_H
#define TAVRELONIX_TOOL_COMMON_H

#include <stddef.h>

/* Exit statuses shared by the tools. */
constexpr int TOOL_EXIT_OK = 0;
constexpr int TOOL_EXIT_FAILED = 1; /* refused, or the file could not be read or written */
constexpr int TOOL_EXIT_USAGE = 2;  /* wrong usage: bad option, path or value */

/* Room for a message of the library's typed values. */
constexpr size_t TOOL_DETAIL_SIZE = 2048;

/* The tools' own usage errors, each worded once in tool_common.cpp, with
 * the argument and the detail they name in their places. The usage lines
 * follow each message. */
enum ToolUsage {
    TOOL_USAGE_UNKNOWN_OPTION,
    TOOL_USAGE_NEEDS_ARGUMENT,
    TOOL_USAGE_SECONDS,
    TOOL_USAGE_ALONE,
    TOOL_USAGE_NO_OTHER,
    TOOL_USAGE_NO_FILE,
    TOOL_USAGE_NO_PATH,
    TOOL_USAGE_OPTION_AFTER_FILE,
    TOOL_USAGE_BAD_TYPE,    /* the argument of -t, and why it is not a type */
    GET_USAGE_DEFAULT_ALONE,
    GET_USAGE_LIST_ONE,
    GET_USAGE_CHECK_SOME,
    GET_USAGE_ALL_ONE,
    GET_USAGE_TYPE_PATHS,   /* -t with --list or --check */
    GET_USAGE_DEFAULT_TYPE, /* -d TEXT not of -t TYPE: the type's message */
    GET_USAGE_ORIGIN_LIST,
    GET_USAGE_FOLLOW,
    SET_USAGE_NO_PAIR,
    SET_USAGE_NO_VALUE,
    SET_USAGE_MODES,
    SET_USAGE_TYPE_DELETE,
};

/* The program's name and usage lines, for every message of the run. */
void Tool_Start(const char *pszProgram, const char *pszUsage);

/* Writes "PROGRAM: MESSAGE" on standard error, with the usage lines after
 * it when bUsage, in one write. */
void Tool_Report(const char *pszMessage, bool bUsage = false);

/* "PROGRAM: FILE: PATH: MESSAGE" on standard error, in one write. */
void Tool_ReportAbout(const char *pszFile, const char *pszPath, const char *pszMessage);

/* Reports a usage error about pszArg and pszDetail (where its wording
 * names them) and the usage lines; returns TOOL_EXIT_USAGE. */
int Tool_UsageError(int iUsage, const char *pszArg = nullptr, const char *pszDetail = nullptr);

/* Reports the error that getopt_long returned iOption for (':' or '?'),
 * as a usage error naming the option. */
int Tool_OptionError(int iOption, char **argv);

/* A handle that could not be made (its call's errno ENOMEM): said as the
 * library says it before FILE is read. Returns TOOL_EXIT_FAILED. */
int Tool_NoMemory();

/* Flushes standard output: iStatus, or TOOL_EXIT_FAILED when it could not
 * be written (said on standard error). */
int Tool_Finish(int iStatus);

/*
 * Parses the argument of -w: a non-negative decimal number of seconds,
 * fractions allowed. Returns 0 with *pdSeconds set, or -1.
 */
int Tool_ParseSeconds(const char *pszText, double *pdSeconds);

/* Writes all of the bytes, carrying on after short writes and EINTR:
 * 0, or -1 with errno. */
int Tool_WriteAll(int iFd, const char *pBuf, size_t uiLen);

/* Prints "PROGRAM (tavrelonix) VERSION" and then the library's id line. */
void Tool_PrintVersion(const char *pszProgram);

#endif
