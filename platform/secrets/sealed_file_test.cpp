/*
 * These tests drive the sealed-file functions and the chunk writer and reader against real files
 * in a temporary folder. Each test makes a fresh key, writes a generated text, and then reads it
 * back or first damages the bytes on disk through plain file helpers. Offsets into a sealed file
 * are computed from its layout: the first chunk starts at byte 28, and a full chunk takes 17 bytes
 * more than its text. A path must be free before a sealed file is written there, so tests that
 * reuse a name remove the old file first.
 */
#include "platform/secrets/sealed_file.h"
#include "platform/secrets/secrets_error.h"
#include "platform/secrets/secrets_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

using namespace platform::secrets;
using secrets_test::fileMode;
using secrets_test::readFile;
using secrets_test::TempFolder;
using secrets_test::writeFile;

// A text that no cipher text contains by chance, with a length that is no multiple of the chunk.
std::string sampleText(std::size_t size) {
    std::string text;
    // The running number makes every line different, so text moved from one place to another
    // cannot pass for the original. Whole lines are added until the size is reached and the
    // surplus is cut: for 100, five lines of 23 bytes give 115, and the last 15 go. Size 0 never
    // enters the loop.
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += "line " + std::to_string(i) + " of the message\r\n";
    }
    text.resize(size);
    return text;
}

TEST(SealedFile, TextsOfEverySizeComeBackAndAreNotPlainOnDisk) {
    TempFolder folder;
    // Empty, one chunk, exactly one chunk, chunks and a rest, exactly several chunks.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{65536}, std::size_t{1000000},
                             std::size_t{3 * 65536}}) {
        SCOPED_TRACE(size);
        const auto key = newFileKey();
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(key->size(), 64u);
        const std::string path = folder / ("body" + std::to_string(size));
        const std::string text = sampleText(size);
        ASSERT_TRUE(writeSealedFile(path, *key, text).ok());
        EXPECT_EQ(fileMode(path), 0600u);
        // An empty text has nothing to look for, and searching for an empty string finds it at
        // position 0, which would fail the check.
        if (size > 0) {
            EXPECT_EQ(readFile(path).find(text.substr(0, 40)), std::string::npos);
        }
        auto back = readSealedFile(path, *key);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(*back, text);
    }
    EXPECT_NE(*newFileKey(), *newFileKey());
}

TEST(SealedFile, ChangedCutOrForeignFilesAreRefusedWhole) {
    TempFolder folder;
    const std::string path = folder / "body";
    const auto key = *newFileKey();
    const std::string text = sampleText(200000);
    ASSERT_TRUE(writeSealedFile(path, key, text).ok());
    const std::string sealed = readFile(path);
    // A full chunk takes 65553 bytes on disk and the first starts at byte 28. The 200000 bytes of
    // text therefore make three full chunks and a last one of 3392 plain bytes, which gives the
    // cases below whole chunks to cut and swap.
    const std::size_t chunkOnDisk = 65536 + 17;
    const std::size_t start = 4 + 24;

    struct Case {
        const char* what;
        std::function<std::string()> content;
        std::string key;
        long code;
    };
    // Every content function starts from the intact bytes in sealed, so the cases do not build on
    // each other although they all overwrite the same path. The changed byte lies 70000 bytes past
    // the start, which is 4447 bytes into the second chunk, so damage behind an intact first chunk
    // must still refuse the whole file.
    const Case cases[] = {
        {"another key", [&] { return sealed; }, *newFileKey(), SECRETS_NOT_AUTHENTIC},
        {"one byte changed", [&] { std::string s = sealed; s[start + 70000] ^= 1; return s; }, key,
         SECRETS_NOT_AUTHENTIC},
        {"cut at a chunk's end", [&] { return sealed.substr(0, start + 2 * chunkOnDisk); }, key, SECRETS_NOT_AUTHENTIC},
        {"cut inside a chunk", [&] { return sealed.substr(0, sealed.size() - 5); }, key, SECRETS_NOT_AUTHENTIC},
        {"bytes added", [&] { return sealed + "more"; }, key, SECRETS_NOT_AUTHENTIC},
        {"chunks swapped",
         [&] {
             // The first two chunks change places while each keeps its own bytes, and the file
             // keeps its length. Nothing but the order is wrong here, so a check of each chunk by
             // itself would not notice.
             return sealed.substr(0, start) + sealed.substr(start + chunkOnDisk, chunkOnDisk) +
                    sealed.substr(start, chunkOnDisk) + sealed.substr(start + 2 * chunkOnDisk);
         },
         key, SECRETS_NOT_AUTHENTIC},
        {"no sealed file", [&] { return std::string("plain text"); }, key, SECRETS_BAD_FORMAT},
        {"empty", [&] { return std::string(); }, key, SECRETS_BAD_FORMAT},
        {"a key that is no key", [&] { return sealed; }, "00ff", SECRETS_BAD_KEY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.content());
        auto read = readSealedFile(path, c.key);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().code, c.code) << read.error().message;
    }

    auto missing = readSealedFile(folder / "missing", key);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, SECRETS_IO);
    // An existing file is never written over.
    writeFile(path, "keep");
    EXPECT_FALSE(writeSealedFile(path, key, text).ok());
    EXPECT_EQ(readFile(path), "keep");
}

TEST(SealedFile, AReaderGivesTheTextChunkByChunkAndFailsWhereAFileWasCut) {
    TempFolder folder;
    const std::string path = folder / "body";
    const auto key = *newFileKey();
    const std::string text = sampleText(3 * SEALED_CHUNK + 123);
    ASSERT_TRUE(writeSealedFile(path, key, text).ok());
    auto reader = SealedFileReader::open(path, key);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    std::string back;
    std::size_t chunks = 0;
    // Each call appends to back, so the growth of back is the size of one chunk. The count
    // includes the call that returns false: three full chunks and 123 bytes need at least four
    // calls, so a count of four means that the last text arrives together with false. A caller
    // must use what was appended before it looks at the flag.
    for (bool more = true; more;) {
        const std::size_t before = back.size();
        auto next = reader->next(back);
        ASSERT_TRUE(next.ok()) << next.error().message;
        more = *next;
        EXPECT_LE(back.size() - before, SEALED_CHUNK);
        ++chunks;
    }
    EXPECT_EQ(back, text);
    EXPECT_EQ(chunks, 4u);
    EXPECT_FALSE(*reader->next(back)) << "an ended reader stays ended";

    // Cut after its second chunk: two chunks come, then the failure (never a quiet end).
    const std::string sealed = readFile(path);
    // The cut falls at byte 131134, exactly between two chunks, so no chunk is damaged. The second
    // call must still return true, because the chunk it read was not the last one written, and the
    // missing end shows in the third call.
    writeFile(path, sealed.substr(0, 4 + 24 + 2 * (SEALED_CHUNK + 17)));
    auto cut = SealedFileReader::open(path, key);
    ASSERT_TRUE(cut.ok());
    std::string part;
    EXPECT_TRUE(*cut->next(part));
    EXPECT_TRUE(*cut->next(part));
    EXPECT_EQ(part, text.substr(0, 2 * SEALED_CHUNK));
    auto failed = cut->next(part);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, SECRETS_NOT_AUTHENTIC);
}

// The whole text read back through a chunk reader.
std::string readChunks(const std::string& path, const std::string& key) {
    auto reader = SealedFileReader::open(path, key);
    EXPECT_TRUE(reader.ok()) << reader.error().message;
    std::string back;
    // The assertions that return early need a void function, so this helper records failures with
    // EXPECT and leaves the loop itself. Text appended by the call that returns false is part of
    // the result.
    while (reader.ok()) {
        auto more = reader->next(back);
        EXPECT_TRUE(more.ok()) << more.error().message;
        if (!more.ok() || !*more) {
            break;
        }
    }
    return back;
}

TEST(SealedFile, AWriterSealsChunksAsTheyFillAndItsFileReadsBackLikeAWholeOne) {
    TempFolder folder;
    const auto key = *newFileKey();
    const std::size_t C = SEALED_CHUNK;
    // Sizes around the chunk's edges, each written in pieces of several sizes (a piece that
    // ends a chunk exactly, one that spans two, single octets).
    for (std::size_t size : {std::size_t{0}, C - 1, C, C + 1, 2 * C, 3 * C + 123}) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, C, C + 7}) {
            if (piece == 1 && size > C + 1) {
                continue; // octet by octet only where it is quick
            }
            SCOPED_TRACE("size " + std::to_string(size) + ", pieces of " + std::to_string(piece));
            const std::string path = folder / ("streamed-" + std::to_string(size) + "-" + std::to_string(piece));
            const std::string text = sampleText(size);
            auto writer = SealedFileWriter::create(path, key);
            ASSERT_TRUE(writer.ok()) << writer.error().message;
            // The view's substr shortens the last piece to what is left. For size 0 the loop does
            // not run, so finish is also tested on a writer that was never written to.
            for (std::size_t at = 0; at < size; at += piece) {
                ASSERT_TRUE(writer->write(std::string_view(text).substr(at, piece)).ok());
                // Every full chunk is on disk already; only the one being filled is held.
                const std::size_t written = std::min(at + piece, size);
                // The division counts full chunks. With size C + 1 and pieces of C + 7, the one
                // write brings 65537 bytes, so the file must hold 28 + 65553 = 65581 bytes while
                // one byte waits for finish.
                EXPECT_EQ(std::filesystem::file_size(path), 4 + 24 + (written / C) * (C + 17));
            }
            EXPECT_EQ(writer->size(), size);
            ASSERT_TRUE(writer->finish().ok());
            EXPECT_EQ(fileMode(path), 0600u);
            EXPECT_EQ(readChunks(path, key), text);
            auto whole = readSealedFile(path, key);
            ASSERT_TRUE(whole.ok()) << whole.error().message;
            EXPECT_EQ(*whole, text);
            // The same layout as a file written at once.
            const std::string once = folder / "once";
            ASSERT_TRUE(writeSealedFile(once, key, text).ok());
            EXPECT_EQ(std::filesystem::file_size(once), std::filesystem::file_size(path));
            // The name is used again in the next round, and writeSealedFile would refuse a file
            // that is still there.
            std::filesystem::remove(once);
        }
    }
}

TEST(SealedFile, AnUnfinishedWriterLeavesNoFileAndADamagedChunkIsFound) {
    TempFolder folder;
    const auto key = *newFileKey();
    const std::string text = sampleText(2 * SEALED_CHUNK + 500);
    const std::string path = folder / "body";
    {
        auto abandoned = SealedFileWriter::create(path, key);
        ASSERT_TRUE(abandoned.ok());
        ASSERT_TRUE(abandoned->write(text).ok());
        EXPECT_TRUE(std::filesystem::exists(path));
        // The file must go during this call, not when the writer is destroyed, and the later calls
        // must fail without making it again.
        abandoned->abandon();
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(abandoned->write("more").ok());
        EXPECT_FALSE(abandoned->finish().ok());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        auto dropped = SealedFileWriter::create(path, key);
        ASSERT_TRUE(dropped.ok());
        ASSERT_TRUE(dropped->write(text).ok());
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "a writer dropped before it finished removes its file";

    // An existing file is never written over; a key that is no key is refused.
    writeFile(path, "keep");
    EXPECT_FALSE(SealedFileWriter::create(path, key).ok());
    EXPECT_EQ(readFile(path), "keep");
    EXPECT_EQ(SealedFileWriter::create(folder / "other", "00ff").error().code, SECRETS_BAD_KEY);
    EXPECT_FALSE(std::filesystem::exists(folder / "other"));
    // The path has to be free again, or the create below would fail on the file holding "keep".
    std::filesystem::remove(path);

    // Finished without a sync, the file is whole all the same; a changed octet in its second
    // chunk gives the first chunk and then the failure.
    auto writer = SealedFileWriter::create(path, key);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->write(text).ok());
    ASSERT_TRUE(writer->finish(false).ok());
    EXPECT_EQ(readChunks(path, key), text);
    std::string sealed = readFile(path);
    // The index is 28 + 65553 + 100 = 65681, which lies inside the second chunk and leaves the
    // first one intact.
    sealed[4 + 24 + SEALED_CHUNK + 17 + 100] ^= 1;
    writeFile(path, sealed);
    auto reader = SealedFileReader::open(path, key);
    ASSERT_TRUE(reader.ok());
    std::string part;
    EXPECT_TRUE(*reader->next(part));
    auto damaged = reader->next(part);
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().code, SECRETS_NOT_AUTHENTIC);
    // The failed call must add nothing to part, so a caller's buffer still ends with the last
    // authenticated chunk.
    EXPECT_EQ(part, text.substr(0, SEALED_CHUNK));
    EXPECT_EQ(readSealedFile(path, key).error().code, SECRETS_NOT_AUTHENTIC);
}

TEST(SealedFile, AReaderKeepsItsFileFromProgramsStartedMeanwhile) {
    TempFolder folder;
    const std::string path = folder / "body";
    const auto key = *newFileKey();
    ASSERT_TRUE(writeSealedFile(path, key, sampleText(100)).ok());
    auto reader = SealedFileReader::open(path, key);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    // The reader's own descriptor of the file, found among the process's open files.
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The link's target is compared as text, so the folder's path must be absolute and free of
        // symbolic links. An entry whose link cannot be read yields an empty path through the
        // error-code overload and is passed over instead of throwing.
        if (std::filesystem::read_symlink(entry.path(), error) == std::filesystem::path(path)) {
            ++found;
            const int fd = std::stoi(entry.path().filename().string());
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a started program would inherit the open file";
        }
    }
    // Without this count the test would pass if no descriptor matched and the flag was never
    // looked at. It also shows that writeSealedFile left no descriptor of its own open.
    EXPECT_EQ(found, 1);
}

} // namespace
