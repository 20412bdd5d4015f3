/*
 * Pins the byte layout of the stored options block and server record: structs are filled, encoded
 * and read back at fixed offsets, so a moved, resized or repadded field fails a test. Decoding is
 * checked from the other side, with input too short for a record or without a terminating NUL. It
 * writes into an existing struct, so fields the input lacks keep what was there.
 */
#include "news-scanner/scanner/scan_records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace scanner {
namespace {

// Assembles a little-endian number whatever the host's byte order: bytes 5F 04 00 00 give 1119.
// The top byte is widened to unsigned first, since shifting a promoted int by 24 could reach its
// sign bit.
std::uint32_t at32(const std::string& b, std::size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + offset);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

TEST(ScanRecords, DefaultOptionsLieAtTheirStoredOffsets) {
    ScanOptions o;
    setField(o.szDownloadFolder, "/data/Download");
    o.nHistoryAge = -1;
    const std::string b = encodeOptions(o);
    ASSERT_EQ(b.size(), 356u);
    EXPECT_EQ(at32(b, 4), 1u);      // thumbnail size
    EXPECT_EQ(at32(b, 8), 500u);    // most thumbnails
    EXPECT_EQ(at32(b, 12), 100u);   // free megabytes
    EXPECT_EQ(at32(b, 16), 0xFFFFFFFFu); // no current server
    EXPECT_EQ(at32(b, 28), 100u);
    EXPECT_EQ(b[33], 1);            // group folders
    // Fifteen bytes: the 14 characters of the path and its NUL.
    EXPECT_EQ(b.substr(34, 15), std::string("/data/Download\0", 15));
    EXPECT_EQ(b[296], 1);
    EXPECT_EQ(b[297], 1);
    EXPECT_EQ(b[299], 1);
    EXPECT_EQ(b[300], 1);
    EXPECT_EQ(at32(b, 304), 0xFFFFFFFFu);
    EXPECT_EQ(at32(b, 308), 800u);
    EXPECT_EQ(at32(b, 312), 600u);
    EXPECT_EQ(at32(b, 328), 390u); // progress bar right
    EXPECT_EQ(at32(b, 348), 220u); // newsgroup bar right
    // Padding between fields has to be written as zero, not as whatever memory held.
    for (std::size_t reserved : {2u, 3u, 26u, 27u, 301u, 302u, 303u}) {
        EXPECT_EQ(b[reserved], 0) << reserved;
    }
}

TEST(ScanRecords, ServerRecordKeepsItsLayoutAndRoundTrips) {
    ServerInfo s;
    setField(s.szName, "news.example.test");
    s.nPort = 1119;
    s.nTimeout = 300;
    s.bLogin = 1;
    setField(s.szUser, "reader");
    s.bRememberPassword = 1;
    const std::string b = encodeServer(s);
    ASSERT_EQ(b.size(), 792u);
    EXPECT_EQ(std::string(b.data()), "news.example.test");
    EXPECT_EQ(at32(b, 260), 1119u);
    EXPECT_EQ(at32(b, 264), 300u);
    EXPECT_EQ(b[268], 1);
    // The login flag takes one byte, so the text starts unaligned at 269; its 260 bytes end where
    // the next flag stands, at 529.
    EXPECT_EQ(std::string(b.data() + 269), "reader");
    EXPECT_EQ(b[529], 1);
    ServerInfo back;
    decodeServer(b, back);
    EXPECT_EQ(encodeServer(back), b);
}

TEST(ScanRecords, ShortOrDamagedValuesKeepDefaultsAndTerminateTexts) {
    // Only the first 20 bytes: the fields they hold change, the rest keep their defaults.
    ScanOptions o;
    // Twenty bytes end right after the four-byte field at offset 16.
    std::string shortValue(20, '\0');
    shortValue[4] = 2;
    shortValue[16] = 3;
    decodeOptions(shortValue, o);
    EXPECT_EQ(o.nThumbnailSize, 2);
    EXPECT_EQ(o.nServerIndex, 3);
    EXPECT_EQ(o.nMostRecentCount, 100);
    EXPECT_EQ(o.nFrameWidth, 800);

    // A text field without a terminating NUL comes back cut before its last byte.
    ServerInfo s;
    std::string full(792, 'x');
    decodeServer(full, s);
    EXPECT_EQ(std::strlen(s.szName), 259u);
    EXPECT_EQ(std::strlen(s.szUser), 259u);
    EXPECT_EQ(std::strlen(s.szPassword), 259u);
}

} // namespace
} // namespace scanner
