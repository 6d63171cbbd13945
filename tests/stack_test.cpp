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

#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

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
constexpr size_t NO_ACCESS = 256 * 1024;

struct Task {
    std::function<void()> fnCall;
    size_t uiRoom;
};

void *RunTask(void *pArg)
{
    Task *ptTask = static_cast<Task *>(pArg);
    volatile char cHere = 0;
    pthread_attr_t tAttr;
    void *pStack = nullptr;
    size_t uiSize = 0;
    if (pthread_getattr_np(pthread_self(), &tAttr) == 0) {
        pthread_attr_getstack(&tAttr, &pStack, &uiSize);
        pthread_attr_destroy(&tAttr);
    }
    ptTask->uiRoom = reinterpret_cast<uintptr_t>(&cHere) - reinterpret_cast<uintptr_t>(pStack);
    ptTask->fnCall();
    return nullptr;
}

/* Runs fnCall on a thread whose stack is PTHREAD_STACK_MIN bytes, with
 * NO_ACCESS bytes below it that fault when touched: a frame larger than a
 * guard page cannot step over it unnoticed. */
void RunOnMinimumStack(const std::function<void()> &fnCall)
{
    const size_t uiStack = PTHREAD_STACK_MIN;
    void *pMap = mmap(nullptr, NO_ACCESS + uiStack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pMap);
    char *pStack = static_cast<char *>(pMap) + NO_ACCESS;
    ASSERT_EQ(0, mprotect(pStack, uiStack, PROT_READ | PROT_WRITE));
    Task tTask = {fnCall, 0};
    pthread_attr_t tAttr;
    pthread_attr_init(&tAttr);
    ASSERT_EQ(0, pthread_attr_setstack(&tAttr, pStack, uiStack));
    pthread_t tThread;
    ASSERT_EQ(0, pthread_create(&tThread, &tAttr, RunTask, &tTask));
    pthread_join(tThread, nullptr);
    pthread_attr_destroy(&tAttr);
    munmap(pMap, NO_ACCESS + uiStack);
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

std::string DeepDocument(int iDepth)
{
    std::string sDoc = "<config><net><port>80</port></net>";
    const std::string sText(1000, 't');
    for (int i = 0; i < iDepth; i++) {
        sDoc += "<d>" + sText + "&amp;\n";
    }
    for (int i = 0; i < iDepth; i++) {
        sDoc += "</d>";
    }
    return sDoc + "</config>";
}

TEST(Stack, EveryCallRunsOnTheMinimumThreadStack)
{
#ifdef TVX_STACK_SANITIZED
    GTEST_SKIP() << "a sanitized build's frames are larger than the shipped library's";
#endif
    tvx::TempDir tDir;
    const std::string sDeep = DeepDocument(300);
    const std::string sLongText(100 * 1024, 'x');
    const std::string sLong = "<config><net><port>80</port></net><l>" + sLongText + "</l><s>" + sLongText +
                              "</s></config>";
    const std::string sBrokenDeep = DeepDocument(300).substr(0, sDeep.size() - 20) + "</e></config>";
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
