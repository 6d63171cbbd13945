/* SPDX-License-Identifier: MIT */
/*
 * The stack a call needs: every call, on documents well formed, malformed,
 * deep and with long texts, and on a missing file, runs on a thread with
 * the smallest stack that glibc allows (PTHREAD_STACK_MIN), with a
 * callback that uses 1 KB of it. A region that cannot be touched lies
 * below that stack, so that a call needing more stops the test program.
 *
 * This program does not link the suite's support layer: the system log
 * and standard error are glibc's own, whose stack is part of the figure.
 * The calls run in the order that makes each the first of its kind in the
 * process, so that lazy binding and the log's first connection happen on
 * the small stack too.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "stack_probe.h"
#include "support.h"
#include "tavrelonix.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TVX_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TVX_STACK_SANITIZED 1
#endif
#endif

namespace {

constexpr size_t CALLBACK_USE = 1024;

struct Task {
    std::function<void()> fnCall;
    size_t uiRoom;
};

void *RunTask(void *pArg)
{
    Task *ptTask = static_cast<Task *>(pArg);
    volatile char cHere = 0;
    ptTask->uiRoom = StackProbe_Below(&cHere);
    ptTask->fnCall();
    return nullptr;
}

/* Runs fnCall on the smallest thread stack, above a region that faults
 * when touched; the room below the start function, as a property. */
void RunOnMinimumStack(const std::function<void()> &fnCall)
{
    Task tTask = {fnCall, 0};
    ASSERT_TRUE(StackProbe_RunOnMinimum(RunTask, &tTask));
    ::testing::Test::RecordProperty("room_below_start_function", static_cast<int>(tTask.uiRoom));
    EXPECT_GT(tTask.uiRoom, 0u);
}

int g_iCallbacks;

/* A callback that uses 1 KB of stack and calls nothing. */
int HeavyCallback(const char *pszValue, void *)
{
    volatile char acWork[CALLBACK_USE];
    const size_t uiLen = strnlen(pszValue, 64) + 1;
    for (size_t i = 0; i < sizeof acWork; i++) {
        acWork[i] = pszValue[i % uiLen];
    }
    g_iCallbacks++;
    return acWork[0] == 't' || acWork[0] == 'x' ? 0 : 1;
}

TEST(Stack, EveryCallRunsOnTheMinimumThreadStack)
{
#ifdef TVX_STACK_SANITIZED
    GTEST_SKIP() << "a sanitized build's frames are larger than the shipped library's";
#endif
    tvx::TempDir tDir;
    const std::string sHead = "<config><net><port>80</port></net>";
    const std::string sDeep = StackProbe_DeepDocument(sHead, 300);
    const std::string sLongText(100 * 1024, 'x');
    const std::string sLong = "<config><net><port>80</port></net><l>" + sLongText + "</l><s>" + sLongText +
                              "</s></config>";
    const std::string sBrokenDeep = sDeep.substr(0, sDeep.size() - 20) + "</e></config>";
    const std::string sDeepFile = tDir.Write("deep.xml", sDeep);
    const std::string sLongFile = tDir.Write("long.xml", sLong);
    const std::string sBroken = tDir.Write("broken.xml", "<config><net></config>");
    const std::string sBrokenDeepFile = tDir.Write("broken-deep.xml", sBrokenDeep);
    const std::string sMissing = tDir.Path() + "/missing.xml";
    int32_t iPort = -1;
    char cReset = 0;
    const CfgParserEntry atTable[] = {
        {"/config/net/port", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iPort, nullptr},
        {"/config/d/d/d", CFG_FLAG_CALLBACK, 0, &cReset, HeavyCallback},
        {"/config/l", CFG_FLAG_CALLBACK, 0, &cReset, HeavyCallback},
        tvx::END,
    };
    struct {
        int iBrokenAll = -2, iBrokenBuffer = -2, iBrokenEx = -2, iBrokenDeep = -2;
        char *pszBroken = nullptr;
        int iMissingAll = -2, iMissingEx = -2;
        int iAll = -2, iBuffer = -2, iEx = -2, iLongAll = -2, iLongEx = -2, iLongBuffer = -2;
        char *pszContent = nullptr;
        char szContent[TAVRELONIX_CONTENT_SIZE] = "";
    } r;
    char szScratch[TAVRELONIX_CONTENT_SIZE] = "";
    tvx::StderrCapture tErr;
    RunOnMinimumStack([&] {
        /* Errors first: their messages are the deepest path of all. */
        r.iBrokenAll = Tavrelonix_ReadAll(sBroken.c_str(), atTable);
        r.iBrokenBuffer = Tavrelonix_ReadBuffer("<a><b></a>", 10, atTable);
        r.pszBroken = Tavrelonix_ReadContent(sBroken.c_str(), "/config/net");
        r.iBrokenEx = Tavrelonix_ReadContentEx(sBroken.c_str(), "/config/net", szScratch);
        r.iBrokenDeep = Tavrelonix_ReadAll(sBrokenDeepFile.c_str(), atTable);
        r.iMissingAll = Tavrelonix_ReadAll(sMissing.c_str(), atTable);
        r.iMissingEx = Tavrelonix_ReadContentEx(sMissing.c_str(), "/config", szScratch);
        r.iAll = Tavrelonix_ReadAll(sDeepFile.c_str(), atTable);
        r.iBuffer = Tavrelonix_ReadBuffer(sDeep.data(), static_cast<int>(sDeep.size()), atTable);
        r.pszContent = Tavrelonix_ReadContent(sDeepFile.c_str(), "/config/net/port");
        r.iEx = Tavrelonix_ReadContentEx(sDeepFile.c_str(), "/config/d/d", r.szContent);
        r.iLongAll = Tavrelonix_ReadAll(sLongFile.c_str(), atTable);
        r.iLongBuffer = Tavrelonix_ReadBuffer(sLong.data(), static_cast<int>(sLong.size()), atTable);
        r.iLongEx = Tavrelonix_ReadContentEx(sLongFile.c_str(), "/config/s", szScratch);
    });
    const std::string sErr = tErr.Stop();
    EXPECT_EQ(-1, r.iBrokenAll);
    EXPECT_EQ(-1, r.iBrokenBuffer);
    EXPECT_EQ(nullptr, r.pszBroken);
    EXPECT_EQ(-1, r.iBrokenEx);
    EXPECT_EQ(-1, r.iBrokenDeep);
    EXPECT_EQ(0u, sErr.find("mismatched tag at line 1\n")) << sErr;
    EXPECT_EQ(-1, r.iMissingAll);
    EXPECT_EQ(-1, r.iMissingEx);
    EXPECT_EQ(0, r.iAll);
    EXPECT_EQ(0, r.iBuffer);
    EXPECT_EQ(80, iPort);
    EXPECT_GT(g_iCallbacks, 0);
    ASSERT_NE(nullptr, r.pszContent);
    EXPECT_STREQ("80", r.pszContent);
    EXPECT_EQ(0, r.iEx);
    EXPECT_EQ(std::string(1000, 't') + "&", r.szContent);
    /* A text over 1024 bytes in one piece is refused by its entry (the
     * third); a file divides it into pieces that each fit, and fails only
     * the content call, whose text is too long. */
    EXPECT_EQ(0, r.iLongAll);
    EXPECT_EQ(3, r.iLongBuffer);
    EXPECT_EQ(-1, r.iLongEx);
}

} // namespace
