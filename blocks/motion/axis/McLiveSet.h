// The objects of one kind alive in this process, each with a tag (its class, say), so that a
// reference read from a pin is followed only when it names such an object. Objects add
// themselves in their constructor and leave in their destructor; lookups take a shared lock.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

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
