/* SPDX-License-Identifier: MIT */
/*
 * The stack a call needs: every call reads a deep document, and a malformed
 * one, on a thread that has only the stated figure plus a margin for the
 * caller's callbacks below the calling frame; the pages beyond are made
 * inaccessible, so that a call needing more stops the test program.
 */
#include <gtest/gtest.h>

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

/* What the documentation states, and what the callbacks may use beside it. */
constexpr size_t STACK_NEED = 13 * 1024;
constexpr size_t CALLBACK_MARGIN = 4 * 1024;
constexpr size_t CALLBACK_USE = 3 * 1024;

struct Task {
    std::function<void()> fnCall;
    int iError;
};

void *RunWithLimitedStack(void *pArg)
{
    Task *ptTask = static_cast<Task *>(pArg);
    pthread_attr_t tAttr;
    void *pStack = nullptr;
    size_t uiSize = 0;
    if (pthread_getattr_np(pthread_self(), &tAttr) != 0 || pthread_attr_getstack(&tAttr, &pStack, &uiSize) != 0) {
        ptTask->iError = 1;
        return nullptr;
    }
    pthread_attr_destroy(&tAttr);
    const uintptr_t uiPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    volatile char cHere = 0;
    const uintptr_t uiHere = reinterpret_cast<uintptr_t>(&cHere);
    const uintptr_t uiBottom = (reinterpret_cast<uintptr_t>(pStack) + uiPage - 1) & ~(uiPage - 1);
    const uintptr_t uiLimit = (uiHere - STACK_NEED - CALLBACK_MARGIN) & ~(uiPage - 1);
    if (uiLimit <= uiBottom || mprotect(reinterpret_cast<void *>(uiBottom), uiLimit - uiBottom, PROT_NONE) != 0) {
        ptTask->iError = 2;
        return nullptr;
    }
    ptTask->fnCall();
    ptTask->iError = mprotect(reinterpret_cast<void *>(uiBottom), uiLimit - uiBottom, PROT_READ | PROT_WRITE) != 0 ? 3 : 0;
    return nullptr;
}

void RunOnSmallStack(const std::function<void()> &fnCall)
{
    Task tTask = {fnCall, -1};
    pthread_attr_t tAttr;
    pthread_attr_init(&tAttr);
    pthread_attr_setstacksize(&tAttr, 256 * 1024);
    pthread_t tThread;
    ASSERT_EQ(0, pthread_create(&tThread, &tAttr, RunWithLimitedStack, &tTask));
    pthread_join(tThread, nullptr);
    pthread_attr_destroy(&tAttr);
    EXPECT_EQ(0, tTask.iError) << "the thread's stack could not be limited";
}

/* A callback that uses most of the margin. */
int HeavyCallback(const char *pszValue, void *pParam)
{
    volatile char acWork[CALLBACK_USE];
    for (size_t i = 0; i < sizeof acWork; i++) {
        acWork[i] = pszValue[i % (strlen(pszValue) + 1)];
    }
    ++*static_cast<int *>(pParam);
    return acWork[0] == 't' ? 0 : 1;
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

TEST(Stack, CallsFitTheStatedFigure)
{
#ifdef TVX_STACK_SANITIZED
    GTEST_SKIP() << "a sanitized build's frames are larger than the shipped library's";
#endif
    tvx::TempDir tDir;
    const std::string sDeep = DeepDocument(300);
    const std::string sFile = tDir.Write("deep.xml", sDeep);
    const std::string sBroken = tDir.Write("broken.xml", "<config><net></config>");
    int32_t iPort = -1;
    int iCalls = 0;
    const CfgParserEntry atTable[] = {
        {"/config/net/port", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iPort, nullptr},
        {"/config/d/d/d", CFG_FLAG_CALLBACK, 0, &iCalls, HeavyCallback},
        tvx::END,
    };
    int iAll = -2;
    int iBuffer = -2;
    int iContent = -2;
    char *pszContent = nullptr;
    char szContent[TAVRELONIX_CONTENT_SIZE] = "";
    int iBrokenAll = -2;
    int iBrokenBuffer = -2;
    char *pszBroken = &szContent[0];
    {
        tvx::StderrCapture tErr;
        RunOnSmallStack([&] {
            iAll = Tavrelonix_ReadAll(sFile.c_str(), atTable);
            iBuffer = Tavrelonix_ReadBuffer(sDeep.data(), static_cast<int>(sDeep.size()), atTable);
            pszContent = Tavrelonix_ReadContent(sFile.c_str(), "/config/net/port");
            iContent = Tavrelonix_ReadContentEx(sFile.c_str(), "/config/d/d", szContent);
            iBrokenAll = Tavrelonix_ReadAll(sBroken.c_str(), atTable);
            iBrokenBuffer = Tavrelonix_ReadBuffer("<a><b></a>", 10, atTable);
            pszBroken = Tavrelonix_ReadContent(sBroken.c_str(), "/config/net");
        });
    }
    EXPECT_EQ(0, iAll);
    EXPECT_EQ(0, iBuffer);
    EXPECT_EQ(80, iPort);
    EXPECT_GT(iCalls, 0);
    ASSERT_NE(nullptr, pszContent);
    EXPECT_STREQ("80", pszContent);
    EXPECT_EQ(0, iContent);
    EXPECT_EQ(-1, iBrokenAll);
    EXPECT_EQ(-1, iBrokenBuffer);
    EXPECT_EQ(nullptr, pszBroken);
}

} // namespace
