/* SPDX-License-Identifier: MIT */
/* Reads a few settings of a device configuration as checked values. */
#include <stdint.h>
#include <stdio.h>
#include <tavrelonix.h>
#include <tavrelonix-edit.h>

int main(int argc, char **argv)
{
    const char *pszFile = argc > 1 ? argv[1] : "examples/device.xml";
    /* The defaults: an element that does not occur leaves them as they are. */
    char szHostname[64] = "unnamed";
    uint16_t uiPort = 0;                /* no default: the file must give it */
    int bDhcp = 0;
    uint8_t uiLogLevel = 3;
    TvxTyped tHostname = TVX_TYPED_STRING(szHostname);   /* at most 63 bytes */
    TvxTyped tPort = TVX_TYPED_UINT(uiPort, 1, 65535);
    TvxTyped tDhcp = TVX_TYPED_BOOL(bDhcp);               /* 1/0, yes/no, ... */
    TvxTyped tLogLevel = TVX_TYPED_UINT(uiLogLevel, 0, 7);
    const CfgParserEntry atTable[] = {
        TVX_ENTRY_TYPED("/config/system/hostname", tHostname),
        TVX_ENTRY_TYPED("/config/net/port", tPort),
        TVX_ENTRY_TYPED("/config/net/dhcp", tDhcp),
        TVX_ENTRY_TYPED("/config/system/loglevel", tLogLevel),
        CFG_ENTRY_END
    };
    char szWanted[128];

    int iResult = Tavrelonix_ReadAll(pszFile, atTable);
    if (iResult == 0)                   /* an empty element is no number */
        iResult = Tvx_TypedFinish(atTable);
    if (iResult < 0) {                  /* cannot be opened, read or parsed */
        fprintf(stderr, "%s: cannot read the configuration\n", pszFile);
        return 1;
    }
    if (iResult > 0) {                  /* entry iResult - 1 was refused */
        const TvxTyped *ptTyped = atTable[iResult - 1].pParam;
        Tvx_TypeDescribe(&ptTyped->tType, szWanted, sizeof szWanted);
        fprintf(stderr, "%s: %s must be %s\n", pszFile, atTable[iResult - 1].pszPath, szWanted);
        return 1;
    }
    if (tPort.ucState == TVX_TYPED_UNSEEN) {
        fprintf(stderr, "%s: %s is missing\n", pszFile, atTable[1].pszPath);
        return 1;
    }
    printf("hostname %s\nport %u\ndhcp %d\nloglevel %u\n", szHostname, (unsigned int)uiPort, bDhcp,
           (unsigned int)uiLogLevel);
    return 0;
}
