/* SPDX-License-Identifier: MIT */
/*
 * scan_paths.h - the many-path pass of tavrelonix_internal.h routed by plain
 * element paths, as the content calls match them: every slot whose path
 * equals the element's is fed. For the tests and the fuzz target, which
 * compare it with one Tavrelonix_ReadContentEx per path.
 */
#ifndef TAVRELONIX_SCAN_PATHS_H
#define TAVRELONIX_SCAN_PATHS_H

#include <string.h>

#include <string>
#include <vector>

#include "tavrelonix_internal.h"

namespace tvx {

/* One answer of a pass, or of one content call. */
struct ScanAnswer {
    bool bOk;          /* the call succeeded */
    std::string sText; /* its text, when it did */
};

class PathScan {
public:
    explicit PathScan(std::vector<std::string> vPaths)
        : m_vPaths(std::move(vPaths)), m_vSlots(m_vPaths.size()), m_vFound(m_vPaths.size(), false)
    {
        for (TavrelonixSlot &tSlot : m_vSlots) {
            memset(&tSlot, 0, sizeof tSlot);
        }
        m_tHooks.pfnStart = Start;
        m_tHooks.pfnEnd = End;
        m_tHooks.pUser = this;
    }
    PathScan(const PathScan &) = delete;
    PathScan &operator=(const PathScan &) = delete;

    /* Runs the pass over iFd; the return value and outcome are the pass's. */
    int Run(int iFd)
    {
        return Tavrelonix_ScanFd(iFd, &m_tHooks, &m_tOutcome);
    }

    const TavrelonixScanOutcome &Outcome() const { return m_tOutcome; }
    bool Found(size_t i) const { return m_vFound[i]; }

    /* Path i's answer as the content call gives it. */
    ScanAnswer Answer(size_t i, int iRun) const
    {
        if (iRun != 0 || m_tOutcome.bPieceTooLong || m_vSlots[i].iStatus != 0) {
            return {false, ""};
        }
        return {true, std::string(m_vSlots[i].szResult, m_vSlots[i].uiLen)};
    }

private:
    TavrelonixSlot *Match(const char *pszPath, unsigned int uiPathLen, bool bStart)
    {
        TavrelonixSlot *ptHead = nullptr;
        for (size_t i = m_vPaths.size(); i-- > 0;) {
            if (m_vPaths[i].size() == uiPathLen && memcmp(m_vPaths[i].data(), pszPath, uiPathLen) == 0) {
                m_vSlots[i].ptNext = ptHead;
                ptHead = &m_vSlots[i];
                if (bStart) {
                    m_vFound[i] = true;
                }
            }
        }
        return ptHead;
    }
    static TavrelonixSlot *Start(void *pUser, const char *pszPath, unsigned int uiPathLen, const char *,
                                 unsigned int, const char **)
    {
        return static_cast<PathScan *>(pUser)->Match(pszPath, uiPathLen, true);
    }
    static TavrelonixSlot *End(void *pUser, const char *pszPath, unsigned int uiPathLen)
    {
        return static_cast<PathScan *>(pUser)->Match(pszPath, uiPathLen, false);
    }

    std::vector<std::string> m_vPaths;
    std::vector<TavrelonixSlot> m_vSlots;
    std::vector<bool> m_vFound;
    TavrelonixScanHooks m_tHooks;
    TavrelonixScanOutcome m_tOutcome{};
};

/* Every distinct element path of a document as the pass tracks it, in the
 * order of first occurrence; empty when the pass fails before any. */
inline std::vector<std::string> ElementPaths(int iFd)
{
    struct Seen {
        std::vector<std::string> vPaths;
        static TavrelonixSlot *Start(void *pUser, const char *pszPath, unsigned int uiPathLen, const char *,
                                     unsigned int, const char **)
        {
            std::vector<std::string> &v = static_cast<Seen *>(pUser)->vPaths;
            const std::string sPath(pszPath, uiPathLen);
            for (const std::string &s : v) {
                if (s == sPath) {
                    return nullptr;
                }
            }
            v.push_back(sPath);
            return nullptr;
        }
    } tSeen;
    const TavrelonixScanHooks tHooks = {Seen::Start, nullptr, &tSeen};
    TavrelonixScanOutcome tOutcome;
    Tavrelonix_ScanFd(iFd, &tHooks, &tOutcome);
    return tSeen.vPaths;
}

} // namespace tvx

#endif
