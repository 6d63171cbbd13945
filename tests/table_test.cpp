#include <gtest/gtest.h>
#include <cstring>
#include "tavrelonix.h"

TEST(Smoke, ReadBuffer)
{
    int iPort = -1;
    char szName[8] = "x";
    const CfgParserEntry atTable[] = {
        {"/config/net/port", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iPort, nullptr},
        {"/config/name", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szName, szName, nullptr},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    const char *pszDoc = "<config><net><port> 80 </port></net><name>abcdefghijk</name></config>";
    EXPECT_EQ(0, Tavrelonix_ReadBuffer(pszDoc, (int)strlen(pszDoc), atTable));
    EXPECT_EQ(80, iPort);
    EXPECT_STREQ("abcdefg", szName);
}
