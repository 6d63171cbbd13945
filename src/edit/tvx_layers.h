/* SPDX-License-Identifier: MIT */
/*
 * tvx_layers.h - a stack of files read as one set of settings: defaults
 * under the owner's file.
 *
 *   tvx_layer_read.cpp  each layer read whole under its own lock, parsed
 *                       into a tree of its elements (a missing one is empty)
 *   tvx_layers.cpp      the merge of the layers' trees into one tree
 *   tvx_layer_doc.cpp   the merged tree written as a document in memory, for
 *                       the queries, and paths resolved in the tree, for
 *                       the origin of each answer
 *   tvx_query_layers.cpp, tvx_change_layers.cpp  the queries and changes
 *                       over a stack
 *
 * Layers are numbered from 0, the lowest, to n - 1, the top (the file the
 * caller names, the only one a change writes). Trees are plain arrays:
 * nodes in document order, linked by index + 1 (0 is none), their strings
 * in one arena, NUL-terminated. Pointers into an arena are taken only once
 * its tree is complete.
 */
#ifndef TVX_LAYERS_H
#define TVX_LAYERS_H

#include <stddef.h>

#include "tavrelonix-edit.h"
#include "tvx_base.h"
#include "tvx_error.h"
#include "tvx_path.h"

/* Elements nested deeper than this fail the layer (TVX_E_TOO_LARGE): the
 * walks keep a record per open element. */
constexpr size_t TVX_LAYER_DEPTH_MAX = 4096;

/* One element of a layer. Offsets are into the layer's arena. */
struct TvxLayerNode {
    size_t uiName;
    size_t uiNameLen;
    size_t uiAttrs;     /* its first attribute in atAttrs */
    size_t uiAttrCount;
    size_t uiText;      /* its own text (an element without children): offset and length */
    size_t uiTextLen;
    size_t uiParent;    /* + 1 */
    size_t uiFirst;     /* first child + 1 */
    size_t uiLast;      /* last child + 1 */
    size_t uiNext;      /* next sibling + 1 */
    size_t uiChildren;
};

struct TvxLayerAttr {
    size_t uiName;
    size_t uiValue;
};

/* A layer's document as a tree; empty (no node) for a missing layer. */
struct TvxLayerTree {
    TvxBuffer tArena;
    TvxArray<TvxLayerNode> atNodes;
    TvxArray<TvxLayerAttr> atAttrs;
    bool bDeclaration = false; /* it starts with an XML declaration */

    TvxLayerTree() = default;
    TvxLayerTree(const TvxLayerTree &) = delete;
    TvxLayerTree &operator=(const TvxLayerTree &) = delete;

    const char *Str(size_t uiAt) const { return tArena.Data() + uiAt; }
    const TvxLayerNode &Node(size_t i) const { return atNodes[i]; }
    const char *Name(size_t i) const { return Str(atNodes[i].uiName); }
    const char *AttrName(size_t i, size_t j) const { return Str(atAttrs[atNodes[i].uiAttrs + j].uiName); }
    const char *AttrValue(size_t i, size_t j) const { return Str(atAttrs[atNodes[i].uiAttrs + j].uiValue); }
    /* The value of attribute pszName of node i, or null. */
    const char *Attr(size_t i, const char *pszName) const;
};

/* One file of a stack, as one run read it. */
struct TvxLayer {
    const char *pszFile = nullptr; /* the stack's copy of the name */
    TvxStamp tStamp = {};          /* bExists 0: not there, an empty layer */
    TvxLayerTree tTree;
};

/* The files of a stack: the defaults given, lowest first (the top is the
 * call's file, not kept here), and what the last read of them gave. */
struct TvxStack {
    TvxArray<char *> apszLower; /* copies, freed with the stack */
    TvxLayer *ptLayers = nullptr; /* lower ones and the top, from the last read */
    size_t uiLayers = 0;

    TvxStack() = default;
    ~TvxStack();
    TvxStack(const TvxStack &) = delete;
    TvxStack &operator=(const TvxStack &) = delete;

    size_t Lower() const { return apszLower.Count(); }
};

/* Adds a lower layer (copied) on top of those added before: 0, or -1 with the record set. */
int TvxStack_AddLower(TvxStack *ptStack, const char *pszFile, TvxError *ptError);

/* Makes room for the lower layers and a top of name pszTop (not copied):
 * every layer empty. 0, or -1 (TVX_E_NOMEM). */
int TvxStack_Begin(TvxStack *ptStack, const char *pszTop, TvxError *ptError);

/*
 * Reads layer i of the stack from its file: opened (a missing file is an
 * empty layer), locked as a query waits (dWait), its stamp taken, read
 * whole, unlocked, parsed. 0, or -1 with the record about that file.
 */
int TvxStack_ReadFile(TvxStack *ptStack, size_t i, double dWait, TvxError *ptError);

/* The same from a whole document in memory (the stamp: none). */
int TvxStack_ReadBuffer(TvxStack *ptStack, size_t i, const char *pDoc, size_t uiLen, TvxError *ptError);

/* Parses a document into a tree: 0, or -1 with the record (its file the
 * caller's) set. */
int TvxLayer_Parse(const char *pDoc, size_t uiLen, TvxLayerTree *ptTree, TvxError *ptError);

/* ---- The merged tree ---- */

/* How an element stands among its parent's children of its name. */
enum TvxGroupKind {
    TVX_GROUP_ONE = 0, /* at most one in every layer: one setting */
    TVX_GROUP_KEYED,   /* a list whose elements an attribute tells apart */
    TVX_GROUP_WHOLE,   /* a list without one: the highest layer's, whole */
};

struct TvxMergedNode {
    const char *pszName;
    size_t uiNameLen;
    size_t uiAttrs;      /* in auiAttrs (per attribute: its layer) and apszAttrs (name, value pairs
                            and a null after them, expat's form) */
    size_t uiAttrCount;
    const char *pText;   /* an element without children: its text */
    size_t uiTextLen;
    size_t uiLayer;      /* where its text comes from; with children: the highest layer that has it */
    size_t uiContrib;    /* in auiContrib: per layer, the layer's node + 1 (0: not there) */
    size_t uiParent;     /* + 1 */
    size_t uiFirst;      /* + 1 */
    size_t uiLast;       /* + 1 */
    size_t uiNext;       /* + 1 */
    size_t uiChildren;
    int iGroup;          /* TvxGroupKind among its parent's children of its name */
    const char *pszKey;  /* TVX_GROUP_KEYED: the key attribute's name */
    size_t uiSource;     /* TVX_GROUP_WHOLE: the layer the list comes from */
};

/* The layers' settings as one tree, nodes in document order. */
struct TvxMerged {
    TvxArray<TvxMergedNode> atNodes;
    TvxArray<size_t> auiContrib;
    TvxArray<size_t> auiAttrLayer;
    TvxArray<const char *> apszAttrs;
    size_t uiLayers = 0;
    size_t uiRootLayer = 0; /* the highest non-empty layer */

    TvxMerged() = default;
    TvxMerged(const TvxMerged &) = delete;
    TvxMerged &operator=(const TvxMerged &) = delete;

    const TvxMergedNode &Node(size_t i) const { return atNodes[i]; }
    /* Node i's attributes as expat gives them: name and value pairs, then null. */
    const char **Attrs(size_t i) const
    {
        return const_cast<const char **>(apszAttrs.Data()) + atNodes[i].uiAttrs * 2 + i;
    }
    size_t AttrLayer(size_t i, size_t j) const { return auiAttrLayer[atNodes[i].uiAttrs + j]; }
    /* Node i's element in layer k + 1, 0 when that layer does not have it. */
    size_t Contrib(size_t i, size_t k) const { return auiContrib[atNodes[i].uiContrib + k]; }
};

/*
 * Merges the stack's layers as last read (tvx_layers.cpp has the rules).
 * Returns 0 (an empty tree when every layer is empty), or -1 with the
 * record: TVX_E_ROOT for a layer whose root element has another name
 * (the record's file that layer), TVX_E_NOMEM.
 */
int TvxMerged_Make(const TvxStack &tStack, TvxMerged *ptMerged, TvxError *ptError);

/* Writes the merged tree as a document (UTF-8, its texts and values
 * escaped so that a query reads them back as they are). false when memory
 * ran out. */
bool TvxMerged_Write(const TvxMerged &tMerged, TvxBuffer *ptDoc);

/*
 * The elements of the merged tree that the first uiSteps steps of tPath
 * name (0: all of them), in document order, appended to *pauiNodes (node
 * numbers). false when memory ran out.
 */
bool TvxMerged_Resolve(const TvxMerged &tMerged, const TvxPath &tPath, size_t uiSteps, TvxArray<size_t> *pauiNodes);

/* The layer an answer of tPath comes from, as the query's modes answer
 * it: uiNth the answer's place among the path's answers (TVX_QUERY_ALL),
 * or -1 for the one answer of TVX_QUERY_PATHS. The top layer when it
 * names nothing; (size_t)-1 when memory ran out. */
size_t TvxMerged_Origin(const TvxMerged &tMerged, const TvxPath &tPath, long lNth);

/* Whether uiLen bytes are all XML white space (none: true). */
bool Tvx_IsWhiteSpace(const char *p, size_t uiLen);

#endif
