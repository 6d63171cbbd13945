/*
 * Injected faults: this program defines calloc, malloc, realloc, free, open,
 * read, flock and close itself, so that the library and expat call these
 * instead of libc's. They forward to the real ones and, while a call under
 * test runs, fail on demand and keep count of what was allocated and opened.
 * The messages are seen through interpose_log.c.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interpose.h"
#include "tavrelonix.h"

/* The interposed functions run before a sanitizer's runtime is ready (it
 * allocates while it starts), so they are left uninstrumented. */
#if defined(__clang__) && __has_attribute(disable_sanitizer_instrumentation)
#define NO_SANITIZE __attribute__((disable_sanitizer_instrumentation))
#else
#define NO_SANITIZE \
    __attribute__((no_sanitize("address"))) __attribute__((no_sanitize("undefined"))) __attribute__((no_sanitize("thread")))
#endif

namespace {

/* ---- state shared with the interposed functions (no allocation in them) ---- */

constexpr int MAX_LIVE = 4096;

struct FaultState {
    bool bArmed;
    int iAllocs;            /* allocations attempted while armed */
    int iFailAlloc;         /* fail this allocation (1-based), 0: none */
    char acAllocKind[64];   /* 'c' calloc, 'm' malloc, 'r' realloc, per allocation */
    void *apLive[MAX_LIVE]; /* allocations made while armed and not yet freed */
    int iLive;

    const char *pszTarget;  /* the file whose descriptor the faults aim at */
    int iTargetFd;
    int iOpenFdsLeft;       /* descriptors of the target opened and not closed */
    int iOpenErrno;         /* nonzero: open of the target fails so */
    int iLockErrno;         /* nonzero: flock(LOCK_EX) fails so */
    int iLockEintr;         /* this many flock(LOCK_EX) calls fail with EINTR first */
    bool bUnlockFails;
    int iReads;             /* reads of the target seen */
    int iFailRead;          /* this read (1-based) fails with iReadErrno */
    int iReadErrno;
    int iReadEintr;         /* every read first fails with EINTR this many times */
    int iReadEintrLeft;
    bool bCloseFails;
    int iLockCalls;
};

FaultState g_tFault;

/* Clears every fault and forgets the target's descriptor, for the next case. */
void ResetFaults()
{
    g_tFault = FaultState{};
    g_tFault.iTargetFd = -1;
}

alignas(16) char g_acBoot[16384];
size_t g_uiBootUsed;
bool g_bResolving;

template <typename F>
NO_SANITIZE F Real(F &pfn, const char *pszName)
{
    if (pfn == nullptr) {
        g_bResolving = true;
        pfn = reinterpret_cast<F>(dlsym(RTLD_NEXT, pszName));
        g_bResolving = false;
        if (pfn == nullptr) {
            abort();
        }
    }
    return pfn;
}

using CallocFn = void *(*)(size_t, size_t);
using MallocFn = void *(*)(size_t);
using ReallocFn = void *(*)(void *, size_t);
using FreeFn = void (*)(void *);
using OpenFn = int (*)(const char *, int, ...);
using ReadFn = ssize_t (*)(int, void *, size_t);
using ReadChkFn = ssize_t (*)(int, void *, size_t, size_t);
using FlockFn = int (*)(int, int);
using CloseFn = int (*)(int);

CallocFn g_pfnCalloc;
MallocFn g_pfnMalloc;
ReallocFn g_pfnRealloc;
FreeFn g_pfnFree;
OpenFn g_pfnOpen;
OpenFn g_pfnOpen64;
ReadFn g_pfnRead;
ReadChkFn g_pfnReadChk;
FlockFn g_pfnFlock;
CloseFn g_pfnClose;

/* Decides the fate of one allocation; false: it is to fail. */
NO_SANITIZE bool AllocAllowed(char cKind)
{
    if (!g_tFault.bArmed) {
        return true;
    }
    const int iNo = ++g_tFault.iAllocs;
    if (iNo <= static_cast<int>(sizeof g_tFault.acAllocKind) - 1) {
        g_tFault.acAllocKind[iNo - 1] = cKind;
    }
    return iNo != g_tFault.iFailAlloc;
}

NO_SANITIZE void TrackAlloc(void *p)
{
    if (g_tFault.bArmed && p != nullptr) {
        if (g_tFault.iLive < MAX_LIVE) {
            g_tFault.apLive[g_tFault.iLive++] = p;
        } else {
            abort();
        }
    }
}

NO_SANITIZE void UntrackAlloc(void *p)
{
    for (int i = 0; i < g_tFault.iLive; i++) {
        if (g_tFault.apLive[i] == p) {
            g_tFault.apLive[i] = g_tFault.apLive[--g_tFault.iLive];
            return;
        }
    }
}

/* dlsym may want memory before the real allocator is known: zeroed static
 * memory, never given back. */
NO_SANITIZE void *BootAlloc(size_t uiSize)
{
    const size_t uiNeed = (uiSize + 15) & ~static_cast<size_t>(15);
    if (g_uiBootUsed + uiNeed > sizeof g_acBoot) {
        return nullptr;
    }
    void *p = g_acBoot + g_uiBootUsed;
    g_uiBootUsed += uiNeed;
    return p;
}

NO_SANITIZE bool IsTarget(int iFd)
{
    return g_tFault.bArmed && iFd >= 0 && iFd == g_tFault.iTargetFd;
}

} // namespace

extern "C" {

NO_SANITIZE void *calloc(size_t n, size_t size)
{
    if (g_bResolving) {
        return BootAlloc(n * size);
    }
    if (!AllocAllowed('c')) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = Real(g_pfnCalloc, "calloc")(n, size);
    TrackAlloc(p);
    return p;
}

NO_SANITIZE void *malloc(size_t size)
{
    if (g_bResolving) {
        return BootAlloc(size);
    }
    if (!AllocAllowed('m')) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = Real(g_pfnMalloc, "malloc")(size);
    TrackAlloc(p);
    return p;
}

NO_SANITIZE void *realloc(void *pOld, size_t size)
{
    if (!AllocAllowed('r')) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = Real(g_pfnRealloc, "realloc")(pOld, size);
    if (p != nullptr && pOld != nullptr) {
        UntrackAlloc(pOld);
    }
    TrackAlloc(p);
    return p;
}

NO_SANITIZE void free(void *p)
{
    if (p == nullptr) {
        return;
    }
    if (static_cast<char *>(p) >= g_acBoot && static_cast<char *>(p) < g_acBoot + sizeof g_acBoot) {
        return;
    }
    if (g_bResolving && g_pfnFree == nullptr) {
        /* dlsym giving back an old error text while free itself is being
         * looked up: the outer call of free, already under way, frees it. */
        return;
    }
    UntrackAlloc(p);
    Real(g_pfnFree, "free")(p);
}

NO_SANITIZE static int OpenCommon(OpenFn pfnReal, const char *pszPath, int iFlags, mode_t mode)
{
    const bool bTarget = g_tFault.bArmed && g_tFault.pszTarget != nullptr && pszPath != nullptr &&
                         strcmp(pszPath, g_tFault.pszTarget) == 0;
    if (bTarget && g_tFault.iOpenErrno != 0) {
        errno = g_tFault.iOpenErrno;
        return -1;
    }
    const int iFd = pfnReal(pszPath, iFlags, mode);
    if (bTarget && iFd >= 0) {
        g_tFault.iTargetFd = iFd;
        g_tFault.iOpenFdsLeft++;
    }
    return iFd;
}

NO_SANITIZE int open(const char *pszPath, int iFlags, ...)
{
    mode_t mode = 0;
    if (iFlags & O_CREAT) {
        va_list ap;
        va_start(ap, iFlags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return OpenCommon(Real(g_pfnOpen, "open"), pszPath, iFlags, mode);
}

NO_SANITIZE int open64(const char *pszPath, int iFlags, ...)
{
    mode_t mode = 0;
    if (iFlags & O_CREAT) {
        va_list ap;
        va_start(ap, iFlags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return OpenCommon(Real(g_pfnOpen64, "open64"), pszPath, iFlags, mode);
}

NO_SANITIZE static bool ReadFault(int iFd, ssize_t *piResult)
{
    if (!IsTarget(iFd)) {
        return false;
    }
    if (g_tFault.iReadEintrLeft > 0) {
        g_tFault.iReadEintrLeft--;
        errno = EINTR;
        *piResult = -1;
        return true;
    }
    g_tFault.iReadEintrLeft = g_tFault.iReadEintr;
    if (++g_tFault.iReads == g_tFault.iFailRead) {
        errno = g_tFault.iReadErrno;
        *piResult = -1;
        return true;
    }
    return false;
}

NO_SANITIZE ssize_t read(int iFd, void *pBuf, size_t uiCount)
{
    ssize_t iResult;
    if (ReadFault(iFd, &iResult)) {
        return iResult;
    }
    return Real(g_pfnRead, "read")(iFd, pBuf, uiCount);
}

NO_SANITIZE ssize_t __read_chk(int iFd, void *pBuf, size_t uiCount, size_t uiBufLen)
{
    ssize_t iResult;
    if (ReadFault(iFd, &iResult)) {
        return iResult;
    }
    return Real(g_pfnReadChk, "__read_chk")(iFd, pBuf, uiCount, uiBufLen);
}

NO_SANITIZE int flock(int iFd, int iOp)
{
    if (IsTarget(iFd)) {
        g_tFault.iLockCalls++;
        if (iOp & LOCK_EX) {
            if (g_tFault.iLockEintr > 0) {
                g_tFault.iLockEintr--;
                errno = EINTR;
                return -1;
            }
            if (g_tFault.iLockErrno != 0) {
                errno = g_tFault.iLockErrno;
                return -1;
            }
        } else if ((iOp & LOCK_UN) && g_tFault.bUnlockFails) {
            /* The lock stays held: only the close may release it. */
            errno = EIO;
            return -1;
        }
    }
    return Real(g_pfnFlock, "flock")(iFd, iOp);
}

NO_SANITIZE int close(int iFd)
{
    const bool bTarget = IsTarget(iFd);
    const int iResult = Real(g_pfnClose, "close")(iFd);
    if (bTarget) {
        g_tFault.iOpenFdsLeft--;
        g_tFault.iTargetFd = -1;
        if (g_tFault.bCloseFails) {
            errno = EIO;
            return -1;
        }
    }
    return iResult;
}

} // extern "C"

namespace {

/* The document the calls read: more than one 1024-byte chunk long. */
std::string Document()
{
    std::string s = "<config>\n  <port>8080</port>\n  <name>unit-7</name>\n";
    for (int i = 0; i < 60; i++) {
        s += "  <pad>" + std::string(20, 'a' + i % 26) + "</pad>\n";
    }
    s += "  <last>42</last>\n</config>\n";
    return s;
}

enum class Call { ReadAll, ReadBuffer, ReadContent, ReadContentEx };

const char *CallName(Call eCall)
{
    switch (eCall) {
    case Call::ReadAll: return "ReadAll";
    case Call::ReadBuffer: return "ReadBuffer";
    case Call::ReadContent: return "ReadContent";
    case Call::ReadContentEx: return "ReadContentEx";
    }
    return "?";
}

/* What one call under test did. */
struct Outcome {
    int iResult;           /* table calls: their result; content calls: 0 or -1 */
    int iPort;
    int iLast;
    char szName[16];
    char szContent[TAVRELONIX_CONTENT_SIZE];
    std::vector<std::string> vMsgs;
    std::string sStderr;
    int iAllocs;
    std::string sAllocKinds;
    int iLive;
    int iFdsLeft;
    int iReads;
    int iLockCalls;
};

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/tavrelonix-fault-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        m_sDir = szDir;
        m_sFile = m_sDir + "/device.xml";
        m_sDoc = Document();
        FILE *pFile = fopen(m_sFile.c_str(), "w");
        ASSERT_NE(nullptr, pFile);
        ASSERT_EQ(m_sDoc.size(), fwrite(m_sDoc.data(), 1, m_sDoc.size(), pFile));
        ASSERT_EQ(0, fclose(pFile));
        memset(&g_tFault, 0, sizeof g_tFault);
        g_tFault.iTargetFd = -1;
    }

    void TearDown() override
    {
        memset(&g_tFault, 0, sizeof g_tFault);
        unlink(m_sFile.c_str());
        rmdir(m_sDir.c_str());
    }

    /* Runs one call with the faults set in g_tFault; disarms before checking. */
    Outcome Run(Call eCall)
    {
        Outcome tOut{};
        tOut.iPort = -7;
        tOut.iLast = -7;
        strcpy(tOut.szName, "keep");
        memset(tOut.szContent, 'Q', sizeof tOut.szContent);
        const CfgParserEntry atTable[] = {
            {"/config/port", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &tOut.iPort, nullptr},
            {"/config/name", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof tOut.szName, tOut.szName, nullptr},
            {"/config/last", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &tOut.iLast, nullptr},
            {nullptr, 0, 0, nullptr, nullptr},
        };

        /* Standard error goes to a file for the length of the call. */
        fflush(stderr);
        const std::string sErrFile = m_sDir + "/stderr";
        const int iErrFd = ::open(sErrFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        const int iSaved = dup(2);
        dup2(iErrFd, 2);

        /* Counters start afresh; the faults asked for stay. */
        g_tFault.iAllocs = 0;
        memset(g_tFault.acAllocKind, 0, sizeof g_tFault.acAllocKind);
        g_tFault.iLive = 0;
        g_tFault.iTargetFd = -1;
        g_tFault.iOpenFdsLeft = 0;
        g_tFault.iReads = 0;
        g_tFault.iLockCalls = 0;
        TvxLog_Clear();
        g_tFault.pszTarget = m_sFile.c_str();
        g_tFault.iReadEintrLeft = g_tFault.iReadEintr;
        g_tFault.bArmed = true;
        switch (eCall) {
        case Call::ReadAll:
            tOut.iResult = Tavrelonix_ReadAll(m_sFile.c_str(), atTable);
            break;
        case Call::ReadBuffer:
            tOut.iResult = Tavrelonix_ReadBuffer(m_sDoc.data(), static_cast<int>(m_sDoc.size()), atTable);
            break;
        case Call::ReadContent: {
            const char *psz = Tavrelonix_ReadContent(m_sFile.c_str(), "/config/name");
            tOut.iResult = psz == nullptr ? -1 : 0;
            if (psz != nullptr) {
                snprintf(tOut.szContent, sizeof tOut.szContent, "%s", psz);
            }
            break;
        }
        case Call::ReadContentEx:
            tOut.iResult = Tavrelonix_ReadContentEx(m_sFile.c_str(), "/config/name", tOut.szContent);
            break;
        }
        g_tFault.bArmed = false;

        fflush(stderr);
        dup2(iSaved, 2);
        ::close(iSaved);
        char acErr[4096];
        const ssize_t iErrLen = pread(iErrFd, acErr, sizeof acErr, 0);
        ::close(iErrFd);
        unlink(sErrFile.c_str());
        tOut.sStderr.assign(acErr, iErrLen > 0 ? static_cast<size_t>(iErrLen) : 0);

        TvxLogRecord tRecord;
        for (int i = 0; TvxLog_Get(i, &tRecord); i++) {
            tOut.vMsgs.push_back(std::to_string(tRecord.iPriority) + ":" + tRecord.szMessage);
        }
        tOut.iAllocs = g_tFault.iAllocs;
        tOut.sAllocKinds.assign(g_tFault.acAllocKind, strnlen(g_tFault.acAllocKind, sizeof g_tFault.acAllocKind));
        tOut.iLive = g_tFault.iLive;
        tOut.iFdsLeft = g_tFault.iOpenFdsLeft;
        tOut.iReads = g_tFault.iReads;
        tOut.iLockCalls = g_tFault.iLockCalls;
        return tOut;
    }

    /* Another descriptor can take the lock at once: the call left none behind. */
    bool LockIsFree()
    {
        const int iFd = ::open(m_sFile.c_str(), O_RDONLY);
        if (iFd < 0) {
            return false;
        }
        const bool bFree = ::flock(iFd, LOCK_EX | LOCK_NB) == 0;
        ::close(iFd);
        return bFree;
    }

    /* Nothing of the call survives it: memory, descriptors, lock. */
    void ExpectNothingLeft(const Outcome &tOut, const char *pszWhat)
    {
        EXPECT_EQ(0, tOut.iLive) << pszWhat << ": allocations not freed";
        EXPECT_EQ(0, tOut.iFdsLeft) << pszWhat << ": descriptor not closed";
        EXPECT_TRUE(LockIsFree()) << pszWhat << ": file still locked";
    }

    void ExpectFullSuccess(Call eCall, const Outcome &tOut)
    {
        EXPECT_EQ(0, tOut.iResult) << CallName(eCall);
        if (eCall == Call::ReadAll || eCall == Call::ReadBuffer) {
            EXPECT_EQ(8080, tOut.iPort);
            EXPECT_STREQ("unit-7", tOut.szName);
            EXPECT_EQ(42, tOut.iLast);
        } else {
            EXPECT_STREQ("unit-7", tOut.szContent);
        }
        EXPECT_TRUE(tOut.vMsgs.empty()) << tOut.vMsgs[0];
        EXPECT_EQ("", tOut.sStderr);
    }

    void ExpectFailure(Call eCall, const Outcome &tOut, const char *pszWhat)
    {
        EXPECT_EQ(-1, tOut.iResult) << CallName(eCall) << ", " << pszWhat;
        if (eCall == Call::ReadContentEx) {
            /* The caller's buffer is untouched on failure. */
            EXPECT_EQ(std::string(sizeof tOut.szContent, 'Q'), std::string(tOut.szContent, sizeof tOut.szContent))
                << pszWhat;
        }
    }

    std::string m_sDir;
    std::string m_sFile;
    std::string m_sDoc;
};

const Call kFileCalls[] = {Call::ReadAll, Call::ReadContent, Call::ReadContentEx};
const Call kAllCalls[] = {Call::ReadAll, Call::ReadBuffer, Call::ReadContent, Call::ReadContentEx};

TEST_F(FaultTest, WithoutFaultsEveryCallSucceedsAndLeavesNothing)
{
    for (Call eCall : kAllCalls) {
        SCOPED_TRACE(CallName(eCall));
        const Outcome tOut = Run(eCall);
        ExpectFullSuccess(eCall, tOut);
        ExpectNothingLeft(tOut, "no fault");
        EXPECT_GT(tOut.iAllocs, 1);
    }
}

/* The call's own allocations come in a fixed order: for ReadAll the
 * context before the parser, for ReadBuffer the parser before the context,
 * for the content calls the context and the one-entry table first. */
TEST_F(FaultTest, AllocationOrderOfEachCall)
{
    EXPECT_EQ('c', Run(Call::ReadAll).sAllocKinds.at(0));
    for (Call eCall : {Call::ReadContent, Call::ReadContentEx}) {
        EXPECT_EQ("cc", Run(eCall).sAllocKinds.substr(0, 2)) << CallName(eCall);
    }
    const std::string sKinds = Run(Call::ReadBuffer).sAllocKinds;
    EXPECT_EQ('m', sKinds.at(0));
    EXPECT_NE(std::string::npos, sKinds.find('c'));
}

TEST_F(FaultTest, AllocationFailureAtEachAllocationOfEachCall)
{
    for (Call eCall : kAllCalls) {
        const int iTotal = Run(eCall).iAllocs;
        int iParseFailures = 0;
        for (int k = 1; k <= iTotal; k++) {
            SCOPED_TRACE(std::string(CallName(eCall)) + ", allocation " + std::to_string(k) + " of " +
                         std::to_string(iTotal) + " fails");
            ResetFaults();
            g_tFault.iFailAlloc = k;
            const Outcome tOut = Run(eCall);
            ExpectFailure(eCall, tOut, "allocation failure");
            ExpectNothingLeft(tOut, "allocation failure");
            if (k == 1) {
                /* The library's own allocation, or the parser's first: no message. */
                EXPECT_TRUE(tOut.vMsgs.empty());
                EXPECT_EQ("", tOut.sStderr);
                EXPECT_EQ(0, tOut.iReads);
            }
            if (k == 1 && eCall != Call::ReadBuffer) {
                /* Nothing was opened before the context was had. */
                EXPECT_EQ(-7, tOut.iPort);
                EXPECT_STREQ("keep", tOut.szName);
            }
            /* Memory that the parser cannot have while parsing is a parse error. */
            if (!tOut.sStderr.empty()) {
                iParseFailures++;
                EXPECT_EQ("out of memory at line ", tOut.sStderr.substr(0, 22));
                if (eCall == Call::ReadBuffer) {
                    EXPECT_TRUE(tOut.vMsgs.empty());
                } else {
                    ASSERT_EQ(1u, tOut.vMsgs.size());
                    EXPECT_EQ("6:Tavrelonix: out of memory at line ", tOut.vMsgs[0].substr(0, 36));
                }
            } else {
                EXPECT_TRUE(tOut.vMsgs.empty());
            }
        }
        EXPECT_GT(iParseFailures, 0) << CallName(eCall) << ": no allocation failed inside the parse";
    }
}

TEST_F(FaultTest, OpenFailureIsLoggedWithThePath)
{
    for (Call eCall : kFileCalls) {
        SCOPED_TRACE(CallName(eCall));
        ResetFaults();
        g_tFault.iOpenErrno = EMFILE;
        const Outcome tOut = Run(eCall);
        ExpectFailure(eCall, tOut, "open fails");
        ExpectNothingLeft(tOut, "open fails");
        ASSERT_EQ(1u, tOut.vMsgs.size());
        EXPECT_EQ("6:Tavrelonix: open " + m_sFile + " failed\r\n", tOut.vMsgs[0]);
        EXPECT_EQ("", tOut.sStderr);
        EXPECT_EQ(-7, tOut.iPort);
    }
}

TEST_F(FaultTest, LockFailureIsLoggedWithErrnoAndNothingIsRead)
{
    for (Call eCall : kFileCalls) {
        SCOPED_TRACE(CallName(eCall));
        ResetFaults();
        g_tFault.iLockErrno = ENOLCK;
        const Outcome tOut = Run(eCall);
        ExpectFailure(eCall, tOut, "flock fails");
        ExpectNothingLeft(tOut, "flock fails");
        ASSERT_EQ(1u, tOut.vMsgs.size());
        EXPECT_EQ("6:Tavrelonix: errno = " + std::to_string(ENOLCK) + "\r\n", tOut.vMsgs[0]);
        EXPECT_EQ(0, tOut.iReads);
        EXPECT_EQ(1, tOut.iLockCalls) << "no unlock of a lock never taken";
        EXPECT_EQ(-7, tOut.iPort);
    }
}

/* A read that fails, at the first chunk or after one was parsed, fails the
 * call: a half-read file is never a success. */
TEST_F(FaultTest, ReadFailureFailsTheCallWithErrno)
{
    for (Call eCall : kFileCalls) {
        for (int iFailAt : {1, 2}) {
            SCOPED_TRACE(std::string(CallName(eCall)) + ", read " + std::to_string(iFailAt) + " fails");
            ResetFaults();
            g_tFault.iFailRead = iFailAt;
            g_tFault.iReadErrno = EIO;
            const Outcome tOut = Run(eCall);
            ExpectFailure(eCall, tOut, "read fails");
            ExpectNothingLeft(tOut, "read fails");
            ASSERT_EQ(1u, tOut.vMsgs.size());
            EXPECT_EQ("6:Tavrelonix: errno = " + std::to_string(EIO) + "\r\n", tOut.vMsgs[0]);
            EXPECT_EQ("", tOut.sStderr) << "no parse error for a read error";
            EXPECT_EQ(iFailAt, tOut.iReads) << "no read after the failing one";
            if (eCall == Call::ReadAll) {
                /* Values from the chunk parsed before the failure stay written. */
                EXPECT_EQ(iFailAt == 2 ? 8080 : -7, tOut.iPort);
                EXPECT_EQ(-7, tOut.iLast);
            }
        }
    }
}

TEST_F(FaultTest, UnlockFailureFailsTheCallSilently)
{
    for (Call eCall : kFileCalls) {
        SCOPED_TRACE(CallName(eCall));
        ResetFaults();
        g_tFault.bUnlockFails = true;
        const Outcome tOut = Run(eCall);
        ExpectFailure(eCall, tOut, "unlock fails");
        /* The close still releases the lock that the unlock could not. */
        ExpectNothingLeft(tOut, "unlock fails");
        EXPECT_TRUE(tOut.vMsgs.empty());
        EXPECT_EQ("", tOut.sStderr);
        if (eCall == Call::ReadAll) {
            EXPECT_EQ(42, tOut.iLast) << "the whole file was parsed";
        }
    }
}

TEST_F(FaultTest, FailingCloseIsIgnored)
{
    for (Call eCall : kFileCalls) {
        SCOPED_TRACE(CallName(eCall));
        ResetFaults();
        g_tFault.bCloseFails = true;
        const Outcome tOut = Run(eCall);
        ExpectFullSuccess(eCall, tOut);
        ExpectNothingLeft(tOut, "close fails");
    }
}

/* A signal interrupting the wait for the lock, or a read, is no failure:
 * the call carries on and reads the whole file. */
TEST_F(FaultTest, InterruptedLockAndReadsAreRetried)
{
    for (Call eCall : kFileCalls) {
        SCOPED_TRACE(CallName(eCall));
        ResetFaults();
        g_tFault.iLockEintr = 3;
        g_tFault.iReadEintr = 2;
        const Outcome tOut = Run(eCall);
        ExpectFullSuccess(eCall, tOut);
        ExpectNothingLeft(tOut, "EINTR");
        EXPECT_EQ(5, tOut.iLockCalls) << "three interrupted, one granted, one unlock";
        EXPECT_EQ(static_cast<int>(m_sDoc.size() / 1024 + 1), tOut.iReads);
    }
}

} // namespace
