/* Reads a few settings of a device configuration with one table. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavrelonix.h"

static int CheckPort(const char *pszValue, void *pParam)
{
    int iPort = atoi(pszValue);
    if (iPort < 1 || iPort > 65535) {
        return -1; /* refuse: the call reports this entry */
    }
    *(int *)pParam = iPort;
    return 0;
}

int main(int argc, char **argv)
{
    const char *pszFile = argc > 1 ? argv[1] : "examples/device.xml";
    char szHostname[64] = "unnamed";
    short sMtu = 576;
    int iPort = 80;
    const CfgParserEntry atTable[] = {
        { "/config/system/hostname", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szHostname, szHostname, NULL },
        { "/config/net/mtu", CFG_FLAG_STORE | CFG_FLAG_INT, sizeof sMtu, &sMtu, NULL },
        { "/config/net/port", CFG_FLAG_CALLBACK, 0, &iPort, CheckPort },
        { NULL, 0, 0, NULL, NULL },
    };

    int iResult = Tavrelonix_ReadAll(pszFile, atTable);
    if (iResult < 0) {
        fprintf(stderr, "%s: cannot read the configuration\n", pszFile);
        return 1;
    }
    if (iResult > 0) {
        fprintf(stderr, "%s: bad value for %s\n", pszFile, atTable[iResult - 1].pszPath);
        return 1;
    }
    printf("hostname %s\nmtu %d\nport %d\n", szHostname, sMtu, iPort);
    return 0;
}
