/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix_module.cpp - tavrelonix._tavrelonix: the queries and changes
 * of libtavrelonix-edit for Python 3, on the stable ABI (abi3, 3.10 on).
 *
 * Each call converts its arguments, runs the library without the GIL and
 * converts what it gives back; a failure's record goes to the factory that
 * the package (tavrelonix/__init__.py) installs, which picks the
 * exception's class. No rule of the engine is repeated here.
 *
 * In the library's dialect: no exceptions, RTTI or C++ run time.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "tavrelonix-edit.h"

namespace {

struct ModuleState {
    PyObject *pFactory;    /* makes an exception from a record; null until set */
    PyObject *pChangeType; /* Change */
};

ModuleState *StateOf(PyObject *pModule)
{
    return static_cast<ModuleState *>(PyModule_GetState(pModule));
}

/* A reference dropped when its owner goes. */
class Ref {
public:
    explicit Ref(PyObject *p = nullptr) : m_p(p) {}
    ~Ref() { Py_XDECREF(m_p); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    PyObject *Get() const { return m_p; }
    PyObject **Out() { return &m_p; }
    /* Hands the reference over. */
    PyObject *Release()
    {
        PyObject *p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    PyObject *m_p;
};

class QueryHandle {
public:
    explicit QueryHandle(int iMode) : m_pt(Tvx_QueryNew(iMode)) {}
    ~QueryHandle() { Tvx_QueryFree(m_pt); }
    QueryHandle(const QueryHandle &) = delete;
    QueryHandle &operator=(const QueryHandle &) = delete;
    TvxQuery *Get() const { return m_pt; }

private:
    TvxQuery *m_pt;
};

/* Text from the library: the document's texts and paths are UTF-8; a
 * message may hold a file name in any bytes. */
PyObject *TextOf(const char *psz, size_t uiLen, const char *pszErrors = nullptr)
{
    return PyUnicode_DecodeUTF8(psz, static_cast<Py_ssize_t>(uiLen), pszErrors);
}

/*
 * Raises the record's failure: the factory is called with (code, errno,
 * file, path, line, column, message) and its result raised. Returns null,
 * for "return Raise(...)".
 */
PyObject *Raise(PyObject *pModule, const TvxError *ptError)
{
    const char *pszMessage = Tvx_ErrorMessage(ptError);
    const char *pszPath = Tvx_ErrorPath(ptError);
    Ref tMessage(TextOf(pszMessage, strlen(pszMessage), "backslashreplace"));
    Ref tFile(PyUnicode_DecodeFSDefault(Tvx_ErrorFile(ptError)));
    Ref tPath(TextOf(pszPath, strlen(pszPath), "backslashreplace"));
    if (tMessage.Get() == nullptr || tFile.Get() == nullptr || tPath.Get() == nullptr) {
        return nullptr;
    }
    PyObject *pFactory = StateOf(pModule)->pFactory;
    if (pFactory == nullptr) {
        PyErr_SetObject(PyExc_RuntimeError, tMessage.Get());
        return nullptr;
    }
    Ref tError(PyObject_CallFunction(pFactory, "iiOOkkO", Tvx_ErrorCode(ptError), Tvx_ErrorErrno(ptError),
                                     tFile.Get(), tPath.Get(), Tvx_ErrorLine(ptError),
                                     Tvx_ErrorColumn(ptError), tMessage.Get()));
    if (tError.Get() != nullptr) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(tError.Get())), tError.Get());
    }
    return nullptr;
}

/*
 * The UTF-8 of a str argument, valid while the object lives; null with
 * TypeError for another type and ValueError for a NUL, which would cut the
 * library's C string short.
 */
const char *Utf8Of(PyObject *pObj, const char *pszWhat)
{
    if (!PyUnicode_Check(pObj)) {
        Ref tName(PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(pObj)), "__name__"));
        if (tName.Get() != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s must be str, not %U", pszWhat, tName.Get());
        }
        return nullptr;
    }
    Py_ssize_t iLen = 0;
    const char *psz = PyUnicode_AsUTF8AndSize(pObj, &iLen);
    if (psz != nullptr && strlen(psz) != static_cast<size_t>(iLen)) {
        PyErr_Format(PyExc_ValueError, "embedded null character in %s", pszWhat);
        return nullptr;
    }
    return psz;
}

/*
 * Gives a handle its defaults, lowest first: pDefaults None or any
 * sequence of files (str, bytes, os.PathLike); the library copies each
 * name. False with the exception set.
 */
template <typename T>
bool AddDefaults(PyObject *pModule, T *pt, PyObject *pDefaults, int (*pfnAdd)(T *, const char *),
                 const TvxError *(*pfnError)(const T *))
{
    if (pDefaults == nullptr || pDefaults == Py_None) {
        return true;
    }
    Ref tFiles(PySequence_Tuple(pDefaults));
    if (tFiles.Get() == nullptr) {
        return false;
    }
    const Py_ssize_t iCount = PyTuple_Size(tFiles.Get());
    for (Py_ssize_t i = 0; i < iCount; ++i) {
        Ref tFile;
        if (PyUnicode_FSConverter(PyTuple_GetItem(tFiles.Get(), i), tFile.Out()) == 0) {
            return false;
        }
        if (pfnAdd(pt, PyBytes_AsString(tFile.Get())) < 0) {
            Raise(pModule, pfnError(pt));
            return false;
        }
    }
    return true;
}

/* ------------------------------------------------------------------------
 * Queries
 */

/* A type argument: None, or a str that Tvx_TypeParse reads. The words of a
 * choice point into the str's UTF-8, which the argument keeps alive; the
 * query copies them anyway. */
struct TypeArg {
    PyObject *pTypeText = Py_None;
    TvxType tType{};
    bool bTyped = false;
};

/* Reads the type argument: false with TypeError or ValueError ("bad type
 * 'int8:5..1': MIN is above MAX"), before anything is read. */
bool ParseType(TypeArg *ptArg)
{
    if (ptArg->pTypeText == Py_None) {
        return true;
    }
    const char *pszTypeText = Utf8Of(ptArg->pTypeText, "type");
    if (pszTypeText == nullptr) {
        return false;
    }
    const char *pszReason = "";
    if (Tvx_TypeParse(pszTypeText, &ptArg->tType, &pszReason) != TVX_OK) {
        PyErr_Format(PyExc_ValueError, "bad type '%U': %s", ptArg->pTypeText, pszReason);
        return false;
    }
    ptArg->bTyped = true;
    return true;
}

/* A found answer as Python has it: the value of a typed one (an int, a
 * bool, a choice's word, a string), else the text. */
PyObject *AnswerObject(const TypeArg &tType, const char *pszText, size_t uiLen, const TvxValue *ptValue)
{
    if (!tType.bTyped || ptValue == nullptr) {
        return TextOf(pszText, uiLen);
    }
    switch (tType.tType.iKind) {
    case TVX_TYPE_INT: return PyLong_FromLongLong(ptValue->iInt);
    case TVX_TYPE_UINT: return PyLong_FromUnsignedLongLong(ptValue->uiUint);
    case TVX_TYPE_BOOL: return PyBool_FromLong(static_cast<long>(ptValue->iInt));
    default: return TextOf(pszText, uiLen);
    }
}

/*
 * Answers gathered without the GIL, as records of the path's length, the
 * path, the text's length, the text, the value (zero for an untyped
 * answer) and the layer, turned into Python objects once the pass is over.
 */
struct Collected {
    char *p;
    size_t uiLen;
    size_t uiSize;
    size_t uiCount;
    bool bFailed;
};

bool CollectBytes(Collected *ptCollected, const void *pData, size_t uiLen)
{
    if (ptCollected->uiSize - ptCollected->uiLen < uiLen) {
        size_t uiSize = ptCollected->uiSize != 0 ? ptCollected->uiSize : 4096;
        while (uiSize - ptCollected->uiLen < uiLen) {
            uiSize *= 2;
        }
        char *p = static_cast<char *>(realloc(ptCollected->p, uiSize));
        if (p == nullptr) {
            return false;
        }
        ptCollected->p = p;
        ptCollected->uiSize = uiSize;
    }
    memcpy(ptCollected->p + ptCollected->uiLen, pData, uiLen);
    ptCollected->uiLen += uiLen;
    return true;
}

const TvxValue s_tNoValue = {0, 0};

/* The callback: stops the pass when memory runs out. */
int CollectAnswer(void *pUser, const TvxAnswer *ptAnswer)
{
    Collected *ptCollected = static_cast<Collected *>(pUser);
    const size_t uiPathLen = strlen(ptAnswer->pszPath);
    if (!CollectBytes(ptCollected, &uiPathLen, sizeof uiPathLen) ||
        !CollectBytes(ptCollected, ptAnswer->pszPath, uiPathLen) ||
        !CollectBytes(ptCollected, &ptAnswer->uiLen, sizeof ptAnswer->uiLen) ||
        !CollectBytes(ptCollected, ptAnswer->pszText, ptAnswer->uiLen) ||
        !CollectBytes(ptCollected, ptAnswer->ptValue != nullptr ? ptAnswer->ptValue : &s_tNoValue,
                      sizeof(TvxValue)) ||
        !CollectBytes(ptCollected, &ptAnswer->uiLayer, sizeof ptAnswer->uiLayer)) {
        ptCollected->bFailed = true;
        return 1;
    }
    ++ptCollected->uiCount;
    return 0;
}

/* One string of a record at *puiAt, which moves past it; with ptType,
 * the value after it too, as AnswerObject gives it. */
PyObject *CollectedText(const Collected &tCollected, size_t *puiAt, const TypeArg *ptType = nullptr)
{
    size_t uiLen;
    memcpy(&uiLen, tCollected.p + *puiAt, sizeof uiLen);
    const char *psz = tCollected.p + *puiAt + sizeof uiLen;
    *puiAt += sizeof uiLen + uiLen;
    if (ptType == nullptr) {
        return TextOf(psz, uiLen);
    }
    TvxValue tValue;
    memcpy(&tValue, tCollected.p + *puiAt, sizeof tValue);
    *puiAt += sizeof tValue;
    return AnswerObject(*ptType, psz, uiLen, &tValue);
}

/* What a listing's records become. */
enum { SHAPE_TEXTS, SHAPE_PAIRS, SHAPE_TRIPLES };

/* The records as a list of texts (or values), of (path, text) tuples, or
 * of (path, text, layer) tuples. */
PyObject *CollectedList(const Collected &tCollected, int iShape, const TypeArg &tType)
{
    Ref tList(PyList_New(static_cast<Py_ssize_t>(tCollected.uiCount)));
    size_t uiAt = 0;
    for (size_t i = 0; tList.Get() != nullptr && i < tCollected.uiCount; ++i) {
        Ref tPath(CollectedText(tCollected, &uiAt));
        Ref tText(CollectedText(tCollected, &uiAt, &tType));
        size_t uiLayer;
        memcpy(&uiLayer, tCollected.p + uiAt, sizeof uiLayer);
        uiAt += sizeof uiLayer;
        Ref tLayer(iShape == SHAPE_TRIPLES ? PyLong_FromSize_t(uiLayer) : nullptr);
        if (tPath.Get() == nullptr || tText.Get() == nullptr || (iShape == SHAPE_TRIPLES && tLayer.Get() == nullptr)) {
            return nullptr;
        }
        PyObject *pItem = iShape == SHAPE_TEXTS   ? tText.Release()
                          : iShape == SHAPE_PAIRS ? PyTuple_Pack(2, tPath.Get(), tText.Get())
                                                  : PyTuple_Pack(3, tPath.Get(), tText.Get(), tLayer.Get());
        if (pItem == nullptr || PyList_SetItem(tList.Get(), static_cast<Py_ssize_t>(i), pItem) < 0) {
            return nullptr;
        }
    }
    return tList.Release();
}

/* Runs a query on a file by name, or on iFd (named pszFile) when not -1. */
int RunQuery(TvxQuery *ptQuery, const char *pszFile, int iFd, Collected *ptCollected)
{
    const TvxAnswerFn pfnAnswer = ptCollected != nullptr ? CollectAnswer : nullptr;
    int iResult;
    Py_BEGIN_ALLOW_THREADS
    iResult = iFd >= 0 ? Tvx_QueryFd(ptQuery, iFd, pszFile, pfnAnswer, ptCollected)
                       : Tvx_QueryFile(ptQuery, pszFile, pfnAnswer, ptCollected);
    Py_END_ALLOW_THREADS
    return iResult;
}

/* Gives the query its paths (any sequence of str), their type, its wait
 * and its defaults. */
bool PrepareQuery(PyObject *pModule, TvxQuery *ptQuery, PyObject *pPaths, const TypeArg &tType, double dWait,
                  PyObject *pDefaults)
{
    Ref tPaths(pPaths != nullptr ? PySequence_Tuple(pPaths) : PyTuple_New(0));
    if (tPaths.Get() == nullptr) {
        return false;
    }
    const Py_ssize_t iCount = PyTuple_Size(tPaths.Get());
    for (Py_ssize_t i = 0; i < iCount; ++i) {
        const char *pszPath = Utf8Of(PyTuple_GetItem(tPaths.Get(), i), "path");
        if (pszPath == nullptr) {
            return false;
        }
        if (Tvx_QueryAdd(ptQuery, pszPath) < 0) {
            Raise(pModule, Tvx_QueryError(ptQuery));
            return false;
        }
    }
    if ((tType.bTyped && Tvx_QueryType(ptQuery, -1, &tType.tType) < 0) || Tvx_QueryWait(ptQuery, dWait) < 0) {
        Raise(pModule, Tvx_QueryError(ptQuery));
        return false;
    }
    return AddDefaults(pModule, ptQuery, pDefaults, Tvx_QueryDefaults, Tvx_QueryError);
}

/* The answers of TVX_QUERY_PATHS: a text (or a typed value), or None for
 * an absent one; any other answer raises, as the tools refuse it. */
PyObject *PathAnswers(PyObject *pModule, TvxQuery *ptQuery, const TypeArg &tType)
{
    const size_t uiCount = Tvx_QueryCount(ptQuery);
    Ref tList(PyList_New(static_cast<Py_ssize_t>(uiCount)));
    for (size_t i = 0; tList.Get() != nullptr && i < uiCount; ++i) {
        TvxAnswer tAnswer;
        if (Tvx_QueryAnswer(ptQuery, i, &tAnswer) < 0 || Tvx_QueryAnswerCheck(ptQuery, i) < 0) {
            return Raise(pModule, Tvx_QueryError(ptQuery));
        }
        PyObject *pItem = Py_None;
        if (tAnswer.iState == TVX_FOUND) {
            pItem = AnswerObject(tType, tAnswer.pszText, tAnswer.uiLen, tAnswer.ptValue);
        } else {
            Py_INCREF(pItem);
        }
        if (pItem == nullptr || PyList_SetItem(tList.Get(), static_cast<Py_ssize_t>(i), pItem) < 0) {
            return nullptr;
        }
    }
    return tList.Release();
}

/* The arguments every query takes: file, paths (or path), wait, fd, type,
 * defaults. */
struct QueryArgs {
    Ref tFile; /* bytes, from PyUnicode_FSConverter */
    PyObject *pPaths = nullptr;
    double dWait = -1;
    int iFd = -1;
    TypeArg tType;
    PyObject *pDefaults = Py_None;
};

/* _tavrelonix.get(file, paths, wait=-1, fd=-1, type=None, defaults=None):
 * a list, one item per path. */
PyObject *ModuleGet(PyObject *pModule, PyObject *pArgs, PyObject *pKw)
{
    static const char *s_apszKw[] = {"file", "paths", "wait", "fd", "type", "defaults", nullptr};
    QueryArgs tArgs;
    if (!PyArg_ParseTupleAndKeywords(pArgs, pKw, "O&O|diOO:get", const_cast<char **>(s_apszKw),
                                     PyUnicode_FSConverter, tArgs.tFile.Out(), &tArgs.pPaths, &tArgs.dWait,
                                     &tArgs.iFd, &tArgs.tType.pTypeText, &tArgs.pDefaults) ||
        !ParseType(&tArgs.tType)) {
        return nullptr;
    }
    QueryHandle tQuery(TVX_QUERY_PATHS);
    if (tQuery.Get() == nullptr) {
        return PyErr_NoMemory();
    }
    if (!PrepareQuery(pModule, tQuery.Get(), tArgs.pPaths, tArgs.tType, tArgs.dWait, tArgs.pDefaults)) {
        return nullptr;
    }
    if (RunQuery(tQuery.Get(), PyBytes_AsString(tArgs.tFile.Get()), tArgs.iFd, nullptr) < 0) {
        return Raise(pModule, Tvx_QueryError(tQuery.Get()));
    }
    return PathAnswers(pModule, tQuery.Get(), tArgs.tType);
}

/* A query of every answer (TVX_QUERY_ALL of one path, or TVX_QUERY_LIST),
 * as CollectedList gives it. */
PyObject *CollectingQuery(PyObject *pModule, int iMode, const QueryArgs &tArgs, int iShape)
{
    QueryHandle tQuery(iMode);
    if (tQuery.Get() == nullptr) {
        return PyErr_NoMemory();
    }
    Ref tPaths(tArgs.pPaths != nullptr ? PyTuple_Pack(1, tArgs.pPaths) : nullptr);
    if (tArgs.pPaths != nullptr && tPaths.Get() == nullptr) {
        return nullptr;
    }
    if (!PrepareQuery(pModule, tQuery.Get(), tPaths.Get(), tArgs.tType, tArgs.dWait, tArgs.pDefaults)) {
        return nullptr;
    }
    Collected tCollected = {nullptr, 0, 0, 0, false};
    const int iResult = RunQuery(tQuery.Get(), PyBytes_AsString(tArgs.tFile.Get()), tArgs.iFd, &tCollected);
    PyObject *pResult;
    if (tCollected.bFailed) {
        pResult = PyErr_NoMemory();
    } else if (iResult < 0) {
        pResult = Raise(pModule, Tvx_QueryError(tQuery.Get()));
    } else {
        pResult = CollectedList(tCollected, iShape, tArgs.tType);
    }
    free(tCollected.p);
    return pResult;
}

/* _tavrelonix.get_all(file, path, wait=-1, fd=-1, type=None,
 * defaults=None): every occurrence's text (or value). */
PyObject *ModuleGetAll(PyObject *pModule, PyObject *pArgs, PyObject *pKw)
{
    static const char *s_apszKw[] = {"file", "path", "wait", "fd", "type", "defaults", nullptr};
    QueryArgs tArgs;
    if (!PyArg_ParseTupleAndKeywords(pArgs, pKw, "O&O|diOO:get_all", const_cast<char **>(s_apszKw),
                                     PyUnicode_FSConverter, tArgs.tFile.Out(), &tArgs.pPaths, &tArgs.dWait,
                                     &tArgs.iFd, &tArgs.tType.pTypeText, &tArgs.pDefaults) ||
        !ParseType(&tArgs.tType)) {
        return nullptr;
    }
    return CollectingQuery(pModule, TVX_QUERY_ALL, tArgs, SHAPE_TEXTS);
}

/* _tavrelonix.items(file, wait=-1, fd=-1, defaults=None, layers=False):
 * the listing as (path, text) tuples, or (path, text, layer) with layers,
 * the layer 0 the lowest. */
PyObject *ModuleItems(PyObject *pModule, PyObject *pArgs, PyObject *pKw)
{
    static const char *s_apszKw[] = {"file", "wait", "fd", "defaults", "layers", nullptr};
    QueryArgs tArgs;
    int bLayers = 0;
    if (!PyArg_ParseTupleAndKeywords(pArgs, pKw, "O&|diOp:items", const_cast<char **>(s_apszKw),
                                     PyUnicode_FSConverter, tArgs.tFile.Out(), &tArgs.dWait, &tArgs.iFd,
                                     &tArgs.pDefaults, &bLayers)) {
        return nullptr;
    }
    return CollectingQuery(pModule, TVX_QUERY_LIST, tArgs, bLayers ? SHAPE_TRIPLES : SHAPE_PAIRS);
}

/* _tavrelonix.set_error_factory(callable): how records become exceptions. */
PyObject *ModuleSetErrorFactory(PyObject *pModule, PyObject *pFactory)
{
    if (!PyCallable_Check(pFactory)) {
        PyErr_SetString(PyExc_TypeError, "the error factory must be callable");
        return nullptr;
    }
    ModuleState *ptState = StateOf(pModule);
    PyObject *pOld = ptState->pFactory;
    Py_INCREF(pFactory);
    ptState->pFactory = pFactory;
    Py_XDECREF(pOld);
    Py_RETURN_NONE;
}

/* ------------------------------------------------------------------------
 * Changes
 */

struct ChangeObject {
    PyObject_HEAD
    TvxChange *ptChange;
    /* Set while the library works without the GIL: the handle takes one
     * thread at a time. */
    bool bBusy;
};

ChangeObject *ChangeOf(PyObject *pSelf)
{
    return reinterpret_cast<ChangeObject *>(pSelf);
}

PyObject *ModuleOf(PyObject *pSelf)
{
    return PyType_GetModule(Py_TYPE(pSelf));
}

/* The handle, or null with RuntimeError when another thread uses it. */
TvxChange *Available(PyObject *pSelf)
{
    if (ChangeOf(pSelf)->bBusy) {
        PyErr_SetString(PyExc_RuntimeError, "the edit is in use by another thread");
        return nullptr;
    }
    return ChangeOf(pSelf)->ptChange;
}

PyObject *ChangeNew(PyTypeObject *ptType, PyObject *pArgs, PyObject *pKw)
{
    static const char *s_apszKw[] = {"file", "defaults", nullptr};
    Ref tFile;
    PyObject *pDefaults = Py_None;
    if (!PyArg_ParseTupleAndKeywords(pArgs, pKw, "O&|O:Change", const_cast<char **>(s_apszKw),
                                     PyUnicode_FSConverter, tFile.Out(), &pDefaults)) {
        return nullptr;
    }
    allocfunc pfnAlloc = reinterpret_cast<allocfunc>(PyType_GetSlot(ptType, Py_tp_alloc));
    Ref tSelf(pfnAlloc(ptType, 0));
    if (tSelf.Get() == nullptr) {
        return nullptr;
    }
    ChangeOf(tSelf.Get())->ptChange = Tvx_ChangeNew(PyBytes_AsString(tFile.Get()));
    ChangeOf(tSelf.Get())->bBusy = false;
    if (ChangeOf(tSelf.Get())->ptChange == nullptr) {
        return PyErr_NoMemory();
    }
    if (!AddDefaults(PyType_GetModule(ptType), ChangeOf(tSelf.Get())->ptChange, pDefaults, Tvx_ChangeDefaults,
                     Tvx_ChangeError)) {
        return nullptr;
    }
    return tSelf.Release();
}

void ChangeDealloc(PyObject *pSelf)
{
    PyTypeObject *ptType = Py_TYPE(pSelf);
    TvxChange *ptChange = ChangeOf(pSelf)->ptChange;
    /* Abandons what was not committed and lets the lock go. */
    if (ptChange != nullptr) {
        Py_BEGIN_ALLOW_THREADS
        Tvx_ChangeFree(ptChange);
        Py_END_ALLOW_THREADS
    }
    freefunc pfnFree = reinterpret_cast<freefunc>(PyType_GetSlot(ptType, Py_tp_free));
    pfnFree(pSelf);
    Py_DECREF(ptType);
}

/* Change.lock(wait): opens, locks and reads the file. */
PyObject *ChangeLock(PyObject *pSelf, PyObject *pArgs)
{
    double dWait = -1;
    TvxChange *ptChange = Available(pSelf);
    if (ptChange == nullptr || !PyArg_ParseTuple(pArgs, "|d:lock", &dWait)) {
        return nullptr;
    }
    if (Tvx_ChangeWait(ptChange, dWait) < 0) {
        return Raise(ModuleOf(pSelf), Tvx_ChangeError(ptChange));
    }
    int iResult;
    ChangeOf(pSelf)->bBusy = true;
    Py_BEGIN_ALLOW_THREADS
    iResult = Tvx_ChangeLock(ptChange);
    Py_END_ALLOW_THREADS
    ChangeOf(pSelf)->bBusy = false;
    if (iResult < 0) {
        return Raise(ModuleOf(pSelf), Tvx_ChangeError(ptChange));
    }
    Py_RETURN_NONE;
}

/* Change.set(path, value), Change.add(path, value): checked at once. */
PyObject *ChangeOperation(PyObject *pSelf, PyObject *pArgs, bool bAdd)
{
    PyObject *pPath;
    PyObject *pValue;
    TvxChange *ptChange = Available(pSelf);
    if (ptChange == nullptr || !PyArg_ParseTuple(pArgs, bAdd ? "OO:add" : "OO:set", &pPath, &pValue)) {
        return nullptr;
    }
    const char *pszPath = Utf8Of(pPath, "path");
    const char *pszValue = pszPath != nullptr ? Utf8Of(pValue, "value") : nullptr;
    if (pszValue == nullptr) {
        return nullptr;
    }
    if ((bAdd ? Tvx_ChangeAdd(ptChange, pszPath, pszValue) : Tvx_ChangeSet(ptChange, pszPath, pszValue)) < 0) {
        return Raise(ModuleOf(pSelf), Tvx_ChangeError(ptChange));
    }
    Py_RETURN_NONE;
}

PyObject *ChangeSet(PyObject *pSelf, PyObject *pArgs)
{
    return ChangeOperation(pSelf, pArgs, false);
}

PyObject *ChangeAdd(PyObject *pSelf, PyObject *pArgs)
{
    return ChangeOperation(pSelf, pArgs, true);
}

/* Change.delete(path), Change.reset(path). */
PyObject *ChangeRemoval(PyObject *pSelf, PyObject *pPath, int (*pfnRemove)(TvxChange *, const char *))
{
    TvxChange *ptChange = Available(pSelf);
    const char *pszPath = ptChange != nullptr ? Utf8Of(pPath, "path") : nullptr;
    if (pszPath == nullptr) {
        return nullptr;
    }
    if (pfnRemove(ptChange, pszPath) < 0) {
        return Raise(ModuleOf(pSelf), Tvx_ChangeError(ptChange));
    }
    Py_RETURN_NONE;
}

PyObject *ChangeDelete(PyObject *pSelf, PyObject *pPath)
{
    return ChangeRemoval(pSelf, pPath, Tvx_ChangeDelete);
}

PyObject *ChangeReset(PyObject *pSelf, PyObject *pPath)
{
    return ChangeRemoval(pSelf, pPath, Tvx_ChangeReset);
}

/* Change.commit(): None when done, the message when the new version is in
 * place but its directory could not be flushed; else raises. */
PyObject *ChangeCommit(PyObject *pSelf, PyObject *)
{
    TvxChange *ptChange = Available(pSelf);
    if (ptChange == nullptr) {
        return nullptr;
    }
    int iResult;
    ChangeOf(pSelf)->bBusy = true;
    Py_BEGIN_ALLOW_THREADS
    iResult = Tvx_ChangeCommit(ptChange);
    Py_END_ALLOW_THREADS
    ChangeOf(pSelf)->bBusy = false;
    if (iResult == TVX_DONE) {
        Py_RETURN_NONE;
    }
    const TvxError *ptError = Tvx_ChangeError(ptChange);
    if (iResult == TVX_UNSYNCED) {
        const char *pszMessage = Tvx_ErrorMessage(ptError);
        return TextOf(pszMessage, strlen(pszMessage), "backslashreplace");
    }
    return Raise(ModuleOf(pSelf), ptError);
}

/* Tvx_ChangePreviewBuffer into a buffer that grows to the size it asks for. */
int PreviewInto(TvxChange *ptChange, char **pp, size_t *puiLen)
{
    size_t uiSize = 16384;
    for (;;) {
        char *p = static_cast<char *>(realloc(*pp, uiSize));
        if (p == nullptr) {
            return -2;
        }
        *pp = p;
        const int iResult = Tvx_ChangePreviewBuffer(ptChange, p, uiSize, puiLen);
        if (iResult != TVX_FAILED || Tvx_ErrorCode(Tvx_ChangeError(ptChange)) != TVX_E_TOO_LARGE ||
            *puiLen <= uiSize) {
            return iResult;
        }
        uiSize = *puiLen;
    }
}

/* Change.preview(): the new version as bytes; nothing changes. */
PyObject *ChangePreview(PyObject *pSelf, PyObject *)
{
    TvxChange *ptChange = Available(pSelf);
    if (ptChange == nullptr) {
        return nullptr;
    }
    char *p = nullptr;
    size_t uiLen = 0;
    int iResult;
    ChangeOf(pSelf)->bBusy = true;
    Py_BEGIN_ALLOW_THREADS
    iResult = PreviewInto(ptChange, &p, &uiLen);
    Py_END_ALLOW_THREADS
    ChangeOf(pSelf)->bBusy = false;
    PyObject *pResult;
    if (iResult == -2) {
        pResult = PyErr_NoMemory();
    } else if (iResult != 0) {
        pResult = Raise(ModuleOf(pSelf), Tvx_ChangeError(ptChange));
    } else {
        pResult = PyBytes_FromStringAndSize(p, static_cast<Py_ssize_t>(uiLen));
    }
    free(p);
    return pResult;
}

/* Change.abandon(): the operations given up, the lock let go. */
PyObject *ChangeAbandon(PyObject *pSelf, PyObject *)
{
    TvxChange *ptChange = Available(pSelf);
    if (ptChange == nullptr) {
        return nullptr;
    }
    ChangeOf(pSelf)->bBusy = true;
    Py_BEGIN_ALLOW_THREADS
    Tvx_ChangeAbandon(ptChange);
    Py_END_ALLOW_THREADS
    ChangeOf(pSelf)->bBusy = false;
    Py_RETURN_NONE;
}

/* Casts a method with keywords to the type of the method table. */
template <typename T> PyCFunction Method(T pfn)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(pfn));
}

PyMethodDef s_atChangeMethods[] = {
    {"lock", ChangeLock, METH_VARARGS, "lock(wait=-1): open, lock and read the file"},
    {"set", ChangeSet, METH_VARARGS, "set(path, value)"},
    {"add", ChangeAdd, METH_VARARGS, "add(path, value)"},
    {"delete", ChangeDelete, METH_O, "delete(path)"},
    {"reset", ChangeReset, METH_O, "reset(path): remove the file's own value of a setting"},
    {"commit", ChangeCommit, METH_NOARGS, "commit(): None, or the message of a version not flushed"},
    {"preview", ChangePreview, METH_NOARGS, "preview(): the new version as bytes"},
    {"abandon", ChangeAbandon, METH_NOARGS, "abandon(): give up the operations and the lock"},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot s_atChangeSlots[] = {
    {Py_tp_new, reinterpret_cast<void *>(ChangeNew)},
    {Py_tp_dealloc, reinterpret_cast<void *>(ChangeDealloc)},
    {Py_tp_methods, s_atChangeMethods},
    {Py_tp_doc, const_cast<char *>("Change(file, defaults=None): one change of a file over its defaults "
                                   "(libtavrelonix-edit's TvxChange)")},
    {0, nullptr}};

PyType_Spec s_tChangeSpec = {"tavrelonix._tavrelonix.Change", sizeof(ChangeObject), 0, Py_TPFLAGS_DEFAULT,
                             s_atChangeSlots};

/* ------------------------------------------------------------------------
 * The module
 */

PyMethodDef s_atMethods[] = {
    {"get", Method(ModuleGet), METH_VARARGS | METH_KEYWORDS,
     "get(file, paths, wait=-1, fd=-1, type=None, defaults=None): one text or value (or None) per path, "
     "from one read"},
    {"get_all", Method(ModuleGetAll), METH_VARARGS | METH_KEYWORDS,
     "get_all(file, path, wait=-1, fd=-1, type=None, defaults=None): the text or value of every element the "
     "path names"},
    {"items", Method(ModuleItems), METH_VARARGS | METH_KEYWORDS,
     "items(file, wait=-1, fd=-1, defaults=None, layers=False): (path, text), or (path, text, layer), of "
     "every element without children"},
    {"set_error_factory", ModuleSetErrorFactory, METH_O,
     "set_error_factory(f): f(code, errno, file, path, line, column, message) makes each exception"},
    {nullptr, nullptr, 0, nullptr}};

struct Constant {
    const char *pszName;
    long lValue;
};

constexpr Constant s_atConstants[] = {
    {"E_NOMEM", TVX_E_NOMEM},         {"E_SYSTEM", TVX_E_SYSTEM},
    {"E_LOCKED", TVX_E_LOCKED},       {"E_PARSE", TVX_E_PARSE},
    {"E_PATH", TVX_E_PATH},           {"E_VALUE", TVX_E_VALUE},
    {"E_TOO_LONG", TVX_E_TOO_LONG},   {"E_SEVERAL", TVX_E_SEVERAL},
    {"E_ABSENT", TVX_E_ABSENT},       {"E_NOT_REGULAR", TVX_E_NOT_REGULAR},
    {"E_ENCODING", TVX_E_ENCODING},   {"E_TOO_LARGE", TVX_E_TOO_LARGE},
    {"E_ROOT", TVX_E_ROOT},           {"E_STRUCTURE", TVX_E_STRUCTURE},
    {"E_POSITION", TVX_E_POSITION},   {"E_CONFLICT", TVX_E_CONFLICT},
    {"E_ENTITY", TVX_E_ENTITY},       {"E_BROKEN", TVX_E_BROKEN},
    {"E_UNSYNCED", TVX_E_UNSYNCED},   {"E_TYPE", TVX_E_TYPE},
    {"E_STOPPED", TVX_E_STOPPED},     {"E_USAGE", TVX_E_USAGE},
    {"E_LAYER", TVX_E_LAYER},         {"TEXT_MAX", TVX_TEXT_MAX}};

int ModuleExec(PyObject *pModule)
{
    ModuleState *ptState = StateOf(pModule);
    ptState->pChangeType = PyType_FromModuleAndSpec(pModule, &s_tChangeSpec, nullptr);
    if (ptState->pChangeType == nullptr || PyModule_AddObjectRef(pModule, "Change", ptState->pChangeType) < 0) {
        return -1;
    }
    for (const Constant &tConstant : s_atConstants) {
        if (PyModule_AddIntConstant(pModule, tConstant.pszName, tConstant.lValue) < 0) {
            return -1;
        }
    }
    return PyModule_AddStringConstant(pModule, "VERSION", TAVRELONIX_VERSION);
}

int ModuleTraverse(PyObject *pModule, visitproc visit, void *arg) /* the names Py_VISIT uses */
{
    ModuleState *ptState = StateOf(pModule);
    Py_VISIT(ptState->pFactory);
    Py_VISIT(ptState->pChangeType);
    return 0;
}

int ModuleClear(PyObject *pModule)
{
    ModuleState *ptState = StateOf(pModule);
    Py_CLEAR(ptState->pFactory);
    Py_CLEAR(ptState->pChangeType);
    return 0;
}

void ModuleFree(void *pModule)
{
    ModuleClear(static_cast<PyObject *>(pModule));
}

PyModuleDef_Slot s_atModuleSlots[] = {{Py_mod_exec, reinterpret_cast<void *>(ModuleExec)}, {0, nullptr}};

PyModuleDef s_tModule = {PyModuleDef_HEAD_INIT,
                         "tavrelonix._tavrelonix",
                         "libtavrelonix-edit's calls; use the package tavrelonix.",
                         sizeof(ModuleState),
                         s_atMethods,
                         s_atModuleSlots,
                         ModuleTraverse,
                         ModuleClear,
                         ModuleFree};

} /* namespace */

PyMODINIT_FUNC PyInit__tavrelonix(void)
{
    return PyModuleDef_Init(&s_tModule);
}
