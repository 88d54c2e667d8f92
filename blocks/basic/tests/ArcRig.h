// Archive rig of the archive-group block tests: an executive made active with an archive core
// of one RAM archive (index 0), and what the blocks wrote read back from it: alarm events and
// groups, each with its id and values, in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "archives/ACore.h"
#include "archives/AItems.h"
#include "archives/AReadState.h"
#include "executive/XExecutive.h"

namespace arcrig {

// One event as stored: code (top three bits of the kind), value type, level, id and value.
struct Event {
    int code, type, level, id;
    double value;
    bool operator==(const Event& e) const
    {
        return code == e.code && type == e.type && level == e.level && id == e.id &&
               (value == e.value || (std::isnan(value) && std::isnan(e.value)));
    }
};
inline std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{" << e.code << "," << e.type << "," << e.level << "," << e.id << "," << e.value
              << "}";
}

inline uint64_t Be(const XBYTE* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Value of an item of alarm type t at p (big-endian), as a double.
inline double ItemValue(int t, const XBYTE* p)
{
    const uint64_t u = Be(p, static_cast<int>(AGetAlarmSize(static_cast<XBYTE>(t)) - AITEM_HEAD_SIZE));
    switch (t) {
    case ATYPE_BYTE:
    case ATYPE_WORD:
    case ATYPE_DWORD: return static_cast<double>(u);
    case ATYPE_SHORT: return static_cast<int16_t>(u);
    case ATYPE_LONG: return static_cast<int32_t>(u);
    case ATYPE_LARGE: return static_cast<double>(static_cast<int64_t>(u));
    case ATYPE_FLOAT: {
        uint32_t w = static_cast<uint32_t>(u);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    case ATYPE_DOUBLE: {
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    default: return 0.0;
    }
}

// One group as stored: value type (the group type less 16), id and values.
struct Group {
    int type, id;
    std::vector<double> values;
    bool operator==(const Group& g) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Group& g)
{
    os << "{" << g.type << "," << g.id << ",[";
    for (double v : g.values)
        os << v << " ";
    return os << "]}";
}

// An executive made active, with one RAM archive (index 0) in its archive core.
class ArcExec {
public:
    ArcExec()
    {
        m_Core.SetArcCount(1);
        m_Core.AddArchive(u"ALARMS", AARC_TYPE_RAM, 1 << 16, 4, 0, 0.0);
        m_Core.AllocateArchives();
        m_Exec.AddArcCore(&m_Core);
        m_pOld = g_pActExec;
        g_pActExec = &m_Exec;
    }
    ~ArcExec()
    {
        g_pActExec = m_pOld;
        m_Exec.AddArcCore(nullptr);
        m_Core.FreeArchives();
    }
    // The alarm events written since the last call (date marks and system items skipped).
    std::vector<Event> Take()
    {
        std::vector<Event> all;
        std::vector<Group> groups;
        ReadAll(&all, &groups);
        return Fresh(all, &m_nSeen);
    }
    // The groups written since the last call.
    std::vector<Group> TakeGroups()
    {
        std::vector<Event> all;
        std::vector<Group> groups;
        ReadAll(&all, &groups);
        return Fresh(groups, &m_nGroupsSeen);
    }

private:
    template <class T>
    static std::vector<T> Fresh(const std::vector<T>& all, size_t* pnSeen)
    {
        std::vector<T> fresh(all.begin() + static_cast<long>(std::min(*pnSeen, all.size())), all.end());
        *pnSeen = all.size();
        return fresh;
    }
    void ReadAll(std::vector<Event>* pEvents, std::vector<Group>* pGroups)
    {
        AReadState rs;
        rs.ResetFilter();
        std::vector<XBYTE> raw(1 << 16);
        XLONG n = static_cast<XLONG>(raw.size());
        m_Core.GetArchive(0)->pArchive->ReadFirstData(&rs, raw.data(), &n);
        for (XLONG i = 0; i < n;) {
            const XBYTE* p = raw.data() + i;
            if (p[0] & AMARK_BIT) {
                i += ADATE_MARK_SIZE;
                continue;
            }
            const int t = p[6] & ATYPE_MASK;
            if (t > ATYPE_GROUP && t <= ATYPE_GERROR) {
                const XLONG size = AGetGroupSize(static_cast<XBYTE>(t), p[7]);
                Group g{t - ATYPE_GROUP, static_cast<int>(Be(p + 8, 2)), {}};
                const XLONG w = t == ATYPE_GBOOL ? 0 : AGetAlarmSize(static_cast<XBYTE>(t - ATYPE_GROUP)) - AITEM_HEAD_SIZE;
                for (int k = 0; k < p[7]; ++k)
                    g.values.push_back(t == ATYPE_GBOOL ? (p[AITEM_HEAD_SIZE + k / 8] >> (k % 8)) & 1
                                                        : ItemValue(t - ATYPE_GROUP, p + AITEM_HEAD_SIZE + k * w));
                pGroups->push_back(g);
                i += size;
                continue;
            }
            const XLONG size = AGetAlarmSize(static_cast<XBYTE>(t));
            if (size <= 0)
                break;
            if (t != ATYPE_SYSTEM)
                pEvents->push_back({p[6] >> 5, t, p[7], static_cast<int>(Be(p + 8, 2)),
                                    ItemValue(t, p + AITEM_HEAD_SIZE)});
            i += size;
        }
    }

    ACore m_Core;
    XExecutive m_Exec;
    XExecutive* m_pOld = nullptr;
    size_t m_nSeen = 0;
    size_t m_nGroupsSeen = 0;
};

}  // namespace arcrig
