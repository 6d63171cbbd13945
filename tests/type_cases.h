/* SPDX-License-Identifier: MIT */
/*
 * type_cases.h - the rules of typed values as one table: a type as -t TYPE
 * writes it, a text, and the canonical form that the text gives (what
 * tavrelonix-get -t prints), or nullptr where the text is refused. The
 * checks, the table calls, the query calls and the tools are each to be
 * driven by it.
 */
#ifndef TAVRELONIX_TYPE_CASES_H
#define TAVRELONIX_TYPE_CASES_H

#include <stddef.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <string>

#include "tavrelonix-edit.h"

namespace tvx {

struct TypeCase {
    const char *pszType;
    const char *pszText;      /* tab, CR and LF only where a table's text could not hold them */
    const char *pszCanonical; /* nullptr: refused */
};

constexpr const char *REFUSED = nullptr;

/* Arabic-Indic and fullwidth digits, in UTF-8. */
#define TVX_ARABIC_42 "\xD9\xA4\xD9\xA2"
#define TVX_FULLWIDTH_42 "\xEF\xBC\x94\xEF\xBC\x92"

const TypeCase TYPE_CASES[] = {
    /* Each width's smallest and largest value and one beyond; hexadecimal
     * is the same number, never a bit pattern. */
    {"int8", "-128", "-128"},
    {"int8", "127", "127"},
    {"int8", "-129", REFUSED},
    {"int8", "128", REFUSED},
    {"int8", "0x7f", "127"},
    {"int8", "0x80", REFUSED},
    {"int8", "0xFF", REFUSED},
    {"int8", "-0x80", "-128"},
    {"int8", "-0x81", REFUSED},
    {"int16", "-32768", "-32768"},
    {"int16", "32767", "32767"},
    {"int16", "-32769", REFUSED},
    {"int16", "32768", REFUSED},
    {"int32", "-2147483648", "-2147483648"},
    {"int32", "2147483647", "2147483647"},
    {"int32", "-2147483649", REFUSED},
    {"int32", "2147483648", REFUSED},
    {"int", "0x7FFFFFFF", "2147483647"},
    {"int", "0x80000000", REFUSED},
    {"int", "99999999999", REFUSED},
    {"int64", "-9223372036854775808", "-9223372036854775808"},
    {"int64", "9223372036854775807", "9223372036854775807"},
    {"int64", "-9223372036854775809", REFUSED}, /* -2^63 - 1 */
    {"int64", "9223372036854775808", REFUSED},  /* 2^63 */
    {"int64", "18446744073709551616", REFUSED}, /* 2^64 */
    {"int64", "-18446744073709551616", REFUSED},
    {"int64", "-0x8000000000000000", "-9223372036854775808"},
    {"int64", "0x8000000000000000", REFUSED},
    {"int64", "0xFFFFFFFFFFFFFFFF", REFUSED},
    {"uint8", "0", "0"},
    {"uint8", "255", "255"},
    {"uint8", "256", REFUSED},
    {"uint8", "-1", REFUSED},
    {"uint8", "0xff", "255"},
    {"uint8", "0x100", REFUSED},
    {"uint16", "65535", "65535"},
    {"uint16", "65536", REFUSED},
    {"uint32", "4294967295", "4294967295"},
    {"uint32", "4294967296", REFUSED},
    {"uint", "0xFFFFFFFF", "4294967295"},
    {"uint", "0xFFFF0000", "4294901760"},
    {"uint64", "18446744073709551615", "18446744073709551615"},
    {"uint64", "18446744073709551616", REFUSED}, /* 2^64 */
    {"uint64", "99999999999999999999999999", REFUSED},
    {"uint64", "0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
    {"uint64", "0x10000000000000000", REFUSED},
    {"uint64", "0x0000000000000000000000001", "1"},
    {"uint64", "-1", REFUSED},
    {"uint64", "-18446744073709551615", REFUSED},

    /* Signs and zeros: -0 is 0, in unsigned types too; leading zeros are
     * decimal, so 010 is ten. */
    {"int", "-0", "0"},
    {"uint8", "-0", "0"},
    {"uint64", "-0x0", "0"},
    {"int", "+5", "5"},
    {"uint", "+5", "5"},
    {"int", "-0000", "0"},
    {"int", "007", "7"},
    {"int", "010", "10"},
    {"uint8", "000000000000000000000000000255", "255"},
    {"int", "0X1f", "31"},
    {"int", "0x1F", "31"},
    {"int", "-0x1f", "-31"},

    /* White space around, nothing else. */
    {"int", " 42 ", "42"},
    {"int", "   -7", "-7"},
    {"int", "\t42\r\n", "42"},
    {"int", "42abc", REFUSED},
    {"int", "4 2", REFUSED},
    {"int", "4\t2", REFUSED},
    {"int", "42\v", REFUSED},
    {"int", "\f42", REFUSED},
    {"int", "", REFUSED},
    {"int", "   ", REFUSED},
    {"int", "+", REFUSED},
    {"int", "-", REFUSED},
    {"int", "--5", REFUSED},
    {"int", "+-5", REFUSED},
    {"int", "- 5", REFUSED},
    {"int", "0x", REFUSED},
    {"int", "-0x", REFUSED},
    {"int", "0x-5", REFUSED},
    {"int", "0x 5", REFUSED},
    {"int", "0x0x5", REFUSED},
    {"int", "00x5", REFUSED},
    {"int", "0xg", REFUSED},
    {"int", "x5", REFUSED},
    {"int", "0b101", REFUSED},
    {"int", "1e3", REFUSED},
    {"int", "1.0", REFUSED},
    {"int", "1,000", REFUSED},
    {"int", "5<", REFUSED},
    {"int", TVX_ARABIC_42, REFUSED},
    {"int", TVX_FULLWIDTH_42, REFUSED},
    {"int", "4" TVX_ARABIC_42, REFUSED},

    /* The caller's bounds, written as integers are. */
    {"uint16:1..65535", "0", REFUSED},
    {"uint16:1..65535", "1", "1"},
    {"uint16:1..65535", "65535", "65535"},
    {"uint16:1..65535", "65536", REFUSED},
    {"uint16:1..65535", "abc", REFUSED},
    {"uint16: 1 .. 0xFFFF ", "8080", "8080"},
    {"int:-5..5", "-5", "-5"},
    {"int:-5..5", "5", "5"},
    {"int:-5..5", "-6", REFUSED},
    {"int:-5..5", "6", REFUSED},
    {"int:-10..-5", "-3", REFUSED},
    {"int:-10..-5", "-7", "-7"},
    {"int:-10..-5", "-0", REFUSED},
    {"int8:-0x80..0x7f", "-128", "-128"},
    {"uint8:0..7", "7", "7"},
    {"uint8:0..7", "8", REFUSED},
    {"uint64:18446744073709551615..18446744073709551615", "0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
    {"uint64:18446744073709551615..18446744073709551615", "18446744073709551614", REFUSED},
    {"int64:-9223372036854775808..-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},

    /* Flags. */
    {"bool", "1", "1"},
    {"bool", "0", "0"},
    {"bool", "true", "1"},
    {"bool", "TRUE", "1"},
    {"bool", "True", "1"},
    {"bool", "false", "0"},
    {"bool", "yes", "1"},
    {"bool", "YeS", "1"},
    {"bool", "no", "0"},
    {"bool", "on", "1"},
    {"bool", "ON", "1"},
    {"bool", "off", "0"},
    {"bool", "oFF", "0"},
    {"bool", " on ", "1"},
    {"bool", "\tno\n", "0"},
    {"bool", "2", REFUSED},
    {"bool", "01", REFUSED},
    {"bool", "+1", REFUSED},
    {"bool", "-0", REFUSED},
    {"bool", "0x1", REFUSED},
    {"bool", "tru", REFUSED},
    {"bool", "yess", REFUSED},
    {"bool", "y", REFUSED},
    {"bool", "t", REFUSED},
    {"bool", "on off", REFUSED},
    {"bool", "", REFUSED},
    {"bool", " ", REFUSED},
    {"bool", "\xEF\xBC\x91", REFUSED}, /* fullwidth 1 */

    /* Choices: the word as written, white space around allowed. */
    {"choice:off,on,auto", "off", "off"},
    {"choice:off,on,auto", "on", "on"},
    {"choice:off,on,auto", "auto", "auto"},
    {"choice:off,on,auto", "  auto ", "auto"},
    {"choice:off,on,auto", "Auto", REFUSED},
    {"choice:off,on,auto", "au", REFUSED},
    {"choice:off,on,auto", "autom", REFUSED},
    {"choice:off,on,auto", "off,on", REFUSED},
    {"choice:off,on,auto", ",", REFUSED},
    {"choice:off,on,auto", "", REFUSED},
    {"choice:off,on,auto", "1", REFUSED},
    {"choice:gr\xC3\xBCn,blau", "gr\xC3\xBCn", "gr\xC3\xBCn"},
    {"choice:gr\xC3\xBCn,blau", "GR\xC3\x9CN", REFUSED},
    {"choice:full duplex,half duplex", " half duplex", "half duplex"},
    {"choice:full duplex,half duplex", "half  duplex", REFUSED},
    {"choice:a&b,<c>", "<c>", "<c>"},

    /* Strings: kept as they are, refused (not cut) when longer. */
    {"string:3", "abc", "abc"},
    {"string:3", "abcd", REFUSED},
    {"string:3", "", ""},
    {"string:3", " a ", " a "},
    {"string:3", "\xC3\xA4"
                 "b",
     "\xC3\xA4"
     "b"},
    {"string:3", "\xC3\xA4"
                 "bc",
     REFUSED},
    {"string:0", "", ""},
    {"string:0", " ", REFUSED},
    {"string:12", "it's & <ok>", "it's & <ok>"},
};

/* A type as the tools write it, parsed (a failed test when it is none). */
inline TvxType ParsedType(const char *pszTypeText)
{
    TvxType tType{};
    const char *pszReason = "";
    EXPECT_EQ(Tvx_TypeParse(pszTypeText, &tType, &pszReason), TVX_OK) << pszTypeText << ": " << pszReason;
    return tType;
}

/* A text as a test's name shows it: control and non-ASCII bytes escaped. */
inline std::string Shown(const std::string &s)
{
    std::string sShown = "'";
    for (unsigned char uc : s) {
        char ac[8];
        snprintf(ac, sizeof ac, uc < 0x20 || uc >= 0x7F ? "\\x%02X" : "%c", uc);
        sShown += ac;
    }
    return sShown + "'";
}

inline std::string CaseName(const TypeCase &tCase)
{
    return std::string(tCase.pszType) + " " + Shown(tCase.pszText);
}

inline std::string XmlEscaped(const std::string &s)
{
    std::string sOut;
    for (char c : s) {
        sOut += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    return sOut;
}

/* Whether a table (or a query, or a tool's VALUE) can hand the text over
 * as it is: they remove control characters (tools refuse them). */
inline bool TableCanHold(const char *pszText)
{
    for (const char *p = pszText; *p != '\0'; p++) {
        if (static_cast<unsigned char>(*p) < 0x20) {
            return false;
        }
    }
    return true;
}

} // namespace tvx

#endif
