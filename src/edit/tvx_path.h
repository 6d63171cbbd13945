/* SPDX-License-Identifier: MIT */
/*
 * tvx_path.h - the path language: an element path whose steps may
 * carry selectors, and which may end in an attribute.
 *
 *   /config/net/dns[2]                     the second dns of its net
 *   /config/serial/port[@name='rs485']/baud
 *   /config/serial/port[@name="rs485"][1]  selectors apply in order
 *   /config/system/watchdog/@enabled       an attribute's value
 *
 * NAME[N] is the Nth element of that name among its parent's children
 * (from 1), NAME[@ATTR='VALUE'] those whose attribute ATTR equals VALUE
 * (as the document's value reads after XML's normalisation; the path's
 * VALUE is taken as it is written, no reference expanded). As in XPath,
 * each selector applies to what the ones before it left among one parent's
 * children of that name. A path without selectors or attribute is a plain
 * element path, which means what the library's paths mean.
 */
#ifndef TVX_PATH_H
#define TVX_PATH_H

#include <stddef.h>

/* One selector of a step: [N], or [@ATTR='VALUE']. */
struct TvxSelector {
    unsigned long ulIndex; /* N, from 1; 0 for an attribute selector */
    const char *pAttr;     /* the attribute's name and the value asked for */
    size_t uiAttr;
    const char *pValue;
    size_t uiValue;
};

/* One step: an element name and its selectors. */
struct TvxStep {
    const char *pName;
    size_t uiName;
    size_t uiFirst; /* of its selectors in the path's list */
    size_t uiSelectors;
};

/* What a path's text needs besides itself: its length, and the most steps
 * and selectors it can have, in one block of Bytes(). */
struct TvxPathLayout {
    size_t uiLen;
    size_t uiSteps;     /* one per slash */
    size_t uiSelectors; /* one per [ */
    bool bOwnElements;  /* the element path is not the text itself */

    size_t Bytes() const
    {
        return uiSteps * sizeof(TvxStep) + uiSelectors * sizeof(TvxSelector) + (bOwnElements ? uiLen + 1 : 0);
    }
};

struct TvxPathReader;

/*
 * A parsed path. Names and values point into the text it was parsed from,
 * which must outlive it.
 */
class TvxPath {
public:
    TvxPath() = default;
    ~TvxPath();
    TvxPath(const TvxPath &) = delete;
    TvxPath &operator=(const TvxPath &) = delete;

    /*
     * Parses pszText. Returns 0, or -1 with *ppszWhy (a static text) and
     * *puiAt, the 1-based character where it went wrong; -1 with *ppszWhy
     * null when memory ran out.
     */
    int Parse(const char *pszText, const char **ppszWhy, size_t *puiAt);

    /* The block that parsing pszText needs. */
    static TvxPathLayout Measure(const char *pszText);
    /* Parses pszText as Parse does, into the caller's block of
     * tLayout.Bytes() (aligned for a pointer), which must outlive the path:
     * memory never runs out. */
    int ParseIn(const char *pszText, const TvxPathLayout &tLayout, void *pBlock, const char **ppszWhy,
                size_t *puiAt);

    const char *Text() const { return m_pszText; }
    size_t Steps() const { return m_uiSteps; }
    const TvxStep &Step(size_t i) const { return m_ptSteps[i]; }
    const TvxSelector &Selector(size_t i) const { return m_ptSelectors[i]; }
    size_t Selectors() const { return m_uiSelectors; }
    /* The attribute of a last step @ATTR, or null. */
    const char *Attr() const { return m_pAttr; }
    size_t AttrLen() const { return m_uiAttr; }
    /* Neither selectors nor an attribute: what the library's paths are. */
    bool IsPlain() const { return m_uiSelectors == 0 && m_pAttr == nullptr; }
    /* The path's element names alone, as an element path: /a/b/c. */
    const char *Elements() const { return m_pszElements; }
    size_t ElementsLen() const { return m_uiElements; }

private:
    bool ReadStep(TvxPathReader *ptReader, char *pcElements);

    const char *m_pszText = nullptr;
    void *m_pBlock = nullptr; /* owned: Parse's */
    TvxStep *m_ptSteps = nullptr;
    size_t m_uiSteps = 0;
    TvxSelector *m_ptSelectors = nullptr;
    size_t m_uiSelectors = 0;
    const char *m_pAttr = nullptr;
    size_t m_uiAttr = 0;
    const char *m_pszElements = nullptr;
    size_t m_uiElements = 0;
};

/* Paths of a command line, each parsed in place. */
class TvxPathList {
public:
    TvxPathList() = default;
    ~TvxPathList();
    TvxPathList(const TvxPathList &) = delete;
    TvxPathList &operator=(const TvxPathList &) = delete;

    /* Makes uiCount unparsed paths, once; false when memory ran out. */
    bool Make(size_t uiCount);
    size_t Count() const { return m_uiCount; }
    TvxPath &operator[](size_t i) { return m_ptPaths[i]; }
    const TvxPath &operator[](size_t i) const { return m_ptPaths[i]; }

private:
    TvxPath *m_ptPaths = nullptr;
    size_t m_uiCount = 0;
};

/*
 * How far the open elements of a document, as a streaming pass meets them,
 * match the first uiSteps steps of a path. Step k matches an element at
 * depth k (the root is 1) whose parent matched step k - 1, by its name and
 * then each selector in order, applied to what the ones before left among
 * that parent's children of the name; so a path without selectors matches
 * exactly the elements of its element path. The owner gives the counters
 * of [N], one per selector of the path (Selectors()), zeroed, and calls
 * TvxMatch_Start at every element start and TvxMatch_End at every end.
 */
struct TvxMatch {
    const TvxPath *ptPath;
    size_t uiSteps;             /* the steps matched: the path's, or fewer */
    size_t uiMatched;           /* leading steps that the open elements match */
    unsigned long *pulCounters; /* per selector: how many siblings reached it */
    bool bNamesOnly;            /* selectors ignored: the path's element path */
};

bool TvxMatch_Step(TvxMatch *ptMatch, size_t uiDepth, const char *pszName, size_t uiName, const char **ppszAttrs);

/* An element at uiDepth starts, with expat's name (uiName bytes) and
 * attributes: true when it matches step uiDepth, its ancestors the steps
 * before. The state moves on, and the counters of the next step start
 * again under a new match. */
inline bool TvxMatch_Start(TvxMatch *ptMatch, size_t uiDepth, const char *pszName, size_t uiName,
                            const char **ppszAttrs)
{
    if (ptMatch->uiMatched + 1 != uiDepth || uiDepth > ptMatch->uiSteps) {
        return false; /* most elements: not below a match */
    }
    return TvxMatch_Step(ptMatch, uiDepth, pszName, uiName, ppszAttrs);
}

/* The element at uiDepth ends. */
inline void TvxMatch_End(TvxMatch *ptMatch, size_t uiDepth)
{
    if (ptMatch->uiMatched == uiDepth) {
        ptMatch->uiMatched = uiDepth - 1;
    }
}

/* The value of attribute (pName, uiName) among expat's name and value
 * pairs, or null. */
const char *TvxPath_AttributeValue(const char **ppszAttrs, const char *pName, size_t uiName);

/* Whether the element with expat's attributes passes an attribute
 * selector: its value, as normalised, is the selector's exactly. */
bool TvxPath_AttributeMatches(const TvxSelector &tSelector, const char **ppszAttrs);

/*
 * Returns true when pszPath is a plain element path that a document can
 * hold: a slash before each step, no empty step, no trailing slash, and each
 * step an XML name (a prefixed name such as ns:port is one step), with no
 * selector or attribute. False for anything else, such as "config", "//a",
 * "/a/", "/a/@id", "/a[1]" or "/a b".
 */
bool TvxPath_IsElementPath(const char *pszPath);

#endif
