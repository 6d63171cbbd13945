/* SPDX-License-Identifier: MIT */
/*
 * Both libraries in one program, shared or static: a table read by
 * libtavrelonix and the same setting by libtavrelonix-edit, whose internal
 * copy of the first library's code must not meet the program's.
 */
#include <stdio.h>
#include <string.h>
#include <tavrelonix-edit.h>
#include <tavrelonix.h>

int main(int argc, char **argv)
{
    short sMtu = 0;
    const CfgParserEntry atTable[] = {CFG_ENTRY_INT("/config/net/mtu", sMtu), CFG_ENTRY_END};
    TvxStamp tNone;
    int iFailed = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s DOCUMENT\n", argv[0]);
        return 2;
    }
    iFailed |= Tavrelonix_ReadAll(argv[1], atTable) != 0;
    printf("table: mtu %d\n", sMtu);
    memset(&tNone, 0, sizeof tNone);
    printf("stamp: the document against no file: %d\n", Tvx_StampChanged(argv[1], &tNone));
#ifdef TVX_CONSUMER_QUERY
    {
        TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_PATHS);
        TvxAnswer tAnswer;
        iFailed |= ptQuery == NULL || Tvx_QueryAdd(ptQuery, "/config/net/mtu") != 0 ||
                   Tvx_QueryFile(ptQuery, argv[1], NULL, NULL) != 0 || Tvx_QueryAnswer(ptQuery, 0, &tAnswer) != 0;
        if (!iFailed)
            printf("query: mtu %s\n", tAnswer.pszText);
        Tvx_QueryFree(ptQuery);
    }
#endif
    /* The first library's own calls still answer after the engine's. */
    iFailed |= Tavrelonix_ReadAll(argv[1], atTable) != 0;
    printf("table: mtu %d\n", sMtu);
    return iFailed;
}
