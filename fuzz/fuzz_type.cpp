/* SPDX-License-Identifier: MIT */
/*
 * fuzz_type - typed values (src/edit/tvx_type.cpp) against a reference
 * built on the C library's strtoll and strtoull, with every rule those do
 * not make (white space, signs, prefixes, digits, ranges) checked by hand.
 *
 * Input: a type as -t TYPE writes it, a line end, then the text (no line
 * end: all of it is the type, and the text is empty). For every input:
 *   - the type is accepted by both or by neither, and when by both it is
 *     the same type;
 *   - the text is taken by both or by neither, with the same value, and a
 *     typed entry's callback stores that value at its width (or refuses
 *     and writes nothing), inside its guards;
 *   - a taken text's canonical form is the reference's, and reads back as
 *     the same value;
 *   - the message for the text is one line of UTF-8 that quotes it and
 *     ends with the type's description, and a smaller buffer gets a
 *     terminated prefix of it that does not end in half a character.
 */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tavrelonix-edit.h"
#include "tavrelonix.h"

namespace {

const char SPACES[] = " \t\r\n";

std::string Trimmed(const std::string &s)
{
    const size_t uiStart = s.find_first_not_of(SPACES);
    if (uiStart == std::string::npos) {
        return "";
    }
    return s.substr(uiStart, s.find_last_not_of(SPACES) - uiStart + 1);
}

/* An integer as the reference reads it: the sign, prefix and digits
 * checked here, the conversion and its range by strtoll or strtoull. */
bool RefInteger(const std::string &sText, bool bSigned, int64_t *piValue, uint64_t *puiValue)
{
    const std::string s = Trimmed(sText);
    size_t i = 0;
    const bool bNegative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        i = 1;
    }
    int iBase = 10;
    if (s.size() >= i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        iBase = 16;
        i += 2;
    }
    const std::string sDigits = s.substr(i);
    const char *pszAllowed = iBase == 10 ? "0123456789" : "0123456789abcdefABCDEF";
    if (sDigits.empty() || sDigits.find_first_not_of(pszAllowed) != std::string::npos) {
        return false;
    }
    char *pcEnd = nullptr;
    errno = 0;
    if (bSigned) {
        const std::string sNumber = (bNegative ? "-" : "") + sDigits;
        const long long llValue = strtoll(sNumber.c_str(), &pcEnd, iBase);
        if (errno == ERANGE || *pcEnd != '\0') {
            return false;
        }
        *piValue = llValue;
        return true;
    }
    const unsigned long long ullValue = strtoull(sDigits.c_str(), &pcEnd, iBase);
    if (errno == ERANGE || *pcEnd != '\0' || (bNegative && ullValue != 0)) {
        return false;
    }
    *puiValue = ullValue;
    return true;
}

/* UTF-8 decoded by value: the code point, then the ranges it may not be
 * in. Returns the sequence's length, or 0 when it is none. */
size_t RefUtf8(const std::string &s, size_t i, uint32_t *puiCode)
{
    const unsigned char uc = static_cast<unsigned char>(s[i]);
    const size_t uiLen = uc < 0x80 ? 1 : uc >> 5 == 6 ? 2 : uc >> 4 == 14 ? 3 : uc >> 3 == 30 ? 4 : 0;
    if (uiLen == 0 || i + uiLen > s.size()) {
        return 0;
    }
    uint32_t uiCode = uiLen == 1 ? uc : uc & (0x7F >> uiLen);
    for (size_t k = 1; k < uiLen; k++) {
        const unsigned char ucNext = static_cast<unsigned char>(s[i + k]);
        if ((ucNext & 0xC0) != 0x80) {
            return 0;
        }
        uiCode = uiCode << 6 | (ucNext & 0x3F);
    }
    const uint32_t auiLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (uiCode < auiLeast[uiLen] || uiCode > 0x10FFFF || (uiCode >= 0xD800 && uiCode <= 0xDFFF)) {
        return 0;
    }
    *puiCode = uiCode;
    return uiLen;
}

/* Whether a text is UTF-8 without control characters (C0, DEL, C1). */
bool RefCleanUtf8(const std::string &s)
{
    uint32_t uiCode = 0;
    for (size_t i = 0, uiLen; i < s.size(); i += uiLen) {
        uiLen = RefUtf8(s, i, &uiCode);
        if (uiLen == 0 || uiCode < 0x20 || (uiCode >= 0x7F && uiCode < 0xA0)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> Split(const std::string &s)
{
    std::vector<std::string> as;
    size_t uiStart = 0;
    for (size_t uiComma; (uiComma = s.find(',', uiStart)) != std::string::npos; uiStart = uiComma + 1) {
        as.push_back(s.substr(uiStart, uiComma - uiStart));
    }
    as.push_back(s.substr(uiStart));
    return as;
}

struct RefType {
    TvxType tType{};
    std::vector<std::string> asWords;
};

bool RefBounds(const std::string &sRest, bool bHasRest, RefType *ptRef)
{
    TvxType &t = ptRef->tType;
    const bool bSigned = t.iKind == TVX_TYPE_INT;
    const int64_t iLow = t.uiBits == 64 ? INT64_MIN : -(INT64_C(1) << (t.uiBits - 1));
    const int64_t iHigh = t.uiBits == 64 ? INT64_MAX : (INT64_C(1) << (t.uiBits - 1)) - 1;
    const uint64_t uiHigh = t.uiBits == 64 ? UINT64_MAX : (UINT64_C(1) << t.uiBits) - 1;
    if (!bHasRest) {
        t.iMin = bSigned ? iLow : 0;
        t.iMax = bSigned ? iHigh : 0;
        t.uiMax = bSigned ? 0 : uiHigh;
        return true;
    }
    const size_t uiDots = sRest.find("..");
    if (uiDots == std::string::npos || !RefInteger(sRest.substr(0, uiDots), bSigned, &t.iMin, &t.uiMin) ||
        !RefInteger(sRest.substr(uiDots + 2), bSigned, &t.iMax, &t.uiMax)) {
        return false;
    }
    if (bSigned) {
        return t.iMin >= iLow && t.iMax <= iHigh && t.iMin <= t.iMax;
    }
    return t.uiMin <= uiHigh && t.uiMax <= uiHigh && t.uiMin <= t.uiMax;
}

bool RefWords(const std::string &sRest, RefType *ptRef)
{
    ptRef->asWords = Split(sRest);
    std::set<std::string> asSeen;
    for (const std::string &sWord : ptRef->asWords) {
        if (sWord.empty() || !RefCleanUtf8(sWord) || Trimmed(sWord) != sWord || !asSeen.insert(sWord).second) {
            return false;
        }
    }
    return true;
}

bool RefParse(const std::string &sTypeText, RefType *ptRef)
{
    static const struct {
        const char *pszName;
        int iKind;
        unsigned int uiBits;
    } atNames[] = {{"int8", TVX_TYPE_INT, 8},     {"int16", TVX_TYPE_INT, 16},     {"int32", TVX_TYPE_INT, 32},
                   {"int64", TVX_TYPE_INT, 64},   {"int", TVX_TYPE_INT, 32},       {"uint8", TVX_TYPE_UINT, 8},
                   {"uint16", TVX_TYPE_UINT, 16}, {"uint32", TVX_TYPE_UINT, 32},   {"uint64", TVX_TYPE_UINT, 64},
                   {"uint", TVX_TYPE_UINT, 32},   {"bool", TVX_TYPE_BOOL, 0},      {"choice", TVX_TYPE_CHOICE, 0},
                   {"string", TVX_TYPE_STRING, 0}};
    const size_t uiColon = sTypeText.find(':');
    const std::string sName = sTypeText.substr(0, uiColon);
    const bool bHasRest = uiColon != std::string::npos;
    const std::string sRest = bHasRest ? sTypeText.substr(uiColon + 1) : "";
    for (const auto &tName : atNames) {
        if (sName != tName.pszName) {
            continue;
        }
        ptRef->tType.iKind = tName.iKind;
        ptRef->tType.uiBits = tName.uiBits;
        switch (tName.iKind) {
        case TVX_TYPE_INT:
        case TVX_TYPE_UINT:
            return RefBounds(sRest, bHasRest, ptRef);
        case TVX_TYPE_BOOL:
            return !bHasRest;
        case TVX_TYPE_CHOICE:
            return bHasRest && RefWords(sRest, ptRef);
        default: {
            int64_t iUnused = 0;
            uint64_t uiMaxLen = 0;
            if (!bHasRest || !RefInteger(sRest, false, &iUnused, &uiMaxLen) || uiMaxLen > SIZE_MAX) {
                return false;
            }
            ptRef->tType.uiMaxLen = static_cast<size_t>(uiMaxLen);
            return true;
        }
        }
    }
    return false;
}

/* The reference's verdict on a text, its value and its canonical form. */
bool RefCheck(const RefType &tRef, const std::string &sText, TvxValue *ptValue, std::string *psForm)
{
    const TvxType &t = tRef.tType;
    *ptValue = TvxValue{0, 0};
    if (sText.find('\0') != std::string::npos) {
        return false;
    }
    char acForm[32];
    const std::string sTrimmed = Trimmed(sText);
    switch (t.iKind) {
    case TVX_TYPE_INT:
        if (!RefInteger(sText, true, &ptValue->iInt, &ptValue->uiUint) || ptValue->iInt < t.iMin ||
            ptValue->iInt > t.iMax) {
            return false;
        }
        snprintf(acForm, sizeof acForm, "%lld", static_cast<long long>(ptValue->iInt));
        *psForm = acForm;
        return true;
    case TVX_TYPE_UINT:
        if (!RefInteger(sText, false, &ptValue->iInt, &ptValue->uiUint) || ptValue->uiUint < t.uiMin ||
            ptValue->uiUint > t.uiMax) {
            return false;
        }
        snprintf(acForm, sizeof acForm, "%llu", static_cast<unsigned long long>(ptValue->uiUint));
        *psForm = acForm;
        return true;
    case TVX_TYPE_BOOL:
        for (int iFlag = 0; iFlag < 2; iFlag++) {
            static const char *const aapszWords[2][4] = {{"0", "false", "no", "off"}, {"1", "true", "yes", "on"}};
            for (const char *pszWord : aapszWords[iFlag]) {
                if (strcasecmp(sTrimmed.c_str(), pszWord) == 0) {
                    ptValue->iInt = iFlag;
                    *psForm = iFlag ? "1" : "0";
                    return true;
                }
            }
        }
        return false;
    case TVX_TYPE_CHOICE:
        for (size_t i = 0; i < tRef.asWords.size(); i++) {
            if (!sTrimmed.empty() && tRef.asWords[i] == sTrimmed) {
                ptValue->iInt = static_cast<int64_t>(i);
                *psForm = sTrimmed;
                return true;
            }
        }
        return false;
    default:
        *psForm = sText;
        return sText.size() <= t.uiMaxLen;
    }
}

bool SameType(const TvxType &tA, const TvxType &tB)
{
    return tA.iKind == tB.iKind && tA.uiBits == tB.uiBits && tA.iMin == tB.iMin && tA.iMax == tB.iMax &&
           tA.uiMin == tB.uiMin && tA.uiMax == tB.uiMax && tA.uiMaxLen == tB.uiMaxLen;
}

/* A typed entry's callback on the text: what it stores, at its width. */
void CheckCallback(const TvxType &tType, const std::string &sText, bool bTaken, const TvxValue &tValue)
{
    /* What a table may hand over, into a destination of a sensible size. */
    if (sText.find('\0') != std::string::npos || sText.size() > TVX_TEXT_MAX ||
        (tType.iKind == TVX_TYPE_STRING && tType.uiMaxLen > TVX_TEXT_MAX)) {
        return;
    }
    const size_t uiSize = tType.iKind == TVX_TYPE_STRING ? tType.uiMaxLen + 1
                          : tType.uiBits != 0             ? tType.uiBits / 8
                                                          : sizeof(int);
    fuzz::Guarded tDest(uiSize, 0x5A);
    TvxTyped tTyped{TVX_TYPED_EMPTY, tType, tDest.Data(), uiSize};
    const int iResult = Tvx_TypedCallback(sText.c_str(), &tTyped);
    FUZZ_CHECK(tDest.Intact());
    FUZZ_CHECK((iResult == 0) == bTaken);
    FUZZ_CHECK(tTyped.ucState == (bTaken ? TVX_TYPED_TAKEN : TVX_TYPED_REFUSED));
    if (!bTaken) {
        const fuzz::Guarded tUntouched(uiSize, 0x5A);
        FUZZ_CHECK(memcmp(tDest.Data(), tUntouched.Data(), uiSize) == 0);
    } else if (tType.iKind == TVX_TYPE_STRING) {
        FUZZ_CHECK(memcmp(tDest.Data(), sText.c_str(), sText.size() + 1) == 0);
    } else {
        /* Little or big end, the stored integer is the value's low bytes. */
        uint64_t uiWant = tType.iKind == TVX_TYPE_UINT ? tValue.uiUint : static_cast<uint64_t>(tValue.iInt);
        uint64_t uiGot = 0;
        if (uiSize == 1) {
            uiGot = tDest.Data()[0];
        } else if (uiSize == 2) {
            uint16_t ui;
            memcpy(&ui, tDest.Data(), 2);
            uiGot = ui;
        } else if (uiSize == 4) {
            uint32_t ui;
            memcpy(&ui, tDest.Data(), 4);
            uiGot = ui;
        } else {
            memcpy(&uiGot, tDest.Data(), 8);
        }
        const uint64_t uiMask = uiSize == 8 ? UINT64_MAX : (UINT64_C(1) << (8 * uiSize)) - 1;
        FUZZ_CHECK(uiGot == (uiWant & uiMask));
    }
}

/* Whether s, cut where the library may cut, is a prefix of sWhole and does
 * not end in half a character. */
bool CleanPrefix(const std::string &s, const std::string &sWhole)
{
    if (sWhole.compare(0, s.size(), s) != 0) {
        return false;
    }
    uint32_t uiCode;
    for (size_t i = 0, uiLen; i < s.size(); i += uiLen) {
        uiLen = RefUtf8(s, i, &uiCode);
        if (uiLen == 0) {
            return false;
        }
    }
    return true;
}

void CheckMessage(const TvxType &tType, const std::string &sText, unsigned char ucCut)
{
    const size_t uiLen = Tvx_TypeMessage(&tType, sText.data(), sText.size(), nullptr, 0);
    std::vector<char> acMessage(uiLen + 1, 'Z');
    FUZZ_CHECK(Tvx_TypeMessage(&tType, sText.data(), sText.size(), acMessage.data(), acMessage.size()) == uiLen);
    const std::string sMessage(acMessage.data());
    FUZZ_CHECK(sMessage.size() == uiLen);
    FUZZ_CHECK(RefCleanUtf8(sMessage));
    const size_t uiDescribed = Tvx_TypeDescribe(&tType, nullptr, 0);
    std::vector<char> acDescribed(uiDescribed + 1);
    Tvx_TypeDescribe(&tType, acDescribed.data(), acDescribed.size());
    const std::string sTail = std::string(" is not ") + acDescribed.data();
    FUZZ_CHECK(sMessage[0] == '\'' && uiLen >= sTail.size() + 2 && sMessage.compare(uiLen - sTail.size(), sTail.size(), sTail) == 0);
    /* Of a short text, unescaped bytes are the text's own. */
    if (sText.size() <= 64 && sText.find_first_of("\\'") == std::string::npos && RefCleanUtf8(sText)) {
        FUZZ_CHECK(sMessage == "'" + sText + "'" + sTail);
    }
    const size_t uiSize = ucCut % (uiLen + 2);
    std::vector<char> acCut(uiSize + 1, 'Z');
    FUZZ_CHECK(Tvx_TypeMessage(&tType, sText.data(), sText.size(), acCut.data(), uiSize) == uiLen);
    if (uiSize > 0) {
        const std::string sCut(acCut.data());
        FUZZ_CHECK(sCut.size() < uiSize && sCut.size() + 3 >= std::min(uiSize - 1, uiLen) && CleanPrefix(sCut, sMessage));
    }
    FUZZ_CHECK(acCut[uiSize] == 'Z');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize)
{
    const std::string sInput(reinterpret_cast<const char *>(pData), uiSize);
    const size_t uiLineEnd = sInput.find('\n');
    /* The type is a C string: up to its line end or first zero byte. */
    const std::string sTypeText = sInput.substr(0, std::min(uiLineEnd, sInput.find('\0')));
    const std::string sText = uiLineEnd == std::string::npos ? "" : sInput.substr(uiLineEnd + 1);

    RefType tRef;
    const bool bRefType = RefParse(sTypeText, &tRef);
    TvxType tType{};
    const char *pszReason = nullptr;
    const int iParse = Tvx_TypeParse(sTypeText.c_str(), &tType, &pszReason);
    FUZZ_CHECK((iParse == TVX_OK) == bRefType);
    if (iParse != TVX_OK) {
        FUZZ_CHECK(iParse == TVX_E_USAGE && pszReason != nullptr && *pszReason != '\0');
        return 0;
    }
    FUZZ_CHECK(SameType(tType, tRef.tType));
    FUZZ_CHECK(Tvx_TypeValid(&tType, nullptr) == TVX_OK);

    TvxValue tValue{-1, 1};
    TvxValue tRefValue{};
    std::string sRefForm;
    const int iCheck = Tvx_TypeCheck(&tType, sText.data(), sText.size(), &tValue);
    const bool bRefTaken = RefCheck(tRef, sText, &tRefValue, &sRefForm);
    FUZZ_CHECK(iCheck == (bRefTaken ? TVX_OK : TVX_E_TYPE));
    if (bRefTaken) {
        FUZZ_CHECK(tValue.iInt == tRefValue.iInt && tValue.uiUint == tRefValue.uiUint);
        std::vector<char> acForm(sRefForm.size() + 1, 'Z');
        size_t uiForm = 0;
        FUZZ_CHECK(Tvx_TypeFormat(&tType, &tValue, sText.data(), sText.size(), acForm.data(), acForm.size(), &uiForm) ==
                   TVX_OK);
        FUZZ_CHECK(uiForm == sRefForm.size() && memcmp(acForm.data(), sRefForm.c_str(), uiForm + 1) == 0);
        TvxValue tAgain{};
        FUZZ_CHECK(Tvx_TypeCheck(&tType, acForm.data(), uiForm, &tAgain) == TVX_OK);
        FUZZ_CHECK(tAgain.iInt == tValue.iInt && tAgain.uiUint == tValue.uiUint);
    } else {
        FUZZ_CHECK(tValue.iInt == -1 && tValue.uiUint == 1);
    }
    CheckCallback(tType, sText, bRefTaken, tValue);
    CheckMessage(tType, sText, uiSize > 0 ? pData[uiSize - 1] : 0);
    return 0;
}
