/* SPDX-License-Identifier: MIT */
/*
 * fuzz_common.h - guarded destinations and a quiet system log for the
 * fuzz targets.
 */
#ifndef FUZZ_COMMON_H
#define FUZZ_COMMON_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

/* The fuzzer calls the library millions of times: the log stays quiet. */
extern "C" {
void syslog(int, const char *, ...) {}
void vsyslog(int, const char *, va_list) {}
void __syslog_chk(int, int, const char *, ...) {}
void __vsyslog_chk(int, int, const char *, va_list) {}
}

namespace fuzz {

constexpr size_t kGuard = 32;
constexpr unsigned char kGuardByte = 0xA5;

/* A destination of uiSize bytes with guard bytes on either side: a write
 * beyond its size is caught by Intact(), and one far beyond by ASan. */
class Guarded {
public:
    explicit Guarded(size_t uiSize, unsigned char ucFill = 'Z') : m_uiSize(uiSize), m_v(uiSize + 2 * kGuard, kGuardByte)
    {
        memset(Data(), ucFill, uiSize);
    }
    unsigned char *Data() { return m_v.data() + kGuard; }
    const unsigned char *Data() const { return m_v.data() + kGuard; }
    size_t Size() const { return m_uiSize; }
    bool Intact() const
    {
        for (size_t i = 0; i < kGuard; i++) {
            if (m_v[i] != kGuardByte || m_v[kGuard + m_uiSize + i] != kGuardByte) {
                return false;
            }
        }
        return true;
    }

private:
    size_t m_uiSize;
    std::vector<unsigned char> m_v;
};

inline void CheckAt(bool bOk, const char *pszWhat, const char *pszFile, int iLine)
{
    if (!bOk) {
        fprintf(stderr, "%s:%d: check failed: %s\n", pszFile, iLine, pszWhat);
        abort();
    }
}

} // namespace fuzz

/* A failed check aborts, which libFuzzer reports with the input. */
#define FUZZ_CHECK(expr) fuzz::CheckAt((expr), #expr, __FILE__, __LINE__)

#endif /* FUZZ_COMMON_H */
