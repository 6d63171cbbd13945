/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix.c - the Lua module tavrelonix: settings read and changed
 * through libtavrelonix-edit. One source for Lua 5.1 (and LuaJIT) and 5.4.
 *
 * Every handle of the library lives in a userdata whose __gc frees it, and
 * each call frees its handle itself once its results are pushed: a Lua
 * error (a wrong argument, a memory error) never leaks one, and a handle's
 * memory, which the collector does not see, never waits for a collection.
 * No Lua error is raised while the library runs: answers are gathered in C
 * and pushed after the pass.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lauxlib.h>
#include <lua.h>

#include "tavrelonix-edit.h"

#if LUA_VERSION_NUM < 502
#define TvxLua_RawLen(L, i) lua_objlen(L, i)
#define TvxLua_SetFuncs(L, at) luaL_register(L, NULL, at)
#else
#define TvxLua_RawLen(L, i) lua_rawlen(L, i)
#define TvxLua_SetFuncs(L, at) luaL_setfuncs(L, at, 0)
#endif

/* The largest integer a Lua number holds exactly, and every one below it
 * down to its negative: 5.3 on has 64-bit integers, 5.1 and LuaJIT
 * doubles. */
#if LUA_VERSION_NUM >= 503
#define TVXLUA_EXACT_MAX ((uint64_t)LUA_MAXINTEGER)
#define TVXLUA_EXACT_MIN ((int64_t)LUA_MININTEGER)
#define TvxLua_PushInt(L, i) lua_pushinteger(L, (lua_Integer)(i))
#else
#define TVXLUA_EXACT_MAX ((uint64_t)1 << 53)
#define TVXLUA_EXACT_MIN (-((int64_t)1 << 53))
#define TvxLua_PushInt(L, i) lua_pushnumber(L, (lua_Number)(i))
#endif

#define TVXLUA_QUERY "tavrelonix.query"
#define TVXLUA_EDIT "tavrelonix.edit"

/* ------------------------------------------------------------------------
 * Arguments and failures
 */

/* A string argument (a number is taken as its text); C strings end at NUL,
 * so one that holds a NUL byte is refused rather than cut short. */
static const char *CheckString(lua_State *L, int iArg, const char *pszWhat)
{
    size_t uiLen;
    const char *psz = luaL_checklstring(L, iArg, &uiLen);
    if (strlen(psz) != uiLen) {
        lua_pushfstring(L, "%s holds a NUL byte", pszWhat);
        luaL_argerror(L, iArg, lua_tostring(L, -1));
    }
    return psz;
}

/* The optional type at iArg, as tavrelonix-get -t writes it: 1 with
 * *ptType, or 0 for nil. A malformed type raises, as does an integer type
 * whose values a Lua number cannot all hold exactly (uint64 in 5.4; in 5.1
 * and LuaJIT any beyond 2^53): it needs bounds within them. */
static int OptType(lua_State *L, int iArg, TvxType *ptType)
{
    if (lua_isnoneornil(L, iArg)) {
        return 0;
    }
    const char *pszTypeText = CheckString(L, iArg, "type");
    const char *pszReason = "";
    if (Tvx_TypeParse(pszTypeText, ptType, &pszReason) != TVX_OK) {
        lua_pushfstring(L, "bad type '%s': %s", pszTypeText, pszReason);
        luaL_argerror(L, iArg, lua_tostring(L, -1));
    }
    const int bFits = ptType->iKind == TVX_TYPE_INT    ? ptType->iMin >= TVXLUA_EXACT_MIN &&
                                                            ptType->iMax <= (int64_t)TVXLUA_EXACT_MAX
                      : ptType->iKind == TVX_TYPE_UINT ? ptType->uiMax <= TVXLUA_EXACT_MAX
                                                       : 1;
    if (!bFits) {
        char szRange[48];
        snprintf(szRange, sizeof szRange, "%lld..%llu", (long long)TVXLUA_EXACT_MIN,
                 (unsigned long long)TVXLUA_EXACT_MAX);
        lua_pushfstring(L, "type '%s' has values outside %s, which a Lua number does not hold exactly: bound it",
                        pszTypeText, szRange);
        luaL_argerror(L, iArg, lua_tostring(L, -1));
    }
    return 1;
}

/* A typed answer as Lua has it: a number, a boolean, a choice's word or a
 * string. */
static void PushValue(lua_State *L, const TvxType *ptType, const char *pText, size_t uiLen, const TvxValue *ptValue)
{
    switch (ptType->iKind) {
    case TVX_TYPE_INT: TvxLua_PushInt(L, ptValue->iInt); break;
    case TVX_TYPE_UINT: TvxLua_PushInt(L, ptValue->uiUint); break;
    case TVX_TYPE_BOOL: lua_pushboolean(L, ptValue->iInt != 0); break;
    default: lua_pushlstring(L, pText, uiLen); break;
    }
}

/* The optional wait in seconds; nil: -1, as long as it takes. */
static double OptWait(lua_State *L, int iArg)
{
    return lua_isnoneornil(L, iArg) ? -1.0 : (double)luaL_checknumber(L, iArg);
}

static void SetInteger(lua_State *L, const char *pszKey, lua_Integer i)
{
    lua_pushinteger(L, i);
    lua_setfield(L, -2, pszKey);
}

static void SetString(lua_State *L, const char *pszKey, const char *psz)
{
    lua_pushstring(L, psz);
    lua_setfield(L, -2, pszKey);
}

/* A failure as every call gives it: nil, the message the tools print, the
 * code, and a table of all the record holds. Returns 4. */
static int PushFailureOf(lua_State *L, int iCode, int iErrno, const char *pszFile, const char *pszPath,
                         unsigned long ulLine, unsigned long ulColumn, const char *pszMessage)
{
    lua_pushnil(L);
    lua_pushstring(L, pszMessage);
    lua_pushinteger(L, iCode);
    lua_createtable(L, 0, 7);
    SetInteger(L, "code", iCode);
    SetInteger(L, "errno", iErrno);
    SetString(L, "file", pszFile);
    SetString(L, "path", pszPath);
    SetInteger(L, "line", (lua_Integer)ulLine);
    SetInteger(L, "column", (lua_Integer)ulColumn);
    SetString(L, "message", pszMessage);
    return 4;
}

static int PushFailure(lua_State *L, const TvxError *ptError)
{
    return PushFailureOf(L, Tvx_ErrorCode(ptError), Tvx_ErrorErrno(ptError), Tvx_ErrorFile(ptError),
                         Tvx_ErrorPath(ptError), Tvx_ErrorLine(ptError), Tvx_ErrorColumn(ptError),
                         Tvx_ErrorMessage(ptError));
}

/* Memory the module itself could not have, worded as the library words it. */
static int PushNoMemory(lua_State *L, const char *pszFile)
{
    lua_pushfstring(L, "%s: out of memory", pszFile);
    return PushFailureOf(L, TVX_E_NOMEM, ENOMEM, pszFile, "", 0, 0, lua_tostring(L, -1));
}

/* ------------------------------------------------------------------------
 * Queries
 */

/* A query and the answers of a pass, kept as records of two lengths, the
 * path's and the text's bytes, and of a typed query the value (gathered in
 * C: the callback runs inside the library, where no Lua error may be
 * raised). */
typedef struct {
    TvxQuery *ptQuery;
    int bPaths; /* keep each answer's path too */
    int bTyped; /* tType is the query's type */
    TvxType tType;
    int bNoMemory;
    char *pBuf;
    size_t uiLen, uiCap, uiPos;
} TvxLuaQuery;

static void FreeQuery(TvxLuaQuery *pt)
{
    if (pt->ptQuery) {
        Tvx_QueryFree(pt->ptQuery);
        pt->ptQuery = NULL;
    }
    free(pt->pBuf);
    pt->pBuf = NULL;
    pt->uiLen = pt->uiCap = pt->uiPos = 0;
}

static int QueryGc(lua_State *L)
{
    FreeQuery((TvxLuaQuery *)luaL_checkudata(L, 1, TVXLUA_QUERY));
    return 0;
}

/* Frees the query once the call's iResults results are pushed. */
static int QueryDone(TvxLuaQuery *pt, int iResults)
{
    FreeQuery(pt);
    return iResults;
}

/* A new query of iMode on the stack; its ptQuery NULL when out of memory. */
static TvxLuaQuery *NewQuery(lua_State *L, int iMode)
{
    TvxLuaQuery *pt = (TvxLuaQuery *)lua_newuserdata(L, sizeof *pt);
    memset(pt, 0, sizeof *pt);
    luaL_getmetatable(L, TVXLUA_QUERY);
    lua_setmetatable(L, -2);
    pt->ptQuery = Tvx_QueryNew(iMode);
    return pt;
}

static int Reserve(TvxLuaQuery *pt, size_t uiMore)
{
    if (pt->uiCap - pt->uiLen >= uiMore) {
        return 1;
    }
    size_t uiCap = pt->uiCap ? pt->uiCap : 4096;
    while (uiCap - pt->uiLen < uiMore) {
        if (uiCap > (size_t)-1 / 2) {
            return 0;
        }
        uiCap *= 2;
    }
    char *pNew = (char *)realloc(pt->pBuf, uiCap);
    if (!pNew) {
        return 0;
    }
    pt->pBuf = pNew;
    pt->uiCap = uiCap;
    return 1;
}

static int Gather(void *pUser, const TvxAnswer *ptAnswer)
{
    TvxLuaQuery *pt = (TvxLuaQuery *)pUser;
    if (ptAnswer->iState != TVX_FOUND) {
        return 0; /* the run's failure says what is wrong with it */
    }
    size_t auiLen[2] = {pt->bPaths ? strlen(ptAnswer->pszPath) : 0, ptAnswer->uiLen};
    const size_t uiValue = pt->bTyped ? sizeof(TvxValue) : 0;
    if (!Reserve(pt, sizeof auiLen + auiLen[0] + auiLen[1] + uiValue)) {
        pt->bNoMemory = 1;
        return 1;
    }
    char *p = pt->pBuf + pt->uiLen;
    memcpy(p, auiLen, sizeof auiLen);
    memcpy(p + sizeof auiLen, ptAnswer->pszPath, auiLen[0]);
    memcpy(p + sizeof auiLen + auiLen[0], ptAnswer->pszText, auiLen[1]);
    if (uiValue != 0) {
        memcpy(p + sizeof auiLen + auiLen[0] + auiLen[1], ptAnswer->ptValue, uiValue);
    }
    pt->uiLen += sizeof auiLen + auiLen[0] + auiLen[1] + uiValue;
    return 0;
}

/* Pushes the next gathered answer: its text, or its path and text. Returns
 * the values pushed, 0 past the last. */
static int PushNext(lua_State *L, TvxLuaQuery *pt)
{
    size_t auiLen[2];
    if (pt->uiPos >= pt->uiLen) {
        return 0;
    }
    const char *p = pt->pBuf + pt->uiPos;
    memcpy(auiLen, p, sizeof auiLen);
    const char *pText = p + sizeof auiLen + auiLen[0];
    pt->uiPos += sizeof auiLen + auiLen[0] + auiLen[1];
    if (pt->bPaths) {
        lua_pushlstring(L, p + sizeof auiLen, auiLen[0]);
    }
    if (pt->bTyped) {
        TvxValue tValue;
        memcpy(&tValue, pText + auiLen[1], sizeof tValue);
        pt->uiPos += sizeof tValue;
        PushValue(L, &pt->tType, pText, auiLen[1], &tValue);
    } else {
        lua_pushlstring(L, pText, auiLen[1]);
    }
    return pt->bPaths ? 2 : 1;
}

/* Runs a query of TVX_QUERY_ALL or TVX_QUERY_LIST on the file, gathering
 * its answers: 0, or the failure pushed (and the count of its values). */
static int RunGathering(lua_State *L, TvxLuaQuery *pt, const char *pszFile, double dWait)
{
    if (!pt->ptQuery) {
        return PushNoMemory(L, pszFile);
    }
    if (Tvx_QueryWait(pt->ptQuery, dWait) != 0) {
        return PushFailure(L, Tvx_QueryError(pt->ptQuery));
    }
    if (Tvx_QueryFile(pt->ptQuery, pszFile, Gather, pt) != 0) {
        return pt->bNoMemory ? PushNoMemory(L, pszFile) : PushFailure(L, Tvx_QueryError(pt->ptQuery));
    }
    return 0;
}

/* Adds the paths of the table at iArg, in order; 0, or -1 when the library
 * refuses one (a wrong element raises). */
static int AddPaths(lua_State *L, TvxQuery *ptQuery, int iArg)
{
    size_t uiCount = TvxLua_RawLen(L, iArg);
    for (size_t i = 1; i <= uiCount; i++) {
        lua_rawgeti(L, iArg, (int)i);
        size_t uiLen;
        const char *pszPath = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &uiLen) : NULL;
        if (!pszPath || strlen(pszPath) != uiLen) {
            lua_pushfstring(L, pszPath ? "path %d holds a NUL byte" : "path %d is not a string", (int)i);
            luaL_argerror(L, iArg, lua_tostring(L, -1));
        }
        int iAdded = Tvx_QueryAdd(ptQuery, pszPath);
        lua_pop(L, 1);
        if (iAdded < 0) {
            return -1;
        }
    }
    return 0;
}

/* Pushes answer i: its text (or value), or nil when absent. */
static void PushAnswer(lua_State *L, const TvxLuaQuery *pt, size_t i)
{
    TvxAnswer tAnswer;
    if (Tvx_QueryAnswer(pt->ptQuery, i, &tAnswer) == 0 && tAnswer.iState == TVX_FOUND) {
        if (pt->bTyped && tAnswer.ptValue) {
            PushValue(L, &pt->tType, tAnswer.pszText, tAnswer.uiLen, tAnswer.ptValue);
        } else {
            lua_pushlstring(L, tAnswer.pszText, tAnswer.uiLen);
        }
    } else {
        lua_pushnil(L);
    }
}

/* tvx.get(file, path [, wait [, type]]): the text (or typed value), or
 * nil when there is none; tvx.get(file, {path, ...} [, wait [, type]]): a
 * table of them (n: how many), all from one pass. A failure: nil, message,
 * code, details. */
static int Get(lua_State *L)
{
    const char *pszFile = CheckString(L, 1, "file name");
    const int bTable = lua_istable(L, 2);
    if (!bTable) {
        CheckString(L, 2, "path");
    }
    const double dWait = OptWait(L, 3);
    TvxType tType;
    const int bTyped = OptType(L, 4, &tType);
    lua_settop(L, 4);
    TvxLuaQuery *pt = NewQuery(L, TVX_QUERY_PATHS);
    TvxQuery *ptQuery = pt->ptQuery;
    if (!ptQuery) {
        return QueryDone(pt, PushNoMemory(L, pszFile));
    }
    pt->bTyped = bTyped;
    pt->tType = tType;
    if (Tvx_QueryWait(ptQuery, dWait) != 0 || (bTyped && Tvx_QueryType(ptQuery, -1, &tType) != 0) ||
        (bTable ? AddPaths(L, ptQuery, 2) : Tvx_QueryAdd(ptQuery, lua_tostring(L, 2))) < 0 ||
        Tvx_QueryFile(ptQuery, pszFile, NULL, NULL) != 0) {
        return QueryDone(pt, PushFailure(L, Tvx_QueryError(ptQuery)));
    }
    const size_t uiCount = Tvx_QueryCount(ptQuery);
    for (size_t i = 0; i < uiCount; i++) {
        if (Tvx_QueryAnswerCheck(ptQuery, i) != 0) {
            return QueryDone(pt, PushFailure(L, Tvx_QueryError(ptQuery)));
        }
    }
    if (!bTable) {
        PushAnswer(L, pt, 0);
        return QueryDone(pt, 1);
    }
    lua_createtable(L, (int)uiCount, 1);
    for (size_t i = 0; i < uiCount; i++) {
        PushAnswer(L, pt, i);
        lua_rawseti(L, -2, (int)i + 1);
    }
    SetInteger(L, "n", (lua_Integer)uiCount);
    return QueryDone(pt, 1);
}

/* tvx.get_all(file, path [, wait [, type]]): the text (or typed value) of
 * every element (or attribute) the path names, in document order; {} for
 * none. */
static int GetAll(lua_State *L)
{
    const char *pszFile = CheckString(L, 1, "file name");
    const char *pszPath = CheckString(L, 2, "path");
    const double dWait = OptWait(L, 3);
    TvxType tType;
    const int bTyped = OptType(L, 4, &tType);
    lua_settop(L, 4);
    TvxLuaQuery *pt = NewQuery(L, TVX_QUERY_ALL);
    pt->bTyped = bTyped;
    pt->tType = tType;
    if (pt->ptQuery && ((bTyped && Tvx_QueryType(pt->ptQuery, -1, &tType) != 0) ||
                        Tvx_QueryAdd(pt->ptQuery, pszPath) < 0)) {
        return QueryDone(pt, PushFailure(L, Tvx_QueryError(pt->ptQuery)));
    }
    int iFailed = RunGathering(L, pt, pszFile, dWait);
    if (iFailed) {
        return QueryDone(pt, iFailed);
    }
    lua_newtable(L);
    for (int i = 1; PushNext(L, pt); i++) {
        lua_rawseti(L, -2, i);
    }
    return QueryDone(pt, 1);
}

static int ItemsNext(lua_State *L)
{
    TvxLuaQuery *pt = (TvxLuaQuery *)lua_touserdata(L, lua_upvalueindex(1));
    int iPushed = PushNext(L, pt);
    if (!iPushed) {
        FreeQuery(pt); /* the loop is over: the listing need not wait for the collector */
    }
    return iPushed;
}

/* tvx.items(file [, wait]): an iterator of path, text over the listing. The
 * whole listing is read in this call, in one pass under the lock, so the
 * loop sees one version of the file and holds no lock while it runs. */
static int Items(lua_State *L)
{
    const char *pszFile = CheckString(L, 1, "file name");
    const double dWait = OptWait(L, 2);
    lua_settop(L, 2);
    TvxLuaQuery *pt = NewQuery(L, TVX_QUERY_LIST);
    pt->bPaths = 1;
    int iFailed = RunGathering(L, pt, pszFile, dWait);
    if (iFailed) {
        return QueryDone(pt, iFailed);
    }
    Tvx_QueryFree(pt->ptQuery); /* the listing stays */
    pt->ptQuery = NULL;
    lua_pushcclosure(L, ItemsNext, 1);
    return 1;
}

/* ------------------------------------------------------------------------
 * Changes
 */

typedef struct {
    TvxChange *ptChange;
    int bEnded;  /* the edit function has returned or raised */
    int bFailed; /* an operation was refused: nothing may be committed */
} TvxLuaEdit;

/* Frees the change (abandoning what was not committed) once the call's
 * iResults results are pushed. */
static int EditDone(TvxLuaEdit *pt, int iResults)
{
    if (pt->ptChange) {
        Tvx_ChangeFree(pt->ptChange);
        pt->ptChange = NULL;
    }
    return iResults;
}

static int EditGc(lua_State *L)
{
    return EditDone((TvxLuaEdit *)luaL_checkudata(L, 1, TVXLUA_EDIT), 0);
}

static const char *EditMessage(const TvxLuaEdit *pt)
{
    return Tvx_ErrorMessage(Tvx_ChangeError(pt->ptChange));
}

#define TVXLUA_SET 0
#define TVXLUA_ADD 1
#define TVXLUA_DELETE 2

/* e:set(path, value), e:add(path, value), e:delete(path). A refused
 * operation raises its message, and the edit then commits nothing: the
 * first refusal stays the edit's failure, raised again by any later call. */
static int Operation(lua_State *L, int iKind)
{
    TvxLuaEdit *pt = (TvxLuaEdit *)luaL_checkudata(L, 1, TVXLUA_EDIT);
    const char *pszPath = CheckString(L, 2, "path");
    const char *pszValue = iKind == TVXLUA_DELETE ? NULL : CheckString(L, 3, "value");
    if (pt->bEnded || !pt->ptChange) {
        return luaL_error(L, "the edit has ended: its operations belong inside its function");
    }
    if (!pt->bFailed) {
        int iResult = iKind == TVXLUA_SET   ? Tvx_ChangeSet(pt->ptChange, pszPath, pszValue)
                      : iKind == TVXLUA_ADD ? Tvx_ChangeAdd(pt->ptChange, pszPath, pszValue)
                                            : Tvx_ChangeDelete(pt->ptChange, pszPath);
        if (iResult == 0) {
            return 0;
        }
        pt->bFailed = 1;
    }
    lua_pushstring(L, EditMessage(pt));
    return lua_error(L);
}

static int EditSet(lua_State *L)
{
    return Operation(L, TVXLUA_SET);
}

static int EditAdd(lua_State *L)
{
    return Operation(L, TVXLUA_ADD);
}

static int EditDelete(lua_State *L)
{
    return Operation(L, TVXLUA_DELETE);
}

/* true; true, note, TVX_E_UNSYNCED, details when the new version is in
 * place but may not survive a power cut; or the failure. */
static int Commit(lua_State *L, TvxLuaEdit *pt)
{
    const int iResult = Tvx_ChangeCommit(pt->ptChange);
    if (iResult == TVX_DONE) {
        lua_pushboolean(L, 1);
        return EditDone(pt, 1);
    }
    PushFailure(L, Tvx_ChangeError(pt->ptChange));
    if (iResult == TVX_UNSYNCED) {
        lua_pushboolean(L, 1);
        lua_replace(L, -5);
    }
    return EditDone(pt, 4);
}

/* The new version as a string, the file unchanged; or the failure. The
 * buffer grows to the length asked for, should the file grow meanwhile. */
static int Preview(lua_State *L, TvxLuaEdit *pt)
{
    size_t uiSize = 16384;
    for (int iTry = 0;; iTry++) {
        char *pBuf = (char *)lua_newuserdata(L, uiSize);
        size_t uiLen = 0;
        const int iResult = Tvx_ChangePreviewBuffer(pt->ptChange, pBuf, uiSize, &uiLen);
        if (iResult == TVX_DONE) {
            lua_pushlstring(L, pBuf, uiLen);
            return EditDone(pt, 1);
        }
        if (iResult != TVX_FAILED || Tvx_ErrorCode(Tvx_ChangeError(pt->ptChange)) != TVX_E_TOO_LARGE ||
            uiLen <= uiSize || iTry == 8) {
            return EditDone(pt, PushFailure(L, Tvx_ChangeError(pt->ptChange)));
        }
        lua_pop(L, 1);
        uiSize = uiLen;
    }
}

/* tvx.edit(file, function(e) ... end [, wait]) and tvx.preview: runs the
 * function with an edit handle, then commits (or previews) what it asked
 * for. An error the function raises is raised again once the change is
 * freed, the file untouched; a refused operation is the call's failure. */
static int RunEdit(lua_State *L, int bPreview)
{
    const char *pszFile = CheckString(L, 1, "file name");
    luaL_checktype(L, 2, LUA_TFUNCTION);
    const double dWait = OptWait(L, 3);
    lua_settop(L, 3);
    TvxLuaEdit *pt = (TvxLuaEdit *)lua_newuserdata(L, sizeof *pt);
    memset(pt, 0, sizeof *pt);
    luaL_getmetatable(L, TVXLUA_EDIT);
    lua_setmetatable(L, -2);
    pt->ptChange = Tvx_ChangeNew(pszFile);
    if (!pt->ptChange) {
        return PushNoMemory(L, pszFile);
    }
    if (Tvx_ChangeWait(pt->ptChange, dWait) != 0) {
        return EditDone(pt, PushFailure(L, Tvx_ChangeError(pt->ptChange)));
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 4);
    const int iStatus = lua_pcall(L, 1, 0, 0);
    pt->bEnded = 1;
    if (iStatus != 0) {
        /* The refusal an operation raised, unless the function caught it
         * and raised something of its own. */
        const char *pszRaised = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : NULL;
        if (pt->bFailed && pszRaised && strcmp(pszRaised, EditMessage(pt)) == 0) {
            return EditDone(pt, PushFailure(L, Tvx_ChangeError(pt->ptChange)));
        }
        EditDone(pt, 0);
        return lua_error(L);
    }
    if (pt->bFailed) {
        return EditDone(pt, PushFailure(L, Tvx_ChangeError(pt->ptChange)));
    }
    return bPreview ? Preview(L, pt) : Commit(L, pt);
}

static int Edit(lua_State *L)
{
    return RunEdit(L, 0);
}

static int PreviewEdit(lua_State *L)
{
    return RunEdit(L, 1);
}

/* ------------------------------------------------------------------------
 * The module
 */

static const struct {
    const char *pszName;
    int iCode;
} atCodes[] = {
    {"E_NOMEM", TVX_E_NOMEM},       {"E_SYSTEM", TVX_E_SYSTEM},       {"E_LOCKED", TVX_E_LOCKED},
    {"E_PARSE", TVX_E_PARSE},       {"E_PATH", TVX_E_PATH},           {"E_VALUE", TVX_E_VALUE},
    {"E_TOO_LONG", TVX_E_TOO_LONG}, {"E_SEVERAL", TVX_E_SEVERAL},     {"E_ABSENT", TVX_E_ABSENT},
    {"E_NOT_REGULAR", TVX_E_NOT_REGULAR}, {"E_ENCODING", TVX_E_ENCODING}, {"E_TOO_LARGE", TVX_E_TOO_LARGE},
    {"E_ROOT", TVX_E_ROOT},         {"E_STRUCTURE", TVX_E_STRUCTURE}, {"E_POSITION", TVX_E_POSITION},
    {"E_CONFLICT", TVX_E_CONFLICT}, {"E_ENTITY", TVX_E_ENTITY},       {"E_BROKEN", TVX_E_BROKEN},
    {"E_UNSYNCED", TVX_E_UNSYNCED}, {"E_TYPE", TVX_E_TYPE},           {"E_STOPPED", TVX_E_STOPPED},
    {"E_USAGE", TVX_E_USAGE},
};

static const luaL_Reg atFunctions[] = {
    {"get", Get}, {"get_all", GetAll}, {"items", Items}, {"edit", Edit}, {"preview", PreviewEdit}, {NULL, NULL},
};
static const luaL_Reg atQueryMeta[] = {{"__gc", QueryGc}, {NULL, NULL}};
static const luaL_Reg atEditMeta[] = {{"__gc", EditGc}, {NULL, NULL}};
static const luaL_Reg atEditMethods[] = {
    {"set", EditSet}, {"add", EditAdd}, {"delete", EditDelete}, {NULL, NULL},
};

__attribute__((visibility("default"))) int luaopen_tavrelonix(lua_State *L)
{
    luaL_newmetatable(L, TVXLUA_QUERY);
    TvxLua_SetFuncs(L, atQueryMeta);
    luaL_newmetatable(L, TVXLUA_EDIT);
    TvxLua_SetFuncs(L, atEditMeta);
    lua_newtable(L);
    TvxLua_SetFuncs(L, atEditMethods);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 2);

    lua_newtable(L);
    TvxLua_SetFuncs(L, atFunctions);
    for (size_t i = 0; i < sizeof atCodes / sizeof atCodes[0]; i++) {
        SetInteger(L, atCodes[i].pszName, atCodes[i].iCode);
    }
    SetString(L, "_VERSION", TAVRELONIX_VERSION);
    return 1;
}
