// The objects of one kind alive in this process, each with a tag (its class, say), so that a
// reference read from a pin is followed only when it names such an object. Objects add
// themselves in their constructor and leave in their destructor; lookups take a shared lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

// Counts the live objects of every kind (and the axes) that have left their set: a lookup that
// passed while it stood still holds, for the object it found is still alive.
inline std::atomic<std::uint64_t> g_McLiveGone{0};

// A block's memo of one lookup: the reference that last passed and the count of departures
// then. A reference that passed once is asked again only after some object has gone.
struct McLiveMemo {
    const void* p = nullptr;
    std::uint64_t gone = 0;
    bool Holds(const void* q) const { return q != nullptr && q == p && gone == g_McLiveGone.load(std::memory_order_acquire); }
};

// Kind names the set; Key and Value default to an address with its tag (Has), and may be any
// key with any record (Find).
template <class Kind, class Key = const void*, class Value = const void*>
class McLiveSet {
public:
    // Lists k with v; when memory runs out k stays unlisted (references to it resolve to
    // nothing).
    static void Add(Key k, Value v = {}) noexcept
    {
        try {
            std::unique_lock lock(Table().mx);
            Table().map[k] = v;
        } catch (...) {
        }
    }
    static void Remove(Key k) noexcept
    {
        std::unique_lock lock(Table().mx);
        Table().map.erase(k);
        g_McLiveGone.fetch_add(1, std::memory_order_acq_rel);
    }
    // k is listed (with tag, unless tag is null).
    static bool Has(Key k, Value tag = {})
    {
        std::shared_lock lock(Table().mx);
        const auto it = Table().map.find(k);
        return it != Table().map.end() && (tag == Value{} || it->second == tag);
    }
    // f(value of k) under the lookup lock when k is listed, else f's result type made empty.
    template <class F>
    static auto Find(Key k, F f) -> decltype(f(std::declval<const Value&>()))
    {
        std::shared_lock lock(Table().mx);
        const auto it = Table().map.find(k);
        if (it == Table().map.end())
            return {};
        return f(it->second);
    }
    // Has(p), answered from *pMemo while nothing has left since p last passed (a memo is kept
    // for one tag: the caller's).
    static bool Has(const void* p, McLiveMemo* pMemo)
    {
        if (pMemo->Holds(p))
            return true;
        const std::uint64_t gone = g_McLiveGone.load(std::memory_order_acquire);
        if (!Has(p))
            return false;
        *pMemo = McLiveMemo{p, gone};
        return true;
    }

private:
    struct Live {
        std::shared_mutex mx;
        std::unordered_map<Key, Value> map;
    };
    static Live& Table()
    {
        static Live s_Live;
        return s_Live;
    }
};
