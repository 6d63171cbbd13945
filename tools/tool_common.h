/* SPDX-License-Identifier: MIT */
/*
 * tool_common.h - the command line that the tools share: exit statuses,
 * the usage errors that are the tools' own and their messages, the
 * argument of -w, one-write reports on standard error, the end of
 * standard output and the version lines. Everything else is
 * libtavrelonix-edit's (tavrelonix-edit.h), messages included; what is
 * here besides is plain owned memory and descriptors for the tools' own
 * buffers.
 *
 * C++ in the library's dialect: no exceptions, no RTTI, nothing that needs
 * the C++ run time (the tools are linked as C programs, so any use of it
 * fails to link).
 */
#ifndef TAVRELONIX_TOOL_COMMON_H
#define TAVRELONIX_TOOL_COMMON_H

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <type_traits>

/* Exit statuses shared by the tools. */
constexpr int TOOL_EXIT_OK = 0;
constexpr int TOOL_EXIT_FAILED = 1; /* refused, or the file could not be read or written */
constexpr int TOOL_EXIT_USAGE = 2;  /* wrong usage: bad option, path or value */

/* Room for a message of the library's typed values. */
constexpr size_t TOOL_DETAIL_SIZE = 2048;

/* ---- Owned things ---- */

/* A descriptor, closed when its owner goes. */
class ToolFd {
public:
    ToolFd() = default;
    explicit ToolFd(int iFd) : m_iFd(iFd) {}
    ~ToolFd() { Close(); }
    ToolFd(const ToolFd &) = delete;
    ToolFd &operator=(const ToolFd &) = delete;

    int Get() const { return m_iFd; }
    bool IsOpen() const { return m_iFd >= 0; }
    void Reset(int iFd)
    {
        Close();
        m_iFd = iFd;
    }
    /* close()'s result, for a delayed write error; 0 when none was open. */
    int Close()
    {
        const int iFd = m_iFd;
        m_iFd = -1;
        return iFd >= 0 ? close(iFd) : 0;
    }

private:
    int m_iFd = -1;
};

/*
 * Bytes that grow, from malloc, with a NUL after them (not counted). Once
 * an allocation fails the buffer stays failed: later appends do nothing,
 * so a run of appends needs one check at its end.
 */
class ToolBuffer {
public:
    ToolBuffer() = default;
    ~ToolBuffer() { free(m_p); }
    ToolBuffer(const ToolBuffer &) = delete;
    ToolBuffer &operator=(const ToolBuffer &) = delete;

    /* The bytes, "" when there are none. */
    const char *Data() const { return m_p != nullptr ? m_p : ""; }
    /* Where the bytes are written: null until Reserve made room. */
    char *Writable() { return m_p; }
    size_t Len() const { return m_uiLen; }
    /* Bytes that fit after the data without growing. */
    size_t Room() const { return m_uiSize != 0 ? m_uiSize - 1 - m_uiLen : 0; }
    bool Failed() const { return m_bFailed; }

    /* Room for uiLen bytes and the NUL. */
    bool Reserve(size_t uiLen);
    bool Append(const void *p, size_t uiLen);
    bool Append(const char *psz) { return Append(psz, strlen(psz)); }
    bool Append(const ToolBuffer &tOther) { return Append(tOther.Data(), tOther.Len()); }
    /* Marks the buffer failed, as a failed allocation does. */
    void Fail() { m_bFailed = true; }
    /* Keeps the first uiLen bytes. */
    void Truncate(size_t uiLen)
    {
        if (m_p != nullptr && uiLen < m_uiLen) {
            m_uiLen = uiLen;
            m_p[uiLen] = '\0';
        }
    }
    /* Counts uiLen more bytes written into the room that Reserve made. */
    void Grew(size_t uiLen)
    {
        m_uiLen += uiLen;
        m_p[m_uiLen] = '\0';
    }

private:
    char *m_p = nullptr;
    size_t m_uiLen = 0;
    size_t m_uiSize = 0; /* bytes allocated */
    bool m_bFailed = false;
};

/* Records of plain data, from calloc: new ones start zeroed. */
template <typename T> class ToolArray {
    static_assert(std::is_trivially_copyable<T>::value, "plain records only");

public:
    ToolArray() = default;
    ~ToolArray() { free(m_p); }
    ToolArray(const ToolArray &) = delete;
    ToolArray &operator=(const ToolArray &) = delete;

    size_t Count() const { return m_uiCount; }
    T &operator[](size_t i) { return m_p[i]; }
    const T &operator[](size_t i) const { return m_p[i]; }
    T *Data() { return m_p; }
    const T *Data() const { return m_p; }

    /* uiCount records; false (nothing changed) when memory ran out. */
    bool Resize(size_t uiCount)
    {
        if (uiCount > m_uiSize) {
            size_t uiSize = m_uiSize != 0 ? m_uiSize : 16;
            while (uiSize < uiCount) {
                if (uiSize > static_cast<size_t>(-1) / 2 / sizeof(T)) {
                    return false;
                }
                uiSize *= 2;
            }
            T *p = static_cast<T *>(realloc(m_p, uiSize * sizeof(T)));
            if (p == nullptr) {
                return false;
            }
            m_p = p;
            m_uiSize = uiSize;
        }
        if (uiCount > m_uiCount) {
            memset(static_cast<void *>(m_p + m_uiCount), 0, (uiCount - m_uiCount) * sizeof(T));
        }
        m_uiCount = uiCount;
        return true;
    }
    /* A new zeroed record at the end, or null when memory ran out. */
    T *Add() { return Resize(m_uiCount + 1) ? &m_p[m_uiCount - 1] : nullptr; }

private:
    T *m_p = nullptr;
    size_t m_uiCount = 0;
    size_t m_uiSize = 0;
};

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
