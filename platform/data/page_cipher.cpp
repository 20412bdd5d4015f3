#include "platform/data/page_cipher.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

// SQLCipher 3.4's crypto provider interface: exported by the library, though its installed
// header does not declare it. A provider is a table of 20 functions, 160 bytes, that the library
// copies into every codec it makes.
extern "C" {
void sqlcipher_activate(void);
int sqlcipher_register_provider(void* provider);
int sqlcipher_openssl_setup(void* provider);
void* sqlcipher_malloc(int size);
void sqlcipher_free(void* ptr, int size);
}

namespace platform::data::detail {

namespace {

// The engine version whose provider table this code knows.
constexpr const char* KNOWN_SQLITE = "3.15.2";
constexpr const char* KNOWN_CIPHER = "3.4.1";

// Slots of the provider table (in the library's order).
constexpr std::size_t SLOTS = 20;
constexpr std::size_t RANDOM = 4;
constexpr std::size_t HMAC = 5;
constexpr std::size_t CIPHER = 7;
constexpr std::size_t SET_CIPHER = 8;
constexpr std::size_t CTX_INIT = 16;
constexpr std::size_t CTX_FREE = 17;
using Table = std::array<void*, SLOTS>;
static_assert(sizeof(Table) == 160);

using HmacFn = int (*)(void* ctx, unsigned char* key, int keySize, unsigned char* in, int inSize, unsigned char* in2,
                       int in2Size, unsigned char* out);
using CipherFn = int (*)(void* ctx, int mode, unsigned char* key, int keySize, unsigned char* iv, unsigned char* in,
                         int inSize, unsigned char* out);
using SetCipherFn = int (*)(void* ctx, const char* name);
using CtxFn = int (*)(void** ctx);

// The library's own functions, for what the per-thread ones do not cover.
HmacFn g_ownHmac = nullptr;
CipherFn g_ownCipher = nullptr;
EVP_MAC* g_hmac = nullptr;

constexpr int SHA1_SIZE = 20;
constexpr int MAX_KEY = 64;

// One thread's contexts, with the keys they were set up for, and its IV stream: ChaCha20 under a
// key of its own drawn from the system, the nonce counting its uses (all wiped when the thread
// ends; a forked child draws a new key before its first IV).
struct ThreadContexts {
    unsigned char ivKey[crypto_stream_chacha20_ietf_KEYBYTES] = {};
    unsigned char ivNonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {};
    pid_t ivPid = 0;
    EVP_CIPHER_CTX* cipher[2] = {nullptr, nullptr}; // by mode: 0 decrypts, 1 encrypts
    const EVP_CIPHER* cipherType[2] = {nullptr, nullptr};
    unsigned char cipherKey[2][MAX_KEY] = {};
    EVP_MAC_CTX* mac = nullptr;
    int macKeySize = -1;
    unsigned char macKey[MAX_KEY] = {};

    ThreadContexts() = default;
    ThreadContexts(const ThreadContexts&) = delete;
    ThreadContexts& operator=(const ThreadContexts&) = delete;
    ~ThreadContexts() {
        EVP_CIPHER_CTX_free(cipher[0]);
        EVP_CIPHER_CTX_free(cipher[1]);
        EVP_MAC_CTX_free(mac);
        OPENSSL_cleanse(cipherKey, sizeof cipherKey);
        OPENSSL_cleanse(macKey, sizeof macKey);
        OPENSSL_cleanse(ivKey, sizeof ivKey);
    }
};

ThreadContexts& contexts() {
    thread_local ThreadContexts own;
    return own;
}

int pageRandom(void* /*ctx*/, void* buffer, int length) {
    if (length < 0) {
        return 1;
    }
    ThreadContexts& own = contexts();
    const pid_t pid = ::getpid();
    if (own.ivPid != pid) {
        randombytes_buf(own.ivKey, sizeof own.ivKey);
        sodium_memzero(own.ivNonce, sizeof own.ivNonce);
        own.ivPid = pid;
    }
    sodium_increment(own.ivNonce, sizeof own.ivNonce);
    return crypto_stream_chacha20_ietf(static_cast<unsigned char*>(buffer), static_cast<unsigned long long>(length),
                                       own.ivNonce, own.ivKey) == 0
               ? 0
               : 1;
}

int pageHmac(void* ctx, unsigned char* key, int keySize, unsigned char* in, int inSize, unsigned char* in2,
             int in2Size, unsigned char* out) {
    if (keySize <= 0 || keySize > MAX_KEY || inSize < 0 || in2Size < 0) {
        return g_ownHmac(ctx, key, keySize, in, inSize, in2, in2Size, out);
    }
    ThreadContexts& own = contexts();
    if (!own.mac) {
        own.mac = EVP_MAC_CTX_new(g_hmac);
        if (!own.mac) {
            return 1;
        }
    }
    if (own.macKeySize == keySize && CRYPTO_memcmp(own.macKey, key, static_cast<std::size_t>(keySize)) == 0) {
        if (EVP_MAC_init(own.mac, nullptr, 0, nullptr) != 1) {
            own.macKeySize = -1;
            return 1;
        }
    } else {
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        own.macKeySize = -1;
        if (EVP_MAC_init(own.mac, key, static_cast<std::size_t>(keySize), params) != 1) {
            return 1;
        }
        std::memcpy(own.macKey, key, static_cast<std::size_t>(keySize));
        own.macKeySize = keySize;
    }
    std::size_t written = 0;
    if (EVP_MAC_update(own.mac, in, static_cast<std::size_t>(inSize)) != 1 ||
        EVP_MAC_update(own.mac, in2, static_cast<std::size_t>(in2Size)) != 1 ||
        EVP_MAC_final(own.mac, out, &written, SHA1_SIZE) != 1 || written != SHA1_SIZE) {
        return 1;
    }
    return 0;
}

int pageCipher(void* ctx, int mode, unsigned char* key, int keySize, unsigned char* iv, unsigned char* in, int inSize,
               unsigned char* out) {
    // The library's context starts with the cipher its set_cipher chose.
    const EVP_CIPHER* type = ctx ? *static_cast<const EVP_CIPHER* const*>(ctx) : nullptr;
    const int keyLength = type ? EVP_CIPHER_get_key_length(type) : 0;
    const int blockSize = type ? EVP_CIPHER_get_block_size(type) : 0;
    if (!type || (mode != 0 && mode != 1) || keyLength <= 0 || keyLength > MAX_KEY || inSize < 0 || blockSize <= 0 ||
        inSize % blockSize != 0) {
        return g_ownCipher(ctx, mode, key, keySize, iv, in, inSize, out);
    }
    ThreadContexts& own = contexts();
    EVP_CIPHER_CTX*& cipher = own.cipher[mode];
    if (!cipher) {
        cipher = EVP_CIPHER_CTX_new();
        if (!cipher) {
            return 1;
        }
    }
    if (own.cipherType[mode] == type &&
        CRYPTO_memcmp(own.cipherKey[mode], key, static_cast<std::size_t>(keyLength)) == 0) {
        // Same key: only the IV is new (the key schedule stays).
        if (EVP_CipherInit_ex(cipher, nullptr, nullptr, nullptr, iv, mode) != 1) {
            own.cipherType[mode] = nullptr;
            return 1;
        }
    } else {
        own.cipherType[mode] = nullptr;
        if (EVP_CipherInit_ex(cipher, type, nullptr, key, iv, mode) != 1) {
            return 1;
        }
        std::memcpy(own.cipherKey[mode], key, static_cast<std::size_t>(keyLength));
        own.cipherType[mode] = type;
    }
    // Pages are whole blocks: no padding, so the output is exactly as long as the input.
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    int updated = 0;
    int finished = 0;
    if (EVP_CipherUpdate(cipher, out, &updated, in, inSize) != 1 ||
        EVP_CipherFinal_ex(cipher, out + updated, &finished) != 1 || updated + finished != inSize) {
        return 1;
    }
    return 0;
}

bool knownEngine() {
    if (std::string(sqlite3_libversion()) != KNOWN_SQLITE) {
        return false;
    }
    sqlite3* db = nullptr;
    std::string version;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA cipher_version",
            [](void* to, int columns, char** values, char**) {
                if (columns > 0 && values[0]) {
                    *static_cast<std::string*>(to) = values[0];
                }
                return 0;
            },
            &version, nullptr);
    }
    sqlite3_close_v2(db);
    return version == KNOWN_CIPHER;
}

// The per-thread functions against the library's own on trial pages: the same MACs, the same
// ciphertexts under the same IVs, and back again, for two keys in turn.
bool sameAsLibrary(const Table& table) {
    const auto ctxInit = reinterpret_cast<CtxFn>(table[CTX_INIT]);
    const auto ctxFree = reinterpret_cast<CtxFn>(table[CTX_FREE]);
    const auto setCipher = reinterpret_cast<SetCipherFn>(table[SET_CIPHER]);
    void* ctx = nullptr;
    if (ctxInit(&ctx) != 0 || !ctx) {
        return false;
    }
    bool same = setCipher(ctx, "aes-256-cbc") == 0 && *static_cast<const EVP_CIPHER* const*>(ctx) != nullptr;
    constexpr int PAGE = 4048; // a 4096-byte page less its IV and MAC
    std::array<unsigned char, PAGE> page{}, ours{}, theirs{}, back{};
    std::array<unsigned char, 32> key{}, macKey{};
    std::array<unsigned char, 16> iv{};
    std::array<unsigned char, 4> number{};
    std::array<unsigned char, SHA1_SIZE> ourMac{}, theirMac{};
    for (int round = 0; same && round < 4; ++round) {
        randombytes_buf(page.data(), page.size());
        randombytes_buf(iv.data(), iv.size());
        randombytes_buf(number.data(), number.size());
        if (round % 2 == 0) {
            randombytes_buf(key.data(), key.size());
            randombytes_buf(macKey.data(), macKey.size());
        }
        same = pageCipher(ctx, 1, key.data(), 32, iv.data(), page.data(), PAGE, ours.data()) == 0 &&
               g_ownCipher(ctx, 1, key.data(), 32, iv.data(), page.data(), PAGE, theirs.data()) == 0 &&
               ours == theirs && pageCipher(ctx, 0, key.data(), 32, iv.data(), ours.data(), PAGE, back.data()) == 0 &&
               back == page &&
               pageHmac(ctx, macKey.data(), 32, ours.data(), PAGE, number.data(), 4, ourMac.data()) == 0 &&
               g_ownHmac(ctx, macKey.data(), 32, ours.data(), PAGE, number.data(), 4, theirMac.data()) == 0 &&
               ourMac == theirMac;
    }
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(macKey.data(), macKey.size());
    ctxFree(&ctx);
    return same;
}

bool install() {
    if (sodium_init() < 0 || !knownEngine()) {
        return false;
    }
    // Held for the life of the process: the library frees its provider table (and takes its own
    // again at the next activation) whenever its count of activations drops to none.
    sqlcipher_activate();
    auto* table = static_cast<Table*>(sqlcipher_malloc(static_cast<int>(sizeof(Table))));
    if (!table) {
        return false;
    }
    if (sqlcipher_openssl_setup(table) != 0) {
        sqlcipher_free(table, static_cast<int>(sizeof(Table)));
        return false;
    }
    g_ownHmac = reinterpret_cast<HmacFn>((*table)[HMAC]);
    g_ownCipher = reinterpret_cast<CipherFn>((*table)[CIPHER]);
    g_hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!g_ownHmac || !g_ownCipher || !g_hmac || !sameAsLibrary(*table)) {
        sqlcipher_free(table, static_cast<int>(sizeof(Table)));
        return false;
    }
    (*table)[RANDOM] = reinterpret_cast<void*>(&pageRandom);
    (*table)[HMAC] = reinterpret_cast<void*>(&pageHmac);
    (*table)[CIPHER] = reinterpret_cast<void*>(&pageCipher);
    // The library owns the table from now on (and frees the one it had).
    return sqlcipher_register_provider(table) == 0;
}

} // namespace

bool usePageCipher() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = install(); });
    return installed;
}

} // namespace platform::data::detail
