/* SPDX-License-Identifier: MIT */
/* The entry helpers as a C program sees them (compiled as strict C99). */
#include <string.h>
#include "tavrelonix.h"
#include "entry_helpers.h"

/* Takes at most 15 characters of the text, so a longer value is cut rather than refused. */
int EntryHelpersCopyMode(const char *pszValue, void *pParam)
{
    /* strncpy adds no terminator when 15 or more characters come, so the last byte is set by hand. */
    strncpy((char *)pParam, pszValue, 15);
    ((char *)pParam)[15] = '\0';
    return 0;
}

void EntryHelpersReadC(EntryValues *ptValues)
{
    const CfgParserEntry atTable[] = {
        CFG_ENTRY_INT("/config/level", ptValues->cLevel),
        CFG_ENTRY_INT("/config/net/mtu", ptValues->sMtu),
        CFG_ENTRY_INT("/config/net/port", ptValues->iPort),
        CFG_ENTRY_INT("/config/net/id", ptValues->usId),
        CFG_ENTRY_STR("/config/name", ptValues->szName),
        CFG_ENTRY_CALLBACK("/config/mode", EntryHelpersCopyMode, ptValues->szMode),
        CFG_ENTRY_END
    };
    size_t i;

    /* Six real entries; the table is local, so its lengths and flags are copied out. */
    for (i = 0; i < 6; i++) {
        ptValues->aiLen[i] = atTable[i].iLen;
        ptValues->auiFlag[i] = atTable[i].uiFlag;
    }
    /* Entry 6 must be the end marker before the library walks the table. */
    if (atTable[6].pszPath != NULL)
        ptValues->iResult = -100;
    else
        ptValues->iResult = Tavrelonix_ReadBuffer(ENTRY_HELPERS_DOC, (int)strlen(ENTRY_HELPERS_DOC), atTable);
}
