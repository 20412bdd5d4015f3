#include "news-scanner/plugins/string_hash.h"

#include <atomic>

namespace pixhaul {

namespace {

constexpr std::uint32_t COMPANY_SEED = 0x4F52564Bu;
// The key for the empty company name, so HostStringHash works before SetHost.
std::atomic<std::uint32_t> g_hostKey{0};

} // namespace

std::int32_t StringHash(std::string_view text, std::uint32_t key) {
    if (text.empty() || text.size() > STRING_HASH_MAX_TEXT) {
        return 0;
    }
    // FNV-1a over the key's bytes and the text, then a final avalanche.
    std::uint32_t h = 2166136261u;
    for (int i = 0; i < 4; ++i) {
        h = (h ^ ((key >> (8 * i)) & 0xFF)) * 16777619u;
    }
    for (unsigned char c : text) {
        h = (h ^ c) * 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return static_cast<std::int32_t>(h);
}

void SetHostHashCompany(std::string_view company) {
    g_hostKey.store(static_cast<std::uint32_t>(StringHash(company, COMPANY_SEED)));
}

extern "C" std::int32_t HostStringHash(const char* text) {
    if (!text) {
        return 0;
    }
    // At most one character past the limit is looked at, whatever the text's length.
    std::size_t length = 0;
    while (length <= STRING_HASH_MAX_TEXT && text[length]) {
        ++length;
    }
    return StringHash(std::string_view(text, length), g_hostKey.load());
}

} // namespace pixhaul
