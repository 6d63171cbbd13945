/* SPDX-License-Identifier: MIT */
/*
 * tvx_base.cpp - growing buffers, bounded copies and UTF-8.
 */
#include "tvx_base.h"

// Bounded copying, growing byte storage and strict UTF-8 decoding. An append checks its total
// length, has Reserve enlarge the block, then copies and counts the bytes. One failure sets
// m_bFailed, after which Reserve refuses even requests that would fit.
char *Tvx_CopyText(char *szTo, size_t uiSize, const char *p, size_t uiLen)
{
    if (uiLen >= uiSize) {
        uiLen = uiSize - 1;
    }
    memcpy(szTo, p, uiLen);
    szTo[uiLen] = '\0';
    return szTo;
}

bool TvxBuffer::Reserve(size_t uiLen)
{
    if (m_bFailed) {
        return false;
    }
    // Strictly less, because the NUL needs a byte: 255 bytes fit a 256-byte block, while 256
    // double it to 512.
    if (uiLen < m_uiSize) {
        return true;
    }
    size_t uiSize = m_uiSize != 0 ? m_uiSize : 256;
    while (uiSize <= uiLen) {
        if (uiSize > static_cast<size_t>(-1) / 2) {
            m_bFailed = true;
            return false;
        }
        uiSize *= 2;
    }
    // A failed realloc leaves the old block allocated, so m_p changes only on success.
    char *p = static_cast<char *>(realloc(m_p, uiSize));
    if (p == nullptr) {
        m_bFailed = true;
        return false;
    }
    m_p = p;
    m_uiSize = uiSize;
    m_p[m_uiLen] = '\0';
    return true;
}

bool TvxBuffer::Append(const void *p, size_t uiLen)
{
    if (uiLen > static_cast<size_t>(-1) - 1 - m_uiLen) {
        m_bFailed = true;
        return false;
    }
    if (!Reserve(m_uiLen + uiLen)) {
        return false;
    }
    if (uiLen != 0) {
        memcpy(m_p + m_uiLen, p, uiLen);
    }
    // Reached for an empty append too; Reserve has allocated by then, so the NUL has somewhere to
    // go.
    Grew(uiLen);
    return true;
}

size_t Tvx_DecodeUtf8(const unsigned char *puc, unsigned long *pulChar)
{
    unsigned long ulChar;
    size_t uiLen;
    if (puc[0] < 0x80) {
        *pulChar = puc[0];
        return 1;
    }
    if (puc[0] >= 0xC2 && puc[0] <= 0xDF) {
        ulChar = puc[0] & 0x1Fu;
        uiLen = 2;
    } else if (puc[0] >= 0xE0 && puc[0] <= 0xEF) {
        ulChar = puc[0] & 0x0Fu;
        uiLen = 3;
    } else if (puc[0] >= 0xF0 && puc[0] <= 0xF4) {
        ulChar = puc[0] & 0x07u;
        uiLen = 4;
    } else {
        return 0;
    }
    for (size_t i = 1; i < uiLen; i++) {
        // A NUL fails this test, so a truncated character never causes reads beyond the
        // terminator.
        if ((puc[i] & 0xC0) != 0x80) {
            return 0;
        }
        ulChar = (ulChar << 6) | (puc[i] & 0x3Fu);
    }
    /* Overlong forms, surrogates and values past U+10FFFF are not characters. */
    static constexpr unsigned long aulMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // ED A0 80 decodes to 0xD800 and is refused as a surrogate.
    if (ulChar < aulMin[uiLen] || ulChar > 0x10FFFF || (ulChar >= 0xD800 && ulChar <= 0xDFFF)) {
        return 0;
    }
    *pulChar = ulChar;
    return uiLen;
}
