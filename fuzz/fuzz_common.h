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
#include <unistd.h>

#include <cstdint>
#include <string>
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

/* The file an input is written to, for the calls that read files: made
 * once, in $TMPDIR or /tmp, removed at exit. */
class InputFile {
public:
    void Make()
    {
        const char *pszTmp = getenv("TMPDIR");
        m_sPath = std::string(pszTmp != nullptr && *pszTmp ? pszTmp : "/tmp") + "/tavrelonix-fuzz-XXXXXX";
        m_iFd = mkstemp(&m_sPath[0]);
        if (m_iFd < 0) {
            perror("mkstemp");
            abort();
        }
        atexit(Remove);
        s_ptThis = this;
    }
    /* The file holds uiLen bytes of p, read from its start. */
    void Write(const void *p, size_t uiLen)
    {
        if (ftruncate(m_iFd, 0) != 0 || pwrite(m_iFd, p, uiLen, 0) != static_cast<ssize_t>(uiLen) ||
            lseek(m_iFd, 0, SEEK_SET) != 0) {
            abort();
        }
    }
    const char *Path() const { return m_sPath.c_str(); }
    int Fd() const { return m_iFd; }

private:
    static void Remove() { unlink(s_ptThis->m_sPath.c_str()); }
    static inline InputFile *s_ptThis = nullptr;
    std::string m_sPath;
    int m_iFd = -1;
};

/* Splits an input of up to uiMax lines of paths, a NUL byte and a document
 * (without a NUL byte, all of it is the document): the paths (never with a
 * NUL byte), where the document starts and its length. */
inline const char *SplitPaths(const uint8_t *pData, size_t uiSize, size_t uiMax, std::vector<std::string> *pvPaths,
                              size_t *puiDocSize)
{
    const char *pcData = reinterpret_cast<const char *>(pData);
    const char *pcNul = static_cast<const char *>(memchr(pcData, '\0', uiSize));
    if (pcNul == nullptr) {
        *puiDocSize = uiSize;
        return pcData;
    }
    *puiDocSize = uiSize - static_cast<size_t>(pcNul + 1 - pcData);
    for (const char *p = pcData; p < pcNul && pvPaths->size() < uiMax;) {
        const char *pcEnd = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(pcNul - p)));
        pcEnd = pcEnd != nullptr ? pcEnd : pcNul;
        pvPaths->emplace_back(p, static_cast<size_t>(pcEnd - p));
        p = pcEnd + 1;
    }
    return pcNul + 1;
}

} // namespace fuzz

/* A failed check aborts, which libFuzzer reports with the input. */
#define FUZZ_CHECK(expr) fuzz::CheckAt((expr), #expr, __FILE__, __LINE__)

#endif /* FUZZ_COMMON_H */
