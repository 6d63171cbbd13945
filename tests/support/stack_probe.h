/* SPDX-License-Identifier: MIT */
/*
 * stack_probe.h - how the stack a call needs is measured and bounded, for
 * the benchmark's stack programs (bench/stack_main.cpp, query_stack.cpp,
 * change_stack.cpp) and the suite's stack tests (stack_test.cpp,
 * change_stack_test.cpp). Header only; nothing of GoogleTest or of the
 * support layer, whose replacements the stack programs do without.
 *
 * Painting: StackProbe_Paint fills a thread's stack with a pattern below
 * the calling frame, the call runs from a function that marks where the
 * library's frames begin (STACK_PROBE_MARK, among its own locals), and
 * StackProbe_Used finds the lowest byte no longer holding the pattern. The
 * paint and the call are made from one frame, so that the call's frames
 * land on what was painted.
 */
#ifndef TAVRELONIX_STACK_PROBE_H
#define TAVRELONIX_STACK_PROBE_H

#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/mman.h>

#include <string>

constexpr size_t STACK_PROBE_PAINT_SIZE = 128 * 1024;
constexpr unsigned char STACK_PROBE_PAINT = 0xA5;

/* Addresses, kept as numbers: the frames they are in are gone when read. */
inline uintptr_t g_uiStackProbePainted;
inline uintptr_t g_uiStackProbeMark;

/* Where the callee's frames begin: below the marking function's locals. */
#define STACK_PROBE_MARK()                                                                         \
    volatile unsigned char ucStackProbeMark = 0;                                                   \
    g_uiStackProbeMark = reinterpret_cast<uintptr_t>(&ucStackProbeMark)

/* Paints stack that the next call from the same frame will use again. */
__attribute__((noinline)) inline void StackProbe_Paint()
{
    volatile unsigned char aucPaint[STACK_PROBE_PAINT_SIZE];
    for (size_t i = 0; i < STACK_PROBE_PAINT_SIZE; i++) {
        aucPaint[i] = STACK_PROBE_PAINT;
    }
    g_uiStackProbePainted = reinterpret_cast<uintptr_t>(aucPaint);
}

/* The bytes below the mark that the call wrote. */
inline size_t StackProbe_Used()
{
    uintptr_t uiAt = g_uiStackProbePainted;
    while (uiAt < g_uiStackProbeMark && *reinterpret_cast<const volatile unsigned char *>(uiAt) == STACK_PROBE_PAINT) {
        uiAt++;
    }
    return static_cast<size_t>(g_uiStackProbeMark - uiAt);
}

/* Runs pfnStart(pArg) on a thread of uiStack bytes of stack and waits for
 * it; false when no thread could be started. */
inline bool StackProbe_RunThread(void *(*pfnStart)(void *), void *pArg, size_t uiStack)
{
    pthread_attr_t tAttr;
    pthread_attr_init(&tAttr);
    pthread_attr_setstacksize(&tAttr, uiStack);
    pthread_t tThread;
    const bool bStarted = pthread_create(&tThread, &tAttr, pfnStart, pArg) == 0;
    if (bStarted) {
        pthread_join(tThread, nullptr);
    }
    pthread_attr_destroy(&tAttr);
    return bStarted;
}

/* The bytes between pHere, a local of a thread's start function, and the
 * lowest usable byte of the thread's stack. */
inline size_t StackProbe_Below(const volatile void *pHere)
{
    pthread_attr_t tAttr;
    void *pStack = nullptr;
    size_t uiSize = 0;
    if (pthread_getattr_np(pthread_self(), &tAttr) == 0) {
        pthread_attr_getstack(&tAttr, &pStack, &uiSize);
        pthread_attr_destroy(&tAttr);
    }
    return reinterpret_cast<uintptr_t>(pHere) - reinterpret_cast<uintptr_t>(pStack);
}

/* Bytes below the smallest stack that fault when touched: a frame larger
 * than a guard page cannot step over them unnoticed. */
constexpr size_t STACK_PROBE_NO_ACCESS = 256 * 1024;

/* Runs pfnStart(pArg) on a thread whose stack is PTHREAD_STACK_MIN bytes,
 * above STACK_PROBE_NO_ACCESS bytes that fault when touched, and waits for
 * it; false when that could not be set up. */
inline bool StackProbe_RunOnMinimum(void *(*pfnStart)(void *), void *pArg)
{
    const size_t uiStack = PTHREAD_STACK_MIN;
    void *pMap = mmap(nullptr, STACK_PROBE_NO_ACCESS + uiStack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMap == MAP_FAILED) {
        return false;
    }
    char *pStack = static_cast<char *>(pMap) + STACK_PROBE_NO_ACCESS;
    pthread_attr_t tAttr;
    pthread_t tThread;
    bool bRan = false;
    if (mprotect(pStack, uiStack, PROT_READ | PROT_WRITE) == 0 && pthread_attr_init(&tAttr) == 0) {
        bRan = pthread_attr_setstack(&tAttr, pStack, uiStack) == 0 &&
               pthread_create(&tThread, &tAttr, pfnStart, pArg) == 0;
        if (bRan) {
            pthread_join(tThread, nullptr);
        }
        pthread_attr_destroy(&tAttr);
    }
    munmap(pMap, STACK_PROBE_NO_ACCESS + uiStack);
    return bRan;
}

/* sHead, then iDepth levels of <d> each with a text of 1000 characters and
 * a reference, then the root's end: the deep document of the stack cases. */
inline std::string StackProbe_DeepDocument(const std::string &sHead, int iDepth)
{
    std::string sDoc = sHead;
    const std::string sText(1000, 't');
    for (int i = 0; i < iDepth; i++) {
        sDoc += "<d>" + sText + "&amp;\n";
    }
    for (int i = 0; i < iDepth; i++) {
        sDoc += "</d>";
    }
    return sDoc + "</config>";
}

#endif
