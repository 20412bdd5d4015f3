#pragma once
// The engine's page encryption on contexts kept per thread. SQLCipher 3.4 encrypts and
// authenticates every page it writes (AES-256-CBC with a fresh IV, HMAC-SHA1) and checks and
// decrypts every page it reads, and its OpenSSL code makes and frees a cipher and an HMAC context
// for each page and draws each IV under a lock that every thread shares: about a third of a page's
// cost, on the committing thread of a busy server. The same algorithms on the same keys, with the
// contexts kept from page to page, write and read exactly the same files.

namespace platform::data::detail {

// Installs the per-thread page encryption for every encrypted connection opened from now on
// (call before the first). Installs it only on the engine version whose interface it was written
// for, and only once it has given the same results as the engine's own code on trial pages;
// otherwise the engine's own code stays. Later calls only return the first one's answer.
bool usePageCipher();

} // namespace platform::data::detail
