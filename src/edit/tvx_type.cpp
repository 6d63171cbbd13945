/* SPDX-License-Identifier: MIT */
/*
 * tvx_type.cpp - typed values: the rules for integers, flags, choices and
 * bounded strings, their canonical forms and messages, and the typed
 * entries of libtavrelonix's tables.
 *
 * Pure functions: no allocation, no state, nothing of the locale. Built
 * with -fno-exceptions -fno-rtti and linked as C.
 */
#include "tavrelonix-edit.h"
#include "tavrelonix.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

/* A stretch of bytes, not terminated. */
struct TypeText {
    const char *p;
    size_t uiLen;
};

/* How an integer's text reads. */
enum TypeNumber { TYPE_NUMBER_OK, TYPE_NUMBER_BAD, TYPE_NUMBER_HUGE };

constexpr size_t QUOTE_MAX = 64; /* bytes of a text that a message quotes */

const char FLAG_TEXT[] = "a flag (1/0, true/false, yes/no, on/off)";
/* In pairs: the word for 0, then the one for 1. */
const char *const FLAG_WORDS[] = {"0", "1", "false", "true", "no", "yes", "off", "on"};

/* XML's white space: what may stand around a number, a flag or a word. */
inline bool Type_IsSpace(unsigned char uc)
{
    return uc == ' ' || uc == '\t' || uc == '\r' || uc == '\n';
}

TypeText Type_Trim(TypeText tText)
{
    while (tText.uiLen > 0 && Type_IsSpace(static_cast<unsigned char>(tText.p[0]))) {
        tText.p++;
        tText.uiLen--;
    }
    while (tText.uiLen > 0 && Type_IsSpace(static_cast<unsigned char>(tText.p[tText.uiLen - 1]))) {
        tText.uiLen--;
    }
    return tText;
}

/* A digit's value in base 16, or 16 for a byte that is none. */
inline unsigned int Type_Digit(unsigned char uc)
{
    if (uc >= '0' && uc <= '9') {
        return uc - '0';
    }
    if (uc >= 'a' && uc <= 'f') {
        return uc - 'a' + 10;
    }
    if (uc >= 'A' && uc <= 'F') {
        return uc - 'A' + 10;
    }
    return 16;
}

/*
 * An integer's text, already trimmed, as its sign and magnitude:
 * [+|-] then decimal digits, or 0x/0X and hexadecimal ones. HUGE for an
 * integer whose magnitude is past 2^64 - 1.
 */
TypeNumber Type_ReadInteger(TypeText tText, bool *pbNegative, uint64_t *puiMagnitude)
{
    const char *p = tText.p;
    const char *const pEnd = tText.p + tText.uiLen;
    bool bNegative = false;
    if (p < pEnd && (*p == '+' || *p == '-')) {
        bNegative = *p == '-';
        p++;
    }
    unsigned int uiBase = 10;
    if (pEnd - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        uiBase = 16;
        p += 2;
    }
    if (p == pEnd) {
        return TYPE_NUMBER_BAD;
    }
    uint64_t ui = 0;
    bool bHuge = false;
    for (; p < pEnd; p++) {
        const unsigned int uiDigit = Type_Digit(static_cast<unsigned char>(*p));
        if (uiDigit >= uiBase) {
            return TYPE_NUMBER_BAD;
        }
        /* Past the limit the digits are still read, to tell junk from size. */
        if (ui > (UINT64_MAX - uiDigit) / uiBase) {
            bHuge = true;
        } else {
            ui = ui * uiBase + uiDigit;
        }
    }
    if (bHuge) {
        return TYPE_NUMBER_HUGE;
    }
    *pbNegative = bNegative;
    *puiMagnitude = ui;
    return TYPE_NUMBER_OK;
}

inline bool Type_BitsValid(unsigned int uiBits)
{
    return uiBits == 8 || uiBits == 16 || uiBits == 32 || uiBits == 64;
}

inline int64_t Type_IntLow(unsigned int uiBits)
{
    return uiBits >= 64 ? INT64_MIN : -(INT64_C(1) << (uiBits - 1));
}

inline int64_t Type_IntHigh(unsigned int uiBits)
{
    return uiBits >= 64 ? INT64_MAX : (INT64_C(1) << (uiBits - 1)) - 1;
}

inline uint64_t Type_UintHigh(unsigned int uiBits)
{
    return uiBits >= 64 ? UINT64_MAX : (UINT64_C(1) << uiBits) - 1;
}

/* A sign and magnitude as a value in iMin..iMax. */
bool Type_SignedIn(bool bNegative, uint64_t uiMagnitude, int64_t iMin, int64_t iMax, int64_t *piValue)
{
    int64_t iValue;
    if (bNegative && uiMagnitude > 0) {
        /* -(iMin + 1) + 1 is iMin's magnitude without overflow. */
        const uint64_t uiLimit = iMin < 0 ? static_cast<uint64_t>(-(iMin + 1)) + 1 : 0;
        if (uiMagnitude > uiLimit) {
            return false;
        }
        iValue = -static_cast<int64_t>(uiMagnitude - 1) - 1;
    } else {
        if (uiMagnitude > static_cast<uint64_t>(INT64_MAX)) {
            return false;
        }
        iValue = static_cast<int64_t>(uiMagnitude);
    }
    if (iValue < iMin || iValue > iMax) {
        return false;
    }
    *piValue = iValue;
    return true;
}

/* A sign and magnitude as a value in uiMin..uiMax: -0 is 0. */
bool Type_UnsignedIn(bool bNegative, uint64_t uiMagnitude, uint64_t uiMin, uint64_t uiMax, uint64_t *puiValue)
{
    if ((bNegative && uiMagnitude > 0) || uiMagnitude < uiMin || uiMagnitude > uiMax) {
        return false;
    }
    *puiValue = uiMagnitude;
    return true;
}

/* The words of a choice, one after the other. */
struct TypeWords {
    const char *pszNext; /* the next word's start; nullptr after the last */

    bool Next(TypeText *ptWord)
    {
        if (pszNext == nullptr) {
            return false;
        }
        const char *p = pszNext;
        while (*p != '\0' && *p != ',') {
            p++;
        }
        *ptWord = TypeText{pszNext, static_cast<size_t>(p - pszNext)};
        pszNext = *p == ',' ? p + 1 : nullptr;
        return true;
    }
};

inline bool Type_Same(TypeText tA, TypeText tB)
{
    return tA.uiLen == tB.uiLen && memcmp(tA.p, tB.p, tA.uiLen) == 0;
}

/* The length of the well-formed UTF-8 character at puc, of the uiLeft
 * bytes there, or 0 (Tvx_DecodeUtf8 would need a terminated text). */
size_t Type_Utf8Len(const unsigned char *puc, size_t uiLeft)
{
    const unsigned char uc = puc[0];
    size_t uiLen;
    unsigned char ucLow = 0x80;
    unsigned char ucHigh = 0xBF;
    if (uc >= 0xC2 && uc <= 0xDF) {
        uiLen = 2;
    } else if (uc >= 0xE0 && uc <= 0xEF) {
        uiLen = 3;
        ucLow = uc == 0xE0 ? 0xA0 : 0x80; /* no overlong forms */
        ucHigh = uc == 0xED ? 0x9F : 0xBF; /* no surrogates */
    } else if (uc >= 0xF0 && uc <= 0xF4) {
        uiLen = 4;
        ucLow = uc == 0xF0 ? 0x90 : 0x80;
        ucHigh = uc == 0xF4 ? 0x8F : 0xBF; /* nothing past U+10FFFF */
    } else {
        return 0;
    }
    if (uiLeft < uiLen || puc[1] < ucLow || puc[1] > ucHigh) {
        return 0;
    }
    for (size_t i = 2; i < uiLen; i++) {
        if ((puc[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return uiLen;
}

/* Why a word's bytes cannot be a text's, or nullptr: a text is UTF-8
 * without control characters, C1 ones included. */
const char *Type_CharsFault(TypeText tWord)
{
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(tWord.p);
    for (size_t i = 0; i < tWord.uiLen;) {
        const size_t uiChar = puc[i] < 0x80 ? 1 : Type_Utf8Len(puc + i, tWord.uiLen - i);
        if (uiChar == 0) {
            return "a word of the choices that is not UTF-8";
        }
        if (puc[i] < 0x20 || puc[i] == 0x7F || (puc[i] == 0xC2 && puc[i + 1] < 0xA0)) {
            return "a control character in a word of the choices";
        }
        i += uiChar;
    }
    return nullptr;
}

/* Why the comma-separated words are no choice, or nullptr. */
const char *Type_WordsFault(const char *pszWords)
{
    TypeWords tWords{pszWords};
    TypeText tWord;
    while (tWords.Next(&tWord)) {
        if (tWord.uiLen == 0) {
            return "an empty word among the choices";
        }
        const char *pszChars = Type_CharsFault(tWord);
        if (pszChars != nullptr) {
            return pszChars;
        }
        if (Type_IsSpace(static_cast<unsigned char>(tWord.p[0])) ||
            Type_IsSpace(static_cast<unsigned char>(tWord.p[tWord.uiLen - 1]))) {
            return "white space at an end of a word of the choices";
        }
        TypeWords tEarlier{pszWords};
        TypeText tOther;
        while (tEarlier.Next(&tOther) && tOther.p != tWord.p) {
            if (Type_Same(tOther, tWord)) {
                return "a word given twice among the choices";
            }
        }
    }
    return nullptr;
}

/* Why an integer type's bits and bounds are none, or nullptr. */
const char *Type_IntegerFault(const TvxType *ptType)
{
    if (!Type_BitsValid(ptType->uiBits)) {
        return "bits other than 8, 16, 32 or 64";
    }
    if (ptType->iKind == TVX_TYPE_INT) {
        if (ptType->iMin < Type_IntLow(ptType->uiBits) || ptType->iMax > Type_IntHigh(ptType->uiBits)) {
            return "a bound outside the type";
        }
        return ptType->iMin > ptType->iMax ? "MIN is above MAX" : nullptr;
    }
    if (ptType->uiMax > Type_UintHigh(ptType->uiBits)) {
        return "a bound outside the type";
    }
    return ptType->uiMin > ptType->uiMax ? "MIN is above MAX" : nullptr;
}

/* What the checks need of a type (all of Tvx_TypeValid but the words'
 * rules, which cost a look at every pair). */
bool Type_Usable(const TvxType *ptType)
{
    if (ptType == nullptr) {
        return false;
    }
    switch (ptType->iKind) {
    case TVX_TYPE_INT:
    case TVX_TYPE_UINT:
        return Type_IntegerFault(ptType) == nullptr;
    case TVX_TYPE_CHOICE:
        return ptType->pszChoices != nullptr;
    case TVX_TYPE_BOOL:
    case TVX_TYPE_STRING:
        return true;
    default:
        return false;
    }
}

/* A flag's text, already trimmed: 1 or 0 in *piValue. */
bool Type_ReadFlag(TypeText tText, int64_t *piValue)
{
    char acLower[6];
    if (tText.uiLen == 0 || tText.uiLen >= sizeof acLower) {
        return false;
    }
    for (size_t i = 0; i < tText.uiLen; i++) {
        const char c = tText.p[i];
        acLower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    acLower[tText.uiLen] = '\0';
    for (size_t i = 0; i < sizeof FLAG_WORDS / sizeof FLAG_WORDS[0]; i++) {
        if (strcmp(acLower, FLAG_WORDS[i]) == 0) {
            *piValue = static_cast<int64_t>(i % 2);
            return true;
        }
    }
    return false;
}

/* A choice's text, already trimmed: the number of the first word it is. */
bool Type_ReadChoice(const char *pszChoices, TypeText tText, int64_t *piIndex)
{
    if (tText.uiLen == 0) {
        return false;
    }
    TypeWords tWords{pszChoices};
    TypeText tWord;
    for (int64_t i = 0; tWords.Next(&tWord); i++) {
        if (Type_Same(tWord, tText)) {
            *piIndex = i;
            return true;
        }
    }
    return false;
}

/* The decimal digits of uiMagnitude, after a minus when bNegative, in at
 * most 21 bytes at pcOut; returns their count. */
size_t Type_Decimal(uint64_t uiMagnitude, bool bNegative, char *pcOut)
{
    char acDigits[20];
    size_t uiDigits = 0;
    do {
        acDigits[uiDigits++] = static_cast<char>('0' + uiMagnitude % 10);
        uiMagnitude /= 10;
    } while (uiMagnitude != 0);
    size_t uiLen = 0;
    if (bNegative) {
        pcOut[uiLen++] = '-';
    }
    while (uiDigits > 0) {
        pcOut[uiLen++] = acDigits[--uiDigits];
    }
    return uiLen;
}

size_t Type_SignedDecimal(int64_t iValue, char *pcOut)
{
    return iValue < 0 ? Type_Decimal(static_cast<uint64_t>(-(iValue + 1)) + 1, true, pcOut)
                      : Type_Decimal(static_cast<uint64_t>(iValue), false, pcOut);
}

/*
 * Output as snprintf writes it: as much as fits in uiSize bytes with the
 * terminator, cut at a character's start; uiLen counts the whole.
 */
struct TypeOut {
    char *psz;
    size_t uiSize;
    size_t uiLen = 0;
    size_t uiKept = 0;
    bool bSplitChar = false; /* the first byte left out continues a character */

    TypeOut(char *pszBuf, size_t uiBufSize) : psz(pszBuf), uiSize(pszBuf != nullptr ? uiBufSize : 0) {}

    void Add(const char *p, size_t uiAdd)
    {
        for (size_t i = 0; i < uiAdd; i++) {
            if (uiKept == uiLen && uiKept + 1 < uiSize) {
                psz[uiKept++] = p[i];
            } else if (uiKept == uiLen) {
                bSplitChar = (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
            }
            uiLen++;
        }
    }
    void Add(const char *pszText) { Add(pszText, strlen(pszText)); }
    void AddSigned(int64_t iValue)
    {
        char ac[24];
        Add(ac, Type_SignedDecimal(iValue, ac));
    }
    void AddUnsigned(uint64_t uiValue)
    {
        char ac[24];
        Add(ac, Type_Decimal(uiValue, false, ac));
    }
    size_t End()
    {
        if (bSplitChar) {
            /* Back to the start of the character cut: at most 3 bytes. */
            size_t uiBack = 0;
            while (uiBack < 3 && uiKept > 0 && (static_cast<unsigned char>(psz[uiKept - 1]) & 0xC0) == 0x80) {
                uiKept--;
                uiBack++;
            }
            if (uiKept > 0 && static_cast<unsigned char>(psz[uiKept - 1]) >= 0xC0) {
                uiKept--;
            }
        }
        if (uiSize > 0) {
            psz[uiKept] = '\0';
        }
        return uiLen;
    }
};

void Type_AddDescription(TypeOut *ptOut, const TvxType *ptType)
{
    if (!Type_Usable(ptType)) {
        ptOut->Add("a value of no valid type");
        return;
    }
    switch (ptType->iKind) {
    case TVX_TYPE_INT:
        ptOut->Add("a number in ");
        ptOut->AddSigned(ptType->iMin);
        ptOut->Add("..");
        ptOut->AddSigned(ptType->iMax);
        break;
    case TVX_TYPE_UINT:
        ptOut->Add("a number in ");
        ptOut->AddUnsigned(ptType->uiMin);
        ptOut->Add("..");
        ptOut->AddUnsigned(ptType->uiMax);
        break;
    case TVX_TYPE_BOOL:
        ptOut->Add(FLAG_TEXT);
        break;
    case TVX_TYPE_CHOICE: {
        ptOut->Add("one of ");
        TypeWords tWords{ptType->pszChoices};
        TypeText tWord;
        for (bool bFirst = true; tWords.Next(&tWord); bFirst = false) {
            ptOut->Add(", ", bFirst ? 0 : 2);
            ptOut->Add(tWord.p, tWord.uiLen);
        }
        break;
    }
    default:
        ptOut->Add("a text of at most ");
        ptOut->AddUnsigned(ptType->uiMaxLen);
        ptOut->Add(ptType->uiMaxLen == 1 ? " byte" : " bytes");
        break;
    }
}

void Type_AddHex(TypeOut *ptOut, unsigned char uc)
{
    static const char acHex[] = "0123456789ABCDEF";
    const char ac[4] = {'\\', 'x', acHex[uc >> 4], acHex[uc & 0xF]};
    ptOut->Add(ac, sizeof ac);
}

/* The text between single quotes, each byte that could break the line or
 * the quoting escaped. */
void Type_AddQuoted(TypeOut *ptOut, const unsigned char *puc, size_t uiLen)
{
    ptOut->Add("'");
    for (size_t i = 0; i < uiLen;) {
        const unsigned char uc = puc[i];
        const char *pszEscape = uc == '\\' ? "\\\\" : uc == '\'' ? "\\'" : uc == '\t' ? "\\t"
                                : uc == '\n' ? "\\n" : uc == '\r' ? "\\r" : nullptr;
        if (pszEscape != nullptr) {
            ptOut->Add(pszEscape);
            i++;
        } else if (uc < 0x20 || uc == 0x7F) {
            Type_AddHex(ptOut, uc);
            i++;
        } else if (uc < 0x80) {
            ptOut->Add(reinterpret_cast<const char *>(puc + i), 1);
            i++;
        } else {
            const size_t uiChar = Type_Utf8Len(puc + i, uiLen - i);
            if (uiChar == 0) {
                Type_AddHex(ptOut, uc);
                i++;
            } else if (uc == 0xC2 && puc[i + 1] < 0xA0) {
                /* U+0080..U+009F, the C1 controls. */
                Type_AddHex(ptOut, uc);
                Type_AddHex(ptOut, puc[i + 1]);
                i += 2;
            } else {
                ptOut->Add(reinterpret_cast<const char *>(puc + i), uiChar);
                i += uiChar;
            }
        }
    }
    ptOut->Add("'");
}

/* ---- Type texts ---- */

struct TypeName {
    const char *pszName;
    int iKind;
    unsigned int uiBits;
};

const TypeName TYPE_NAMES[] = {
    {"int8", TVX_TYPE_INT, 8},     {"int16", TVX_TYPE_INT, 16},   {"int32", TVX_TYPE_INT, 32},
    {"int64", TVX_TYPE_INT, 64},   {"int", TVX_TYPE_INT, 32},     {"uint8", TVX_TYPE_UINT, 8},
    {"uint16", TVX_TYPE_UINT, 16}, {"uint32", TVX_TYPE_UINT, 32}, {"uint64", TVX_TYPE_UINT, 64},
    {"uint", TVX_TYPE_UINT, 32},   {"bool", TVX_TYPE_BOOL, 0},    {"choice", TVX_TYPE_CHOICE, 0},
    {"string", TVX_TYPE_STRING, 0},
};

/* One bound in an integer type's text, inside the type's bits. */
const char *Type_ParseBound(TypeText tText, const TvxType *ptType, int64_t *piValue, uint64_t *puiValue)
{
    bool bNegative = false;
    uint64_t uiMagnitude = 0;
    const TypeNumber eNumber = Type_ReadInteger(Type_Trim(tText), &bNegative, &uiMagnitude);
    if (eNumber == TYPE_NUMBER_BAD) {
        return "a bound that is not an integer";
    }
    const bool bInside =
        eNumber == TYPE_NUMBER_OK &&
        (ptType->iKind == TVX_TYPE_INT
             ? Type_SignedIn(bNegative, uiMagnitude, Type_IntLow(ptType->uiBits), Type_IntHigh(ptType->uiBits),
                             piValue)
             : Type_UnsignedIn(bNegative, uiMagnitude, 0, Type_UintHigh(ptType->uiBits), puiValue));
    return bInside ? nullptr : "a bound outside the type";
}

/* ":MIN..MAX" of an integer type, or nothing for every value of its bits. */
const char *Type_ParseBounds(const char *pszRest, TvxType *ptType)
{
    ptType->iMin = 0;
    ptType->iMax = 0;
    ptType->uiMin = 0;
    ptType->uiMax = 0;
    if (*pszRest == '\0') {
        if (ptType->iKind == TVX_TYPE_INT) {
            ptType->iMin = Type_IntLow(ptType->uiBits);
            ptType->iMax = Type_IntHigh(ptType->uiBits);
        } else {
            ptType->uiMax = Type_UintHigh(ptType->uiBits);
        }
        return nullptr;
    }
    const char *pszDots = strstr(pszRest + 1, "..");
    if (*pszRest != ':' || pszDots == nullptr) {
        return "MIN..MAX expected after the type's name and a colon";
    }
    const TypeText tMin{pszRest + 1, static_cast<size_t>(pszDots - pszRest - 1)};
    const TypeText tMax{pszDots + 2, strlen(pszDots + 2)};
    const char *pszFault = Type_ParseBound(tMin, ptType, &ptType->iMin, &ptType->uiMin);
    if (pszFault == nullptr) {
        pszFault = Type_ParseBound(tMax, ptType, &ptType->iMax, &ptType->uiMax);
    }
    if (pszFault == nullptr && (ptType->iMin > ptType->iMax || ptType->uiMin > ptType->uiMax)) {
        pszFault = "MIN is above MAX";
    }
    return pszFault;
}

/* ":MAXLEN" of a string type. */
const char *Type_ParseLength(const char *pszRest, TvxType *ptType)
{
    if (*pszRest != ':') {
        return "string needs its MAXLEN: string:MAXLEN";
    }
    bool bNegative = false;
    uint64_t uiMagnitude = 0;
    const TypeNumber eNumber =
        Type_ReadInteger(Type_Trim(TypeText{pszRest + 1, strlen(pszRest + 1)}), &bNegative, &uiMagnitude);
    if (eNumber == TYPE_NUMBER_BAD) {
        return "a MAXLEN that is not an integer";
    }
    uint64_t uiMaxLen = 0;
    if (eNumber == TYPE_NUMBER_HUGE || !Type_UnsignedIn(bNegative, uiMagnitude, 0, SIZE_MAX, &uiMaxLen)) {
        return "a MAXLEN outside the lengths a text can have";
    }
    ptType->uiMaxLen = static_cast<size_t>(uiMaxLen);
    return nullptr;
}

/* The rest of a type text after its name, for the kind the name gave. */
const char *Type_ParseRest(const char *pszRest, TvxType *ptType)
{
    switch (ptType->iKind) {
    case TVX_TYPE_INT:
    case TVX_TYPE_UINT:
        return Type_ParseBounds(pszRest, ptType);
    case TVX_TYPE_BOOL:
        return *pszRest == '\0' ? nullptr : "bool takes nothing after its name";
    case TVX_TYPE_CHOICE:
        if (*pszRest != ':') {
            return "choice needs its words: choice:WORD,WORD,...";
        }
        ptType->pszChoices = pszRest + 1;
        return Type_WordsFault(ptType->pszChoices);
    default:
        return Type_ParseLength(pszRest, ptType);
    }
}

/* Whether pParam's descriptor can take a value: a type, and a destination
 * of the size its kind needs. */
bool Typed_Usable(const TvxTyped *ptTyped)
{
    const TvxType *ptType = &ptTyped->tType;
    if (ptTyped->pDest == nullptr || !Type_Usable(ptType)) {
        return false;
    }
    switch (ptType->iKind) {
    case TVX_TYPE_INT:
    case TVX_TYPE_UINT:
        return ptTyped->uiDestSize == ptType->uiBits / 8;
    case TVX_TYPE_BOOL:
    case TVX_TYPE_CHOICE:
        return ptTyped->uiDestSize == sizeof(int);
    default:
        return ptType->uiMaxLen < ptTyped->uiDestSize;
    }
}

/* Stores a checked value at the descriptor's destination, at its width. */
void Typed_Store(const TvxTyped *ptTyped, const TvxValue *ptValue, const char *pszText, size_t uiLen)
{
    const TvxType *ptType = &ptTyped->tType;
    if (ptType->iKind == TVX_TYPE_STRING) {
        memcpy(ptTyped->pDest, pszText, uiLen);
        static_cast<char *>(ptTyped->pDest)[uiLen] = '\0';
        return;
    }
    if (ptType->iKind == TVX_TYPE_BOOL || ptType->iKind == TVX_TYPE_CHOICE) {
        const int iStored = static_cast<int>(ptValue->iInt);
        memcpy(ptTyped->pDest, &iStored, sizeof iStored);
        return;
    }
    /* The value is inside the type: the low bytes of the 64-bit value,
     * taken as an integer of that width, are the value itself. */
    const uint64_t uiBits =
        ptType->iKind == TVX_TYPE_INT ? static_cast<uint64_t>(ptValue->iInt) : ptValue->uiUint;
    if (ptType->uiBits == 8) {
        const uint8_t uiStored = static_cast<uint8_t>(uiBits);
        memcpy(ptTyped->pDest, &uiStored, sizeof uiStored);
    } else if (ptType->uiBits == 16) {
        const uint16_t uiStored = static_cast<uint16_t>(uiBits);
        memcpy(ptTyped->pDest, &uiStored, sizeof uiStored);
    } else if (ptType->uiBits == 32) {
        const uint32_t uiStored = static_cast<uint32_t>(uiBits);
        memcpy(ptTyped->pDest, &uiStored, sizeof uiStored);
    } else {
        memcpy(ptTyped->pDest, &uiBits, sizeof uiBits);
    }
}

/*
 * The typed entry at ptEntry, or nullptr. Typed entries are told by their
 * callback's address: the library's own reference to Tvx_TypedCallback
 * goes through its global offset table, so it is the address the program
 * takes (linking the library with -Bsymbolic-functions would break that).
 */
TvxTyped *Typed_Of(const CfgParserEntry *ptEntry)
{
    const bool bTyped = (ptEntry->uiFlag & CFG_FLAG_CALLBACK) != 0 && ptEntry->pfnCallback == &Tvx_TypedCallback &&
                        ptEntry->pParam != nullptr;
    return bTyped ? static_cast<TvxTyped *>(ptEntry->pParam) : nullptr;
}

} // namespace

extern "C" {

int Tvx_TypeParse(const char *pszTypeText, TvxType *ptType, const char **ppszReason)
{
    const char *pszFault = "no type";
    if (pszTypeText != nullptr && ptType != nullptr) {
        pszFault = "an unknown type (int8 .. int64, uint8 .. uint64, int, uint, bool, choice:A,B,C, string:MAXLEN)";
        for (const TypeName &tName : TYPE_NAMES) {
            const size_t uiLen = strlen(tName.pszName);
            if (strncmp(pszTypeText, tName.pszName, uiLen) != 0 || (pszTypeText[uiLen] != '\0' && pszTypeText[uiLen] != ':')) {
                continue;
            }
            TvxType tType{};
            tType.iKind = tName.iKind;
            tType.uiBits = tName.uiBits;
            pszFault = Type_ParseRest(pszTypeText + uiLen, &tType);
            if (pszFault == nullptr) {
                *ptType = tType;
                return TVX_OK;
            }
            break;
        }
    }
    if (ppszReason != nullptr) {
        *ppszReason = pszFault;
    }
    return TVX_E_USAGE;
}

int Tvx_TypeValid(const TvxType *ptType, const char **ppszReason)
{
    const char *pszFault = nullptr;
    if (ptType == nullptr) {
        pszFault = "no type";
    } else if (ptType->iKind == TVX_TYPE_INT || ptType->iKind == TVX_TYPE_UINT) {
        pszFault = Type_IntegerFault(ptType);
    } else if (ptType->iKind == TVX_TYPE_CHOICE) {
        pszFault = ptType->pszChoices == nullptr ? "a choice without words" : Type_WordsFault(ptType->pszChoices);
    } else if (ptType->iKind != TVX_TYPE_BOOL && ptType->iKind != TVX_TYPE_STRING) {
        pszFault = "an unknown kind of type";
    }
    if (pszFault == nullptr) {
        return TVX_OK;
    }
    if (ppszReason != nullptr) {
        *ppszReason = pszFault;
    }
    return TVX_E_USAGE;
}

int Tvx_TypeCheck(const TvxType *ptType, const char *pText, size_t uiLen, TvxValue *ptValue)
{
    if (!Type_Usable(ptType) || (pText == nullptr && uiLen > 0)) {
        return TVX_E_USAGE;
    }
    if (uiLen > 0 && memchr(pText, '\0', uiLen) != nullptr) {
        return TVX_E_TYPE;
    }
    TvxValue tValue{0, 0};
    const TypeText tText = Type_Trim(TypeText{pText, uiLen});
    bool bTaken = false;
    bool bNegative = false;
    uint64_t uiMagnitude = 0;
    switch (ptType->iKind) {
    case TVX_TYPE_INT:
        bTaken = Type_ReadInteger(tText, &bNegative, &uiMagnitude) == TYPE_NUMBER_OK &&
                 Type_SignedIn(bNegative, uiMagnitude, ptType->iMin, ptType->iMax, &tValue.iInt);
        break;
    case TVX_TYPE_UINT:
        bTaken = Type_ReadInteger(tText, &bNegative, &uiMagnitude) == TYPE_NUMBER_OK &&
                 Type_UnsignedIn(bNegative, uiMagnitude, ptType->uiMin, ptType->uiMax, &tValue.uiUint);
        break;
    case TVX_TYPE_BOOL:
        bTaken = Type_ReadFlag(tText, &tValue.iInt);
        break;
    case TVX_TYPE_CHOICE:
        bTaken = Type_ReadChoice(ptType->pszChoices, tText, &tValue.iInt);
        break;
    default:
        bTaken = uiLen <= ptType->uiMaxLen;
        break;
    }
    if (!bTaken) {
        return TVX_E_TYPE;
    }
    if (ptValue != nullptr) {
        *ptValue = tValue;
    }
    return TVX_OK;
}

int Tvx_TypeFormat(const TvxType *ptType, const TvxValue *ptValue, const char *pText, size_t uiLen, char *pszBuf,
                   size_t uiSize, size_t *puiLen)
{
    if (!Type_Usable(ptType) || (pszBuf == nullptr && uiSize > 0) ||
        (ptValue == nullptr && ptType->iKind != TVX_TYPE_STRING)) {
        return TVX_E_USAGE;
    }
    char acNumber[24];
    TypeText tForm{acNumber, 0};
    bool bOk = true;
    switch (ptType->iKind) {
    case TVX_TYPE_INT:
        bOk = ptValue->iInt >= ptType->iMin && ptValue->iInt <= ptType->iMax;
        tForm.uiLen = Type_SignedDecimal(ptValue->iInt, acNumber);
        break;
    case TVX_TYPE_UINT:
        bOk = ptValue->uiUint >= ptType->uiMin && ptValue->uiUint <= ptType->uiMax;
        tForm.uiLen = Type_Decimal(ptValue->uiUint, false, acNumber);
        break;
    case TVX_TYPE_BOOL:
        bOk = ptValue->iInt == 0 || ptValue->iInt == 1;
        tForm.uiLen = Type_Decimal(static_cast<uint64_t>(ptValue->iInt), false, acNumber);
        break;
    case TVX_TYPE_CHOICE: {
        TypeWords tWords{ptType->pszChoices};
        bOk = false;
        for (int64_t i = 0; !bOk && tWords.Next(&tForm); i++) {
            bOk = i == ptValue->iInt;
        }
        break;
    }
    default:
        bOk = (pText != nullptr || uiLen == 0) && uiLen <= ptType->uiMaxLen &&
              (uiLen == 0 || memchr(pText, '\0', uiLen) == nullptr);
        tForm = TypeText{pText, uiLen};
        break;
    }
    if (!bOk) {
        return TVX_E_USAGE;
    }
    if (puiLen != nullptr) {
        *puiLen = tForm.uiLen;
    }
    if (tForm.uiLen >= uiSize) {
        if (uiSize > 0) {
            pszBuf[0] = '\0';
        }
        return TVX_E_TOO_LARGE;
    }
    if (tForm.uiLen > 0) {
        memcpy(pszBuf, tForm.p, tForm.uiLen);
    }
    pszBuf[tForm.uiLen] = '\0';
    return TVX_OK;
}

size_t Tvx_TypeDescribe(const TvxType *ptType, char *pszBuf, size_t uiSize)
{
    TypeOut tOut(pszBuf, uiSize);
    Type_AddDescription(&tOut, ptType);
    return tOut.End();
}

size_t Tvx_TypeMessage(const TvxType *ptType, const char *pText, size_t uiLen, char *pszBuf, size_t uiSize)
{
    if (pText == nullptr) {
        uiLen = 0;
    }
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(pText);
    size_t uiQuoted = uiLen;
    if (uiLen > QUOTE_MAX) {
        /* Cut where a character starts: back over at most 3 continuation bytes. */
        uiQuoted = QUOTE_MAX;
        while (uiQuoted > QUOTE_MAX - 3 && (puc[uiQuoted] & 0xC0) == 0x80) {
            uiQuoted--;
        }
        if ((puc[uiQuoted] & 0xC0) == 0x80) {
            uiQuoted = QUOTE_MAX;
        }
    }
    TypeOut tOut(pszBuf, uiSize);
    Type_AddQuoted(&tOut, puc, uiQuoted);
    tOut.Add(uiQuoted < uiLen ? "... is not " : " is not ");
    Type_AddDescription(&tOut, ptType);
    return tOut.End();
}

int Tvx_TypedCallback(const char *pszValue, void *pParam)
{
    if (pParam == nullptr) {
        return -1;
    }
    TvxTyped *ptTyped = static_cast<TvxTyped *>(pParam);
    TvxValue tValue;
    const size_t uiLen = pszValue != nullptr ? strlen(pszValue) : 0;
    if (pszValue == nullptr || !Typed_Usable(ptTyped) ||
        Tvx_TypeCheck(&ptTyped->tType, pszValue, uiLen, &tValue) != TVX_OK ||
        (ptTyped->tType.iKind == TVX_TYPE_CHOICE && tValue.iInt > INT_MAX)) {
        ptTyped->ucState = TVX_TYPED_REFUSED;
        return -1;
    }
    Typed_Store(ptTyped, &tValue, pszValue, uiLen);
    ptTyped->ucState = TVX_TYPED_TAKEN;
    return 0;
}

int Tvx_TypedFinish(const CfgParserEntry *ptTable)
{
    int iFirst = 0;
    for (int i = 0; ptTable != nullptr && ptTable[i].pszPath != nullptr && i < INT_MAX - 1; i++) {
        TvxTyped *ptTyped = Typed_Of(&ptTable[i]);
        if (ptTyped == nullptr || ptTyped->ucState != TVX_TYPED_EMPTY) {
            continue;
        }
        TvxValue tValue;
        if (Typed_Usable(ptTyped) && Tvx_TypeCheck(&ptTyped->tType, "", 0, &tValue) == TVX_OK) {
            Typed_Store(ptTyped, &tValue, "", 0);
            ptTyped->ucState = TVX_TYPED_TAKEN;
        } else if (iFirst == 0) {
            iFirst = i + 1;
        }
    }
    return iFirst;
}

int Tvx_TypedNext(const CfgParserEntry *ptTable, int iAfter, int iState)
{
    if (ptTable == nullptr) {
        return 0;
    }
    int i = 0;
    for (; i < iAfter && ptTable[i].pszPath != nullptr; i++) {
    }
    for (; ptTable[i].pszPath != nullptr && i < INT_MAX - 1; i++) {
        const TvxTyped *ptTyped = Typed_Of(&ptTable[i]);
        if (ptTyped != nullptr && ptTyped->ucState == iState) {
            return i + 1;
        }
    }
    return 0;
}

void Tvx_TypedReset(const CfgParserEntry *ptTable)
{
    for (int i = 0; ptTable != nullptr && ptTable[i].pszPath != nullptr && i < INT_MAX - 1; i++) {
        TvxTyped *ptTyped = Typed_Of(&ptTable[i]);
        if (ptTyped != nullptr) {
            ptTyped->ucState = TVX_TYPED_UNSEEN;
        }
    }
}

} // extern "C"
