/* SPDX-License-Identifier: MIT */
/* Reads a few settings of a device configuration with one table call. */
#include <stdio.h>
#include <stdlib.h>
#include <tavrelonix.h>

/* A callback entry: the port is taken only when it is one. */
static int CheckPort(const char *pszValue, void *pParam)
{
    int iPort = atoi(pszValue);
    if (iPort < 1 || iPort > 65535)
        return -1;                      /* refuse the value */
    *(int *)pParam = iPort;
    return 0;                           /* accept it */
}

int main(int argc, char **argv)
{
    const char *pszFile = argc > 1 ? argv[1] : "examples/device.xml";
    /* The defaults: an element that does not occur leaves them as they are. */
    char szHostname[64] = "unnamed";
    short sMtu = 576;
    int iPort = 80;
    const CfgParserEntry atTable[] = {
        CFG_ENTRY_STR("/config/system/hostname", szHostname), /* up to 63 bytes */
        CFG_ENTRY_INT("/config/net/mtu", sMtu),               /* 2 bytes wide */
        CFG_ENTRY_CALLBACK("/config/net/port", CheckPort, &iPort),
        CFG_ENTRY_END
    };

    int iResult = Tavrelonix_ReadAll(pszFile, atTable);
    if (iResult < 0) {                  /* cannot be opened, read or parsed */
        fprintf(stderr, "%s: cannot read the configuration\n", pszFile);
        return 1;
    }
    if (iResult > 0) {                  /* entry iResult - 1 was refused */
        fprintf(stderr, "%s: bad value for %s\n", pszFile, atTable[iResult - 1].pszPath);
        return 1;
    }
    printf("hostname %s\nmtu %d\nport %d\n", szHostname, sMtu, iPort);
    return 0;
}
