#pragma once
// A hash table of picture digests with the time each was first seen: 5003 buckets of chains, the
// bucket chosen by the digest's fourth little-endian 32-bit word. Two digests are equal when all
// 16 bytes are; new entries go to the head of their chain.

#include "news-scanner/scanner/md5.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <forward_list>
#include <functional>
#include <vector>

namespace scanner {

struct HistoryEntry {
    Digest digest{};
    std::int64_t seen = 0; // seconds since 1970, UTC
};

class DigestTable final {
public:
    static constexpr std::size_t BUCKETS = 5003;

    DigestTable() : m_buckets(BUCKETS) {}

    static std::size_t BucketOf(const Digest& digest);
    bool Contains(const Digest& digest) const;
    void Insert(const HistoryEntry& entry);
    std::size_t Count() const { return m_count; }
    // Every entry, bucket by bucket and along each chain.
    void ForEach(const std::function<void(const HistoryEntry&)>& visit) const;

private:
    std::vector<std::forward_list<HistoryEntry>> m_buckets;
    std::size_t m_count = 0;
};

} // namespace scanner
