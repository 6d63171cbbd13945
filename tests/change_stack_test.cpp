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
#include <unistd.h>

#include <functional>
#include <string>

#include "stack_probe.h"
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

void *RunTask(void *pArg)
{
    (*static_cast<std::function<void()> *>(pArg))();
    return nullptr;
}

/* Runs fnCall on the smallest thread stack, above a region that faults
 * when touched. */
void RunOnMinimumStack(std::function<void()> fnCall)
{
    ASSERT_TRUE(StackProbe_RunOnMinimum(RunTask, &fnCall));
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
    const std::string sDeep =
        tDir.Write("deep.xml", StackProbe_DeepDocument("<config><net><port>80</port><dns>1</dns></net>", 300));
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
