// The objects of one kind alive in this process, each with a tag (its class, say), so that a
// reference read from a pin is followed only when it names such an object. Objects add
// themselves in their constructor and leave in their destructor; lookups take a shared lock.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

template <class Kind>
class McLiveSet {
public:
    // Lists p with tag; when memory runs out p stays unlisted (references to it resolve to
    // nothing).
    static void Add(const void* p, const void* tag = nullptr) noexcept
    {
        try {
            std::unique_lock lock(Table().mx);
            Table().map[p] = tag;
        } catch (...) {
        }
    }
    static void Remove(const void* p) noexcept
    {
        std::unique_lock lock(Table().mx);
        Table().map.erase(p);
    }
    // p is listed (with tag, unless tag is null).
    static bool Has(const void* p, const void* tag = nullptr)
    {
        std::shared_lock lock(Table().mx);
        const auto it = Table().map.find(p);
        return it != Table().map.end() && (tag == nullptr || it->second == tag);
    }

private:
    struct Live {
        std::shared_mutex mx;
        std::unordered_map<const void*, const void*> map;
    };
    static Live& Table()
    {
        static Live s_Live;
        return s_Live;
    }
};
