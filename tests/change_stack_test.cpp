/* SPDX-License-Identifier: MIT */
/*
 * The stack a change call needs: each call of libtavrelonix-edit, on a
 * short document, a deep one, one with long texts, a malformed one and a
 * missing file, runs on a thread with the smallest stack that glibc allows
 * (PTHREAD_STACK_MIN); a region that cannot be touched lies below it, so
 * that a call needing more stops the test program. As tests/stack_test.cpp
 * for the first library, without the suite's support layer.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support.h"
#include "tavrelonix-edit.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TVX_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TVX_STACK_SANITIZED 1
#endif
#endif

namespace {

constexpr size_t NO_ACCESS = 256 * 1024;

void *RunTask(void *pArg)
{
    (*static_cast<std::function<void()> *>(pArg))();
    return nullptr;
}

/* Runs fnCall on a thread whose stack is PTHREAD_STACK_MIN bytes, with
 * NO_ACCESS bytes below it that fault when touched. */
void RunOnMinimumStack(std::function<void()> fnCall)
{
    const size_t uiStack = PTHREAD_STACK_MIN;
    void *pMap = mmap(nullptr, NO_ACCESS + uiStack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pMap);
    char *pStack = static_cast<char *>(pMap) + NO_ACCESS;
    ASSERT_EQ(0, mprotect(pStack, uiStack, PROT_READ | PROT_WRITE));
    pthread_attr_t tAttr;
    pthread_attr_init(&tAttr);
    ASSERT_EQ(0, pthread_attr_setstack(&tAttr, pStack, uiStack));
    pthread_t tThread;
    ASSERT_EQ(0, pthread_create(&tThread, &tAttr, RunTask, &fnCall));
    pthread_join(tThread, nullptr);
    pthread_attr_destroy(&tAttr);
    munmap(pMap, NO_ACCESS + uiStack);
}

std::string DeepDocument()
{
    std::string sDoc = "<config><net><port>80</port><dns>1</dns></net>";
    const std::string sText(1000, 't');
    for (int i = 0; i < 300; i++) {
        sDoc += "<d>" + sText + "&amp;\n";
    }
    for (int i = 0; i < 300; i++) {
        sDoc += "</d>";
    }
    return sDoc + "</config>";
}

/* Every call of a change with steps of each kind, then a preview of each
 * sort: the results, as TVX_ codes and the last error's code. */
struct Results {
    int iSet = -9, iLock = -9, iPreview = -9, iBuffer = -9, iCommit = -9;
    int iCode = -9;
};

Results Change(const std::string &sFile, char *pBuf, size_t uiSize)
{
    Results r;
    TvxChange *ptChange = Tvx_ChangeNew(sFile.c_str());
    Tvx_ChangeOptions(ptChange, TVX_CHANGE_NO_SYNC);
    r.iSet = Tvx_ChangeSet(ptChange, "/config/net/port", "8080") |
             Tvx_ChangeSet(ptChange, "/config/serial/port[@name='can0']/baud", "500000") |
             Tvx_ChangeDelete(ptChange, "/config/net/port") | Tvx_ChangeAdd(ptChange, "/config/net/dns", "8");
    r.iLock = Tvx_ChangeLock(ptChange);
    const int iOut = open("/dev/null", O_WRONLY | O_CLOEXEC);
    r.iPreview = Tvx_ChangePreview(ptChange, iOut);
    close(iOut);
    size_t uiLen = 0;
    r.iBuffer = Tvx_ChangePreviewBuffer(ptChange, pBuf, uiSize, &uiLen);
    r.iCommit = Tvx_ChangeCommit(ptChange);
    r.iCode = Tvx_ErrorCode(Tvx_ChangeError(ptChange));
    Tvx_ChangeAbandon(ptChange);
    Tvx_ChangeFree(ptChange);
    return r;
}

TEST(ChangeStack, EveryCallRunsOnTheMinimumThreadStack)
{
#ifdef TVX_STACK_SANITIZED
    GTEST_SKIP() << "a sanitized build's frames are larger than the shipped library's";
#endif
    tvx::TempDir tDir;
    const std::string sShort = tDir.Write("short.xml", "<config>\n  <net>\n    <port>80</port>\n  </net>\n</config>\n");
    const std::string sDeep = tDir.Write("deep.xml", DeepDocument());
    const std::string sLong = tDir.Write("long.xml", "<config><l>" + std::string(100 * 1024, 'x') +
                                                         "</l><net><port>80</port></net></config>");
    const std::string sBroken = tDir.Write("broken.xml", "<config><net></config>");
    const std::string sMissing = tDir / "missing.xml";
    static char s_acBuf[512 * 1024];
    Results atResults[5];
    RunOnMinimumStack([&] {
        atResults[0] = Change(sBroken, s_acBuf, sizeof s_acBuf);
        atResults[1] = Change(sMissing, s_acBuf, sizeof s_acBuf);
        atResults[2] = Change(sShort, s_acBuf, sizeof s_acBuf);
        atResults[3] = Change(sDeep, s_acBuf, sizeof s_acBuf);
        atResults[4] = Change(sLong, s_acBuf, sizeof s_acBuf);
    });
    EXPECT_EQ(TVX_FAILED, atResults[0].iCommit);
    EXPECT_EQ(TVX_E_PARSE, atResults[0].iCode);
    EXPECT_EQ(TVX_E_SYSTEM, atResults[1].iCode);
    for (int i = 2; i < 5; i++) {
        EXPECT_EQ(0, atResults[i].iSet) << i;
        EXPECT_EQ(0, atResults[i].iLock) << i;
        EXPECT_EQ(0, atResults[i].iPreview) << i;
        EXPECT_EQ(0, atResults[i].iBuffer) << i;
        EXPECT_EQ(TVX_DONE, atResults[i].iCommit) << i;
    }
    EXPECT_NE(std::string::npos, tvx::ReadFile(sDeep).find("<port name=\"can0\">"));
}

} // namespace
