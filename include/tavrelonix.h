/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix.h - read settings from XML configuration files.
 *
 * A caller describes the settings it wants as a table of CfgParserEntry
 * records, each binding an element path such as "/config/net/port" to a
 * destination (an integer or a bounded string) or to a callback. The library
 * streams the document through expat, keeps track of the path of the element
 * being parsed, and fills every entry whose path equals it byte for byte.
 *
 * Every call is self-contained and reentrant, except that
 * Tavrelonix_ReadContent returns one static buffer shared by the process.
 * Programs link with -ltavrelonix -lexpat: the library leaves the expat
 * functions to be bound from the program that loads it.
 *
 * Cancellation (deferred; the calls are not async-cancel-safe): a call
 * holds it off, so that callbacks, messages and the release of the lock
 * always run to their end; a request made during a call acts at the first
 * cancellation point after the call returns. Only a wait that may last for
 * ever lets it through: while a file call waits on a file that is not a
 * regular file (a FIFO for its writer, a pipe or a device for data), a
 * request acts at once, and the call releases its lock, descriptor and
 * memory and does not return. What was opened decides, not what the path
 * named before: the file is opened without waiting, then looked at. Waiting for another holder's lock is no cancellation
 * point. The caller's pthread_cleanup_push handlers then run if they come
 * from C built without -fexceptions; the library's code has no unwind
 * tables, so destructors and handlers of C++ (or -fexceptions) frames
 * above the call are not run.
 *
 * Limits: element paths, accumulated element texts and content results hold
 * at most 1024 characters; a single piece of character data longer than 1024
 * bytes is refused; files are read in chunks of 1024 bytes.
 *
 * Messages go to the system log at LOG_INFO (the library never opens the
 * log; call openlog yourself to choose the ident and facility), each
 * starting "Tavrelonix: ". Parse errors are also written to standard error.
 */
#ifndef TAVRELONIX_H
#define TAVRELONIX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of CfgParserEntry.uiFlag; all other bits are ignored. */
#define CFG_FLAG_INT      0x0001 /* with STORE: decimal integer, iLen = 4, 2 or 1 bytes */
#define CFG_FLAG_STR      0x0002 /* with STORE, without INT: string into iLen bytes */
#define CFG_FLAG_CALLBACK 0x1000 /* the text is handed to pfnCallback */
#define CFG_FLAG_STORE    0x2000 /* the value is stored at pParam */

/*
 * Receives an element's text (terminated, control characters removed, valid
 * only during the call) and the entry's pParam. Return 0 to accept the
 * value; any other value refuses it. Text that arrives in several pieces is
 * handed over once per piece, each time with all the text so far.
 *
 * A callback runs inside the call, on its thread, while the file is locked
 * and cancellation is held off. It must:
 *   - return normally: a C++ exception thrown out of it ends the process
 *     (std::terminate), and a longjmp out of it leaves the file locked,
 *     the descriptor open and the call's memory allocated;
 *   - not read the same file: the call would wait for ever for the lock
 *     that it holds itself (reading another file is fine);
 *   - leave the table and its path strings unchanged until the call
 *     returns: the library may look paths up from an index that it built
 *     when the call began.
 */
typedef int (*CfgParserCallback)(const char *pszValue, void *pParam);

/*
 * One entry of a table; the table ends with an entry whose pszPath is NULL.
 *
 * At the start of each matching element the destination is reset: an
 * integer entry gets 0 at its width, every other entry a zero byte at
 * pParam (so pParam must point to at least one writable byte, callback
 * entries included; a NULL pParam is allowed for callback entries).
 * Then the element's text is applied:
 *   CFG_FLAG_CALLBACK          pfnCallback(text, pParam); nonzero refuses
 *   CFG_FLAG_STORE|CFG_FLAG_INT atoi(text) stored at width iLen (4, 2 or 1;
 *                              any other width refuses); an element with no
 *                              text at all is refused at its end
 *   CFG_FLAG_STORE|CFG_FLAG_STR text copied like strncpy into iLen bytes
 *                              (iLen >= 1, terminator included), always
 *                              terminated, longer text cut
 *   CFG_FLAG_STORE alone       nothing stored, accepted
 *   no CALLBACK and no STORE   refused
 * A store entry must have a non-NULL pParam (asserted). When several entries
 * carry the same path only the first is used. An element that does not
 * occur leaves its destination untouched.
 */
typedef struct CfgParserEntry {
    const char *pszPath;           /* element path, e.g. "/config/net/port" */
    unsigned int uiFlag;           /* CFG_FLAG_* bits */
    int iLen;                      /* integer width, or string buffer size */
    void *pParam;                  /* destination, or the callback's argument */
    CfgParserCallback pfnCallback; /* for CFG_FLAG_CALLBACK entries */
} CfgParserEntry;

/*
 * Entry helpers: each states its destination once, so that the width or
 * buffer size in the entry can never disagree with the variable.
 *
 *   int iPort = 80;
 *   short sMtu = 576;
 *   char szHostname[64] = "unnamed";
 *   const CfgParserEntry atTable[] = {
 *       CFG_ENTRY_INT("/config/net/port", iPort),
 *       CFG_ENTRY_INT("/config/net/mtu", sMtu),
 *       CFG_ENTRY_STR("/config/system/hostname", szHostname),
 *       CFG_ENTRY_CALLBACK("/config/net/mode", SetMode, &tMode),
 *       CFG_ENTRY_END
 *   };
 *
 * In C they expand to brace initialisers and can be used only to
 * initialise a table. In C++ (C++11 and later) they call the constexpr
 * functions CfgEntryInt, CfgEntryStr, CfgEntryCallback and CfgEntryEnd
 * at the end of this header, which return a CfgParserEntry, apply the same
 * rules with static_assert, and can be used anywhere; a table of static
 * destinations is then a constant expression.
 */
#if !defined(__cplusplus)

/* A negative array size inside sizeof turns a wrong use into a compile
 * error whose message names the rule that was broken. */

/*
 * CFG_ENTRY_INT(path, var): store the element's integer value in var, an
 * lvalue of an integer type of 1, 2 or 4 bytes (char, short, int, int32_t,
 * uint16_t, an enumeration ...). The width is sizeof var. Any other width,
 * or a floating-point, pointer, array or structure variable ("| 0" admits
 * only integers), does not compile.
 */
#define CFG_ENTRY_INT(path, var)                                           \
    { (path), CFG_FLAG_STORE | CFG_FLAG_INT,                               \
      (int)sizeof(var) + 0 * (int)sizeof((var) | 0)                        \
          + 0 * (int)sizeof(struct {                                       \
                char CFG_ENTRY_INT_needs_a_1_2_or_4_byte_integer[          \
                    sizeof(var) == 1 || sizeof(var) == 2                   \
                    || sizeof(var) == 4 ? 1 : -1]; }),                     \
      &(var), (CfgParserCallback)0 }

/*
 * CFG_ENTRY_STR(path, szBuffer): copy the element's text into the char
 * array szBuffer, cut to its size less one and always terminated. The size
 * is sizeof szBuffer, so it must be the array itself: with GCC and Clang a
 * pointer does not compile (sizeof would give the pointer's size); other
 * C compilers cannot tell.
 */
#define CFG_ENTRY_STR(path, szBuffer)                                      \
    { (path), CFG_FLAG_STORE | CFG_FLAG_STR,                               \
      (int)sizeof(szBuffer) + TAVRELONIX_CHECK_ARRAY_(szBuffer),           \
      (szBuffer), (CfgParserCallback)0 }

#if defined(__GNUC__) || defined(__clang__)
#define TAVRELONIX_CHECK_ARRAY_(a)                                         \
    (0 * (int)sizeof(struct {                                              \
        char CFG_ENTRY_STR_needs_an_array_not_a_pointer[                   \
            __builtin_types_compatible_p(__typeof__(a),                    \
                                         __typeof__(&(a)[0])) ? -1 : 1]; }))
#else
#define TAVRELONIX_CHECK_ARRAY_(a) 0
#endif

/*
 * CFG_ENTRY_CALLBACK(path, pfn, pParam): hand the element's text to
 * pfn(text, pParam). pParam must point to at least one writable byte or be
 * NULL: it gets a zero byte when the element starts.
 */
#define CFG_ENTRY_CALLBACK(path, pfn, pParam)                              \
    { (path), CFG_FLAG_CALLBACK, 0, (pParam), (pfn) }

/* CFG_ENTRY_END: the entry that ends every table. */
#define CFG_ENTRY_END { (const char *)0, 0, 0, (void *)0, (CfgParserCallback)0 }

#elif __cplusplus >= 201103L

#define CFG_ENTRY_INT(path, var) CfgEntryInt((path), (var))
#define CFG_ENTRY_STR(path, szBuffer) CfgEntryStr((path), (szBuffer))
#define CFG_ENTRY_CALLBACK(path, pfn, pParam) CfgEntryCallback((path), (pfn), (pParam))
#define CFG_ENTRY_END CfgEntryEnd()

#endif

/*
 * Reads the file pszFile under an exclusive flock (waiting while another
 * descriptor of the file holds one, and keeping others off until the file
 * has been read) and fills the table ptCfgParser.
 *
 * Returns 0 when every value was taken, the position (counted from 1) of the
 * first entry whose value was refused, or -1 when the file cannot be opened,
 * locked, read or parsed, memory is short, or an argument is NULL. Values
 * written before a parse error stay written. An element path longer than
 * 1024 characters is cut and errno is set to EOVERFLOW; parsing goes on.
 *
 * The document ends where the file does (a read of 0 bytes): a FIFO or pipe
 * is read until its writer closes it, whatever pieces it arrives in.
 * Callbacks: see CfgParserCallback; cancellation: see the top of this file.
 */
int Tavrelonix_ReadAll(const char *pszFile, const CfgParserEntry *ptCfgParser);

/*
 * Fills the table ptCfgParser from the complete document of iLen bytes at
 * pBuffer (need not be terminated). Results as for Tavrelonix_ReadAll; a
 * parse error is reported on standard error only. A NULL buffer with a
 * nonzero length, or a negative length, gives -1. It never waits, so a
 * cancellation request made during it acts only after it returns.
 */
int Tavrelonix_ReadBuffer(const char *pBuffer, int iLen, const CfgParserEntry *ptCfgParser);

/* Bytes that Tavrelonix_ReadContentEx may write, terminator included. */
#define TAVRELONIX_CONTENT_SIZE 1025

/*
 * Returns the text of the element pszPath of the file pszFile: its last
 * stretch of own text (between child elements or across occurrences) that
 * is not empty once control characters are removed; child text is never
 * included, spaces are kept. An element that is absent or empty gives "".
 *
 * The result lives in one static buffer shared by every call and every
 * thread: the next successful call overwrites it, and a pointer from an
 * earlier call then shows the newer text. Two threads calling at once write
 * the buffer at the same time: either may then read a mixture of the two
 * texts, or one of them cut short, a text that neither file holds. In
 * threads use Tavrelonix_ReadContentEx, or serialise the calls and copy
 * each result before the next. Returns NULL when the file
 * cannot be read or parsed, the text is longer than 1024 characters, any
 * single piece of text anywhere in the document is longer than 1024 bytes,
 * memory is short, or an argument is NULL.
 */
char *Tavrelonix_ReadContent(const char *pszFile, const char *pszPath);

/*
 * As Tavrelonix_ReadContent, but copies the text into pszContent, which must
 * hold TAVRELONIX_CONTENT_SIZE (1025) bytes. Returns 0, or -1 with the
 * buffer untouched.
 */
int Tavrelonix_ReadContentEx(const char *pszFile, const char *pszPath, char *pszContent);

/* Version identification string of the library. */
extern const char tavrelonix_rcsid[];

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#include <cstddef>
#include <type_traits>

/*
 * The C++ forms of the entry helpers; see CFG_ENTRY_INT and the others
 * above. The width or size is deduced from the destination's type, and a
 * wrong destination fails a static_assert that names the rule.
 */
template <class T>
constexpr CfgParserEntry CfgEntryInt(const char *pszPath, T &var)
{
    static_assert(std::is_integral<T>::value || std::is_enum<T>::value,
                  "CfgEntryInt: the destination must be an integer");
    static_assert(!std::is_same<typename std::remove_cv<T>::type, bool>::value,
                  "CfgEntryInt: a bool cannot hold every stored value");
    static_assert(!std::is_const<T>::value, "CfgEntryInt: the destination must be writable");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4,
                  "CfgEntryInt: the destination must be 1, 2 or 4 bytes wide");
    return CfgParserEntry{pszPath, CFG_FLAG_STORE | CFG_FLAG_INT, static_cast<int>(sizeof(T)),
                          static_cast<void *>(&var), nullptr};
}

template <std::size_t N>
constexpr CfgParserEntry CfgEntryStr(const char *pszPath, char (&szBuffer)[N])
{
    static_assert(N <= 0x7FFFFFFF, "CfgEntryStr: the buffer is too large");
    return CfgParserEntry{pszPath, CFG_FLAG_STORE | CFG_FLAG_STR, static_cast<int>(N),
                          static_cast<void *>(szBuffer), nullptr};
}

/* Anything but a writable char array (a pointer above all) ends up here. */
template <class T>
constexpr CfgParserEntry CfgEntryStr(const char *pszPath, T &&)
{
    static_assert(sizeof(T) == 0, "CfgEntryStr: the destination must be a writable char array, not a pointer");
    return CfgParserEntry{pszPath, 0, 0, nullptr, nullptr};
}

constexpr CfgParserEntry CfgEntryCallback(const char *pszPath, CfgParserCallback pfnCallback,
                                          void *pParam)
{
    return CfgParserEntry{pszPath, CFG_FLAG_CALLBACK, 0, pParam, pfnCallback};
}

constexpr CfgParserEntry CfgEntryEnd()
{
    return CfgParserEntry{nullptr, 0, 0, nullptr, nullptr};
}
#endif /* __cplusplus */

#endif /* TAVRELONIX_H */
