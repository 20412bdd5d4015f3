/*
 * Stores digests in chained buckets; Insert and Contains meet in the same chain through BucketOf.
 */
#include "news-scanner/scanner/digest_table.h"

#include <algorithm>

namespace scanner {

std::size_t DigestTable::BucketOf(const Digest& d) {
    // The cast keeps a top byte of 128 or more out of the sign bit.
    const std::uint32_t word = d[12] | (d[13] << 8) | (d[14] << 16) | (std::uint32_t{d[15]} << 24);
    return word % BUCKETS;
}

bool DigestTable::Contains(const Digest& digest) const {
    const auto& chain = m_buckets[BucketOf(digest)];
    return std::any_of(chain.begin(), chain.end(), [&](const HistoryEntry& e) { return e.digest == digest; });
}

void DigestTable::Insert(const HistoryEntry& entry) {
    // Duplicates are not checked: inserting a digest twice stores and counts it twice.
    m_buckets[BucketOf(entry.digest)].push_front(entry);
    ++m_count;
}

void DigestTable::ForEach(const std::function<void(const HistoryEntry&)>& visit) const {
    for (const auto& chain : m_buckets) {
        for (const auto& e : chain) {
            visit(e);
        }
    }
}

} // namespace scanner
