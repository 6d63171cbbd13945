/* SPDX-License-Identifier: MIT */
/*
 * tool_common.h - what the command-line tools share: owned buffers and
 * descriptors, the error record of a run and every message the tools
 * write, usage errors, UTF-8 and numbers, the lock wait with a
 * time limit, whole writes and the version lines.
 *
 * C++ in the library's dialect: no exceptions, no RTTI, nothing that needs
 * the C++ run time (the tools are linked as C programs, so any use of it
 * fails to link). Owned things release themselves on every way out.
 */
#ifndef TAVRELONIX_TOOL_COMMON_H
#define TAVRELONIX_TOOL_COMMON_H

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <type_traits>

#include <expat.h>

/* Exit statuses shared by the tools. */
constexpr int TOOL_EXIT_OK = 0;
constexpr int TOOL_EXIT_FAILED = 1; /* refused, or the file could not be read or written */
constexpr int TOOL_EXIT_USAGE = 2;  /* wrong usage: bad option, path or value */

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

/* Memory from malloc, freed when its owner goes. */
template <typename T> class ToolOwned {
public:
    ToolOwned() = default;
    explicit ToolOwned(T *p) : m_p(p) {}
    ~ToolOwned() { free(m_p); }
    ToolOwned(const ToolOwned &) = delete;
    ToolOwned &operator=(const ToolOwned &) = delete;

    T *Get() const { return m_p; }
    void Reset(T *p)
    {
        free(m_p);
        m_p = p;
    }

private:
    T *m_p = nullptr;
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

/* An expat parser, freed when its owner goes; null when none could be had. */
class ToolParser {
public:
    ToolParser() : m_pParser(XML_ParserCreate(nullptr)) {}
    ~ToolParser()
    {
        if (m_pParser != nullptr) {
            XML_ParserFree(m_pParser);
        }
    }
    ToolParser(const ToolParser &) = delete;
    ToolParser &operator=(const ToolParser &) = delete;
    XML_Parser Get() const { return m_pParser; }

private:
    XML_Parser m_pParser;
};

/* ---- The error record and the messages ---- */

/*
 * What failed. Each cause is one message, worded once, in tool_common.cpp;
 * in it %F stands for the FILE of the run, %S for the record's subject (a
 * path), %D for its detail, %N for its number and %E for the text of its
 * errno. Usage errors are causes too, reported with the usage lines.
 */
enum ToolCause {
    TOOL_CAUSE_NONE = 0,

    /* Both tools. */
    TOOL_CAUSE_SYSTEM,        /* FILE cannot be opened or read */
    TOOL_CAUSE_LOCKED,        /* the lock stayed held for the time of -w */
    TOOL_CAUSE_LOCK,          /* flock failed */
    TOOL_CAUSE_STDOUT,        /* standard output cannot be written */

    /* tavrelonix-get. */
    GET_CAUSE_STDIN,          /* standard input cannot be read */
    GET_CAUSE_PARSE,          /* the parser's message (%D) and its line (%N) */
    GET_CAUSE_TEXT_LONG,      /* an element's text over the limit */
    GET_CAUSE_PIECE_LONG,     /* a piece of text over the limit */
    GET_CAUSE_MEMORY,         /* out of memory, said by errno's text */
    GET_CAUSE_SEVERAL,        /* a path that must name one element names several */

    /* tavrelonix-set. */
    SET_CAUSE_MEMORY_ALONE,   /* out of memory for the change itself */
    SET_CAUSE_TYPE,           /* a VALUE (%D: the type's message) for %S not of -t TYPE */

    /* Usage errors, with the usage lines after them. */
    TOOL_USAGE_UNKNOWN_OPTION,
    TOOL_USAGE_NEEDS_ARGUMENT,
    TOOL_USAGE_SECONDS,
    TOOL_USAGE_ALONE,
    TOOL_USAGE_NO_OTHER,
    TOOL_USAGE_NO_FILE,
    TOOL_USAGE_NO_PATH,
    TOOL_USAGE_OPTION_AFTER_FILE,
    TOOL_USAGE_BAD_PATH,      /* a malformed path: what was expected (%D), where (%N) */
    TOOL_USAGE_BAD_TYPE,      /* a malformed -t TYPE (%S), and why (%D) */
    GET_USAGE_DEFAULT_ALONE,
    GET_USAGE_LIST_ONE,
    GET_USAGE_CHECK_SOME,
    GET_USAGE_ALL_ONE,
    GET_USAGE_TYPE_PATHS,     /* -t with --list or --check */
    GET_USAGE_DEFAULT_TYPE,   /* -d TEXT not of -t TYPE (%D: the type's message) */
    GET_USAGE_ORIGIN_LIST,
    GET_USAGE_FOLLOW,
    SET_USAGE_NO_PAIR,
    SET_USAGE_NO_VALUE,
    SET_USAGE_MODES,
    SET_USAGE_TYPE_DELETE,    /* -t with --delete */
};

constexpr size_t TOOL_SUBJECT_SIZE = 4096 + 1; /* PATH_MAX and its NUL */
constexpr size_t TOOL_DETAIL_SIZE = 2048;

/*
 * The first cause of a run's failure: what failed, what it was about, and
 * errno at the time. Later failures (of cleaning up, say) leave it as it
 * is, so the message names what went wrong first.
 */
struct ToolError {
    const char *pszFile = nullptr; /* FILE as given, for %F */
    int iCause = TOOL_CAUSE_NONE;
    int iErrno = 0;
    unsigned long ulNumber = 0;
    char szSubject[TOOL_SUBJECT_SIZE] = "";
    char szDetail[TOOL_DETAIL_SIZE] = "";

    explicit ToolError(const char *pszFileGiven) : pszFile(pszFileGiven) {}
    bool Failed() const { return iCause != TOOL_CAUSE_NONE; }
};

/* The record's cause, unless it has one: returns -1, for "return Tool_Fail(...)". */
int Tool_Fail(ToolError *ptError, int iCause);
int Tool_FailErrno(ToolError *ptError, int iCause, int iErrno, const char *pszSubject = nullptr,
                   const char *pszDetail = nullptr);
/* A subject (a path) and a detail. */
int Tool_FailAbout(ToolError *ptError, int iCause, const char *pszSubject, const char *pszDetail = nullptr,
                   unsigned long ulNumber = 0);

/* The program's name and usage lines, for every message of the run. */
void Tool_Start(const char *pszProgram, const char *pszUsage);

/* Writes "PROGRAM: MESSAGE" on standard error, in one write. */
void Tool_Report(const ToolError &tError);

/* Appends the message of a record, without the program's name; without
 * bWithFile, also without the "FILE: " that starts a message about FILE. */
void Tool_Message(const ToolError &tError, ToolBuffer *ptOut, bool bWithFile = true);

/* Reports a usage error about pszArg (or none), with a detail and a number
 * for its message, and the usage lines; returns TOOL_EXIT_USAGE. */
int Tool_UsageError(int iCause, const char *pszArg = nullptr, const char *pszDetail = nullptr,
                    unsigned long ulNumber = 0);

/* Reports the error that getopt_long returned iOption for (':' or '?'),
 * as a usage error naming the option. */
int Tool_OptionError(int iOption, char **argv);

/* Flushes standard output: iStatus, or TOOL_EXIT_FAILED when it could not
 * be written (said on standard error). */
int Tool_Finish(int iStatus);

/* ---- Text and numbers ---- */

/* Copies at most uiLen bytes of p into szTo of uiSize bytes, cut to fit,
 * terminated; returns szTo. */
char *Tool_CopyText(char *szTo, size_t uiSize, const char *p, size_t uiLen);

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

/* ---- Files ---- */

/*
 * Takes flock(LOCK_EX) on iFd, carrying on after signals. A negative
 * dSeconds waits as long as it takes; 0 tries once; otherwise it gives up
 * after dSeconds. Returns 0, or -1 with errno: EWOULDBLOCK when the lock
 * stayed held. With a limit it tries again every few milliseconds rather
 * than blocking, so it needs no signal or timer.
 */
int Tool_LockExclusive(int iFd, double dSeconds);

/* The monotonic clock, in seconds. */
double Tool_Now();

/* Appends what iFd holds from its offset to its end. Returns 0, or -1 with
 * errno (ENOMEM when memory ran out); what was read stays appended. */
int Tool_ReadToEnd(int iFd, ToolBuffer *ptBuf);

/* A file without a name, open for reading and writing (memfd_create, or a
 * temporary file in $TMPDIR or /tmp removed at once): nothing is left
 * behind, whatever ends the run. Returns the descriptor, or -1 with errno. */
int Tool_AnonymousFile();

/* Writes all uiLen bytes, carrying on after short writes and signals.
 * Returns 0, or -1 with errno. */
int Tool_WriteAll(int iFd, const char *pBuf, size_t uiLen);

/* Prints "PROGRAM (tavrelonix) VERSION" and then the library's id string. */
void Tool_PrintVersion(const char *pszProgram);

#endif
