/* SPDX-License-Identifier: MIT */
/*
 * The public header is C: this file is compiled as C99 with -pedantic and
 * every warning an error, and checks what the header promises a C caller.
 */
#include "tavrelonix.h"
#include "tavrelonix.h" /* guarded against a second inclusion */

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* C99 has no static assertion: a negative array size stops the build. */
#define C_ASSERT(name, cond) typedef char name[(cond) ? 1 : -1]

C_ASSERT(flag_int, CFG_FLAG_INT == 0x0001);
C_ASSERT(flag_str, CFG_FLAG_STR == 0x0002);
C_ASSERT(flag_callback, CFG_FLAG_CALLBACK == 0x1000);
C_ASSERT(flag_store, CFG_FLAG_STORE == 0x2000);
C_ASSERT(entry_first, offsetof(CfgParserEntry, pszPath) == 0);
C_ASSERT(entry_order1, offsetof(CfgParserEntry, uiFlag) > offsetof(CfgParserEntry, pszPath));
C_ASSERT(entry_order2, offsetof(CfgParserEntry, iLen) > offsetof(CfgParserEntry, uiFlag));
C_ASSERT(entry_order3, offsetof(CfgParserEntry, pParam) > offsetof(CfgParserEntry, iLen));
C_ASSERT(entry_order4, offsetof(CfgParserEntry, pfnCallback) > offsetof(CfgParserEntry, pParam));
/* On the 32-bit target an entry is five 4-byte words. */
C_ASSERT(entry_size, sizeof(void *) != 4 || sizeof(CfgParserEntry) == 20);

static int s_iCalls;

static int TakePort(const char *pszValue, void *pParam)
{
    s_iCalls++;
    return strcmp(pszValue, "80") == 0 && pParam != NULL ? 0 : 1;
}

int main(void)
{
    static const char szDoc[] = "<config><name>unit</name><port>80</port><mtu>1500</mtu></config>";
    char szName[8] = "";
    char cPortReset = 'x';
    short sMtu = 0;
    CfgParserCallback pfnCallback = TakePort;
    const CfgParserEntry atTable[] = {
        {"/config/name", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szName, szName, NULL},
        {"/config/port", CFG_FLAG_CALLBACK, 0, &cPortReset, TakePort},
        {"/config/mtu", CFG_FLAG_STORE | CFG_FLAG_INT, sizeof sMtu, &sMtu, NULL},
        {NULL, 0, 0, NULL, NULL},
    };
    int (*pfnReadAll)(const char *, const CfgParserEntry *) = Tavrelonix_ReadAll;
    int (*pfnReadBuffer)(const char *, int, const CfgParserEntry *) = Tavrelonix_ReadBuffer;
    const char *pszVersion = tavrelonix_rcsid;
    int iResult = pfnReadBuffer(szDoc, (int)(sizeof szDoc - 1), atTable);

    (void)pfnCallback;
    if (iResult != 0 || strcmp(szName, "unit") != 0 || sMtu != 1500 || s_iCalls != 1 || cPortReset != '\0') {
        fprintf(stderr, "table not filled: %d %s %d %d\n", iResult, szName, sMtu, s_iCalls);
        return 1;
    }
    if (pfnReadAll(NULL, atTable) != -1 || strncmp(pszVersion, "$Id: ", 5) != 0) {
        fprintf(stderr, "unexpected result\n");
        return 1;
    }
    return 0;
}
