/* SPDX-License-Identifier: MIT */
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include "tavrelonix.h"
#include "entry_helpers.h"

namespace {

// A table of static destinations is a constant expression in C++.
int s_iStatic;
// Twelve bytes with the terminator, so the string entry below must carry a length of 12, not 11.
char s_szStatic[12];
constexpr CfgParserEntry s_atStatic[] = {
    CFG_ENTRY_INT("/a", s_iStatic),
    CFG_ENTRY_STR("/b", s_szStatic),
    CFG_ENTRY_END,
};
static_assert(s_atStatic[0].iLen == 4 && s_atStatic[0].uiFlag == (CFG_FLAG_STORE | CFG_FLAG_INT),
              "integer entry");
static_assert(s_atStatic[1].iLen == 12 && s_atStatic[1].uiFlag == (CFG_FLAG_STORE | CFG_FLAG_STR),
              "string entry");
static_assert(s_atStatic[2].pszPath == nullptr, "end entry");

// Builds the table of EntryHelpersReadC again, mixing macros and templates, so that one set of
// expectations, ExpectRead, holds for both.
void ReadCxx(EntryValues &tValues)
{
    const CfgParserEntry atTable[] = {
        CFG_ENTRY_INT("/config/level", tValues.cLevel),
        CfgEntryInt("/config/net/mtu", tValues.sMtu),
        CFG_ENTRY_INT("/config/net/port", tValues.iPort),
        CfgEntryInt("/config/net/id", tValues.usId),
        CFG_ENTRY_STR("/config/name", tValues.szName),
        CFG_ENTRY_CALLBACK("/config/mode", EntryHelpersCopyMode, tValues.szMode),
        CfgEntryEnd(),
    };
    // Indices 0 to 5 are the real entries; index 6 is the end entry, checked below before the
    // library is given the table.
    for (int i = 0; i < 6; i++) {
        tValues.aiLen[i] = atTable[i].iLen;
        tValues.auiFlag[i] = atTable[i].uiFlag;
    }
    tValues.iResult = atTable[6].pszPath != nullptr
        ? -100
        : Tavrelonix_ReadBuffer(ENTRY_HELPERS_DOC, (int)strlen(ENTRY_HELPERS_DOC), atTable);
}

void ExpectRead(const EntryValues &tValues)
{
    EXPECT_EQ(0, tValues.iResult);
    EXPECT_EQ(-3, tValues.cLevel);
    EXPECT_EQ(1500, tValues.sMtu);
    EXPECT_EQ(8080, tValues.iPort);
    // The largest value two bytes hold; it reads back as 65535 because usId is unsigned.
    EXPECT_EQ(65535, tValues.usId);
    // The document holds 11 characters, "abcdefghijk"; the 8-byte field keeps seven and the
    // terminator.
    EXPECT_STREQ("abcdefg", tValues.szName);
    EXPECT_STREQ("fast", tValues.szMode);
    // The widths of signed char, short, int, unsigned short and char[8]; a callback entry carries
    // length 0.
    const int aiLen[6] = {1, 2, 4, 2, 8, 0};
    const unsigned auiFlag[6] = {CFG_FLAG_STORE | CFG_FLAG_INT, CFG_FLAG_STORE | CFG_FLAG_INT,
                                 CFG_FLAG_STORE | CFG_FLAG_INT, CFG_FLAG_STORE | CFG_FLAG_INT,
                                 CFG_FLAG_STORE | CFG_FLAG_STR, CFG_FLAG_CALLBACK};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(aiLen[i], tValues.aiLen[i]) << "entry " << i;
        EXPECT_EQ(auiFlag[i], tValues.auiFlag[i]) << "entry " << i;
    }
}

// A nonzero return refuses the value; the last test expects this 1 as the result of the whole
// call.
int Refuse(const char *, void *) { return 1; }

} // namespace

TEST(EntryHelpers, TableFromCMacrosReadsDocument)
{
    EntryValues tValues;
    // The fill pattern makes a field that the call leaves unwritten differ from what ExpectRead
    // wants.
    memset(&tValues, 0x55, sizeof tValues);
    EntryHelpersReadC(&tValues);
    ExpectRead(tValues);
}

TEST(EntryHelpers, TableFromCxxTemplatesReadsDocument)
{
    EntryValues tValues;
    memset(&tValues, 0x55, sizeof tValues);
    ReadCxx(tValues);
    ExpectRead(tValues);
}

TEST(EntryHelpers, WidthFollowsIntegerType)
{
    std::int8_t i8 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    // The underlying type is fixed as short, so the enum's entry must be 2 bytes wide, not the 4
    // of an int.
    enum Mode : short { eOff } eMode = eOff;
    EXPECT_EQ(1, CfgEntryInt("/x", i8).iLen);
    EXPECT_EQ(2, CfgEntryInt("/x", u16).iLen);
    EXPECT_EQ(4, CfgEntryInt("/x", i32).iLen);
    EXPECT_EQ(2, CfgEntryInt("/x", eMode).iLen);
    EXPECT_EQ(static_cast<void *>(&u16), CfgEntryInt("/x", u16).pParam);
}

TEST(EntryHelpers, CallbackEntryRefusesThroughItsFunction)
{
    char cScratch = 'x';
    const CfgParserEntry atTable[] = {
        CFG_ENTRY_CALLBACK("/config/a", Refuse, &cScratch),
        CFG_ENTRY_END,
    };
    const char szDoc[] = "<config><a>1</a></config>";
    EXPECT_EQ(1, Tavrelonix_ReadBuffer(szDoc, (int)strlen(szDoc), atTable));
    EXPECT_EQ(&cScratch, atTable[0].pParam);
}
