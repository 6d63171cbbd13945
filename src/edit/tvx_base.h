/* SPDX-License-Identifier: MIT */
/*
 * tvx_base.h - what every part of the engine builds on: descriptors,
 * memory and parsers owned by their holder (released on every way out),
 * the tables' hashes, UTF-8 and bounded copies.
 *
 * C++ without exceptions, RTTI or anything of the C++ run time: the
 * library is linked as C, so any use of it fails to link. Allocation
 * failures are results, never thrown.
 */
#ifndef TVX_BASE_H
#define TVX_BASE_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <type_traits>

#include <expat.h>

/* A descriptor, closed when its owner goes. */
class TvxFd {
public:
    TvxFd() = default;
    explicit TvxFd(int iFd) : m_iFd(iFd) {}
    ~TvxFd() { Close(); }
    TvxFd(const TvxFd &) = delete;
    TvxFd &operator=(const TvxFd &) = delete;

    int Get() const { return m_iFd; }
    bool IsOpen() const { return m_iFd >= 0; }
    void Reset(int iFd)
    {
        Close();
        m_iFd = iFd;
    }
    /* close()'s result, for a delayed write error; 0 when none was open. */
    int Close()
    {
        const int iFd = m_iFd;
        m_iFd = -1;
        return iFd >= 0 ? close(iFd) : 0;
    }

private:
    int m_iFd = -1;
};

/* Memory from malloc, freed when its owner goes. */
template <typename T> class TvxOwned {
public:
    TvxOwned() = default;
    explicit TvxOwned(T *p) : m_p(p) {}
    ~TvxOwned() { free(m_p); }
    TvxOwned(const TvxOwned &) = delete;
    TvxOwned &operator=(const TvxOwned &) = delete;

    T *Get() const { return m_p; }
    void Reset(T *p)
    {
        free(m_p);
        m_p = p;
    }

private:
    T *m_p = nullptr;
};

/*
 * Bytes that grow, from malloc, with a NUL after them (not counted). Once
 * an allocation fails the buffer stays failed: later appends do nothing,
 * so a run of appends needs one check at its end.
 */
class TvxBuffer {
public:
    TvxBuffer() = default;
    ~TvxBuffer() { free(m_p); }
    TvxBuffer(const TvxBuffer &) = delete;
    TvxBuffer &operator=(const TvxBuffer &) = delete;

    /* The bytes, "" when there are none. */
    const char *Data() const { return m_p != nullptr ? m_p : ""; }
    /* Where the bytes are written: null until Reserve made room. */
    char *Writable() { return m_p; }
    size_t Len() const { return m_uiLen; }
    /* Bytes that fit after the data without growing. */
    size_t Room() const { return m_uiSize != 0 ? m_uiSize - 1 - m_uiLen : 0; }
    bool Failed() const { return m_bFailed; }

    /* Room for uiLen bytes and the NUL. */
    bool Reserve(size_t uiLen);
    bool Append(const void *p, size_t uiLen);
    bool Append(const char *psz) { return Append(psz, strlen(psz)); }
    bool Append(const TvxBuffer &tOther) { return Append(tOther.Data(), tOther.Len()); }
    /* Marks the buffer failed, as a failed allocation does. */
    void Fail() { m_bFailed = true; }
    /* Keeps the first uiLen bytes. */
    void Truncate(size_t uiLen)
    {
        if (m_p != nullptr && uiLen < m_uiLen) {
            m_uiLen = uiLen;
            m_p[uiLen] = '\0';
        }
    }
    /* Counts uiLen more bytes written into the room that Reserve made. */
    void Grew(size_t uiLen)
    {
        m_uiLen += uiLen;
        m_p[m_uiLen] = '\0';
    }

private:
    char *m_p = nullptr;
    size_t m_uiLen = 0;
    size_t m_uiSize = 0; /* bytes allocated */
    bool m_bFailed = false;
};

/* Records of plain data, from calloc: new ones start zeroed. */
template <typename T> class TvxArray {
    static_assert(std::is_trivially_copyable<T>::value, "plain records only");

public:
    TvxArray() = default;
    ~TvxArray() { free(m_p); }
    TvxArray(const TvxArray &) = delete;
    TvxArray &operator=(const TvxArray &) = delete;

    size_t Count() const { return m_uiCount; }
    T &operator[](size_t i) { return m_p[i]; }
    const T &operator[](size_t i) const { return m_p[i]; }
    T *Data() { return m_p; }
    const T *Data() const { return m_p; }

    /* Room for uiCount records, the count as it is, so that growing up to
     * it cannot fail; false (nothing changed) when memory ran out. */
    bool Reserve(size_t uiCount)
    {
        if (uiCount <= m_uiSize) {
            return true;
        }
        size_t uiSize = m_uiSize != 0 ? m_uiSize : 16;
        while (uiSize < uiCount) {
            if (uiSize > static_cast<size_t>(-1) / 2 / sizeof(T)) {
                return false;
            }
            uiSize *= 2;
        }
        T *p = static_cast<T *>(realloc(m_p, uiSize * sizeof(T)));
        if (p == nullptr) {
            return false;
        }
        m_p = p;
        m_uiSize = uiSize;
        return true;
    }
    /* uiCount records; false (nothing changed) when memory ran out. */
    bool Resize(size_t uiCount)
    {
        if (!Reserve(uiCount)) {
            return false;
        }
        if (uiCount > m_uiCount) {
            memset(static_cast<void *>(m_p + m_uiCount), 0, (uiCount - m_uiCount) * sizeof(T));
        }
        m_uiCount = uiCount;
        return true;
    }
    /* A new zeroed record at the end, or null when memory ran out. */
    T *Add()
    {
        if (m_uiCount == m_uiSize && !Reserve(m_uiCount + 1)) {
            return nullptr;
        }
        /* One record of a known size: zeroed in place, without a call. */
        T *p = &m_p[m_uiCount++];
        *p = T();
        return p;
    }
    /* Trades records with tOther. */
    void Swap(TvxArray &tOther)
    {
        T *p = m_p;
        const size_t uiCount = m_uiCount, uiSize = m_uiSize;
        m_p = tOther.m_p;
        m_uiCount = tOther.m_uiCount;
        m_uiSize = tOther.m_uiSize;
        tOther.m_p = p;
        tOther.m_uiCount = uiCount;
        tOther.m_uiSize = uiSize;
    }

private:
    T *m_p = nullptr;
    size_t m_uiCount = 0;
    size_t m_uiSize = 0;
};

/* An expat parser, freed when its owner goes; null when none could be had. */
class TvxParser {
public:
    TvxParser() : m_pParser(XML_ParserCreate(nullptr)) {}
    ~TvxParser()
    {
        if (m_pParser != nullptr) {
            XML_ParserFree(m_pParser);
        }
    }
    TvxParser(const TvxParser &) = delete;
    TvxParser &operator=(const TvxParser &) = delete;
    XML_Parser Get() const { return m_pParser; }

private:
    XML_Parser m_pParser;
};

/* The hashes of the engine's open-addressing tables: a finaliser that
 * spreads every bit of a key over the low bits a table uses, and FNV-1a
 * over bytes, for values ("sensor-017"), which often share their length
 * and their ends, so that all of them counts. */
inline uint32_t Tvx_HashMix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

inline uint32_t Tvx_HashBytes(const char *p, size_t uiLen)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < uiLen; i++) {
        h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    }
    return h;
}

/* Copies at most uiLen bytes of p into szTo of uiSize bytes, cut to fit,
 * terminated; returns szTo. */
char *Tvx_CopyText(char *szTo, size_t uiSize, const char *p, size_t uiLen);

/*
 * Decodes the UTF-8 character at puc, which is followed by a NUL or more
 * bytes. Returns its length in bytes with *pulChar set, or 0 when it is
 * malformed, overlong, a surrogate or past U+10FFFF.
 */
size_t Tvx_DecodeUtf8(const unsigned char *puc, unsigned long *pulChar);

#endif
