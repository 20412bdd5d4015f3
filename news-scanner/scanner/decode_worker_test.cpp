#include "news-scanner/scanner/decode_worker.h"

#include "news-scanner/scanner/scanner_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

namespace scanner {
namespace {

using test::TestFolder;
namespace fs = std::filesystem;

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(random() & 0xFF);
    }
    return out;
}

void waitIdle(const DecodeWorker& worker) {
    for (int i = 0; i < 60000 && worker.Pending() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(worker.Pending(), 0u);
}

// The parts uuenview makes of a file (lines per part; uuencode, yEnc or xxencode), each wrapped
// into an article file with a poster's subject.
std::vector<std::string> articles(const TestFolder& folder, const std::string& name, const std::string& bytes,
                                  const std::string& type, int linesPerPart) {
    const std::string work = folder / ("enc-" + name);
    fs::create_directories(work);
    test::writeFile(work + "/" + name, bytes);
    const std::string out = work + "/parts";
    fs::create_directories(out);
    EXPECT_EQ(test::runProgram({"uuenview", type, "-" + std::to_string(linesPerPart), "-od", out, work + "/" + name}), 0);
    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(out)) {
        parts.push_back(entry.path().string());
    }
    std::sort(parts.begin(), parts.end());
    std::vector<std::string> files;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string article = folder / ("SVE" + name + std::to_string(i));
        test::writeFile(article, "From: poster@example.test\r\nSubject: " + name + " (" + std::to_string(i + 1) + "/" +
                                     std::to_string(parts.size()) + ")\r\n\r\n" + test::readFile(parts[i]));
        files.push_back(article);
    }
    fs::remove_all(work);
    return files;
}

DecodeJob decodeJob(const std::string& file, const std::string& folder) {
    DecodeJob job;
    job.nKind = DecodeJob::Decode;
    job.szArticleFile = file;
    job.szFolder = folder + "/";
    job.szGroup = "alt.binaries.test";
    job.szAuthor = "poster@example.test";
    job.szSubject = "subject";
    return job;
}

DecodeJob kind(DecodeJob::Kind k) {
    DecodeJob job;
    job.nKind = k;
    return job;
}

TEST(MakeUniqueFileName, KeepsNamesInTheirFolderAndCountsTakenOnes) {
    TestFolder folder;
    const std::string dir = folder.path() + "/";
    struct Case {
        const char* announced;
        const char* expected; // file name made, "" when refused
    };
    const Case cases[] = {
        {"cat.jpg", "cat.jpg"},
        {"cat.jpg", "cat0001.jpg"},
        {"cat.jpg", "cat0002.jpg"},
        {"readme", "readme"},
        {"readme", "readme0001"},
        {"..\\..\\windows\\evil.exe", "evil.exe"},
        {"../../etc/passwd", "passwd"},
        {"c:boot.ini", "boot.ini"},
        {"", ""},
        {"..", ""},
        {"dir/..", ""},
        {"bad\nname.jpg", ""},
        {"tab\tname", ""},
        {".profile", ".profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        auto made = MakeUniqueFileName(dir, c.announced);
        if (c.expected[0] == '\0') {
            EXPECT_FALSE(made);
            continue;
        }
        ASSERT_TRUE(made) << made.error().message;
        EXPECT_EQ(made->path, dir + c.expected);
        ::close(made->fd);
    }
    // A name too long for the file system is cut, keeping its extension and room for a counter.
    const std::string longName = std::string(400, 'n') + ".jpeg";
    auto first = MakeUniqueFileName(dir, longName);
    ASSERT_TRUE(first);
    ::close(first->fd);
    auto second = MakeUniqueFileName(dir, longName);
    ASSERT_TRUE(second);
    ::close(second->fd);
    const std::string name2 = fs::path(second->path).filename().string();
    EXPECT_LE(name2.size(), MAX_FILE_NAME);
    EXPECT_EQ(name2.substr(name2.size() - 9), "0001.jpeg");
    // Every file landed in the folder itself.
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().parent_path().string(), folder.path()) << entry.path();
        }
    }
}

TEST(DecodeWorker, JoinsPartsAcrossArticlesOfAGroupOnce) {
    TestFolder folder;
    std::mutex mutex;
    std::vector<std::string> decoded;
    DecodeWorker worker([&](const std::string& path, const std::string& author, const std::string& group, const std::string&) {
        std::lock_guard lock(mutex);
        decoded.push_back(path);
        EXPECT_EQ(author, "poster@example.test");
        EXPECT_EQ(group, "alt.binaries.test");
    });
    const std::string three = randomBytes(20000, 1);
    const std::string yenc = randomBytes(30000, 2);
    const std::string xx = randomBytes(500, 3);
    const auto threeParts = articles(folder, "three.jpg", three, "-u", 200);
    const auto yencParts = articles(folder, "two.png", yenc, "-y", 200);
    const auto xxParts = articles(folder, "small.gif", xx, "-x", 200);
    ASSERT_EQ(threeParts.size(), 3u);
    ASSERT_EQ(yencParts.size(), 2u);

    worker.QueueDecodeJob(kind(DecodeJob::Initialise));
    for (const auto* parts : {&threeParts, &yencParts, &xxParts}) {
        for (const auto& file : *parts) {
            worker.QueueDecodeJob(decodeJob(file, folder.path()));
        }
    }
    waitIdle(worker);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(decoded.size(), 3u);
    }
    EXPECT_EQ(test::readFile(folder / "three.jpg"), three);
    EXPECT_EQ(test::readFile(folder / "two.png"), yenc);
    EXPECT_EQ(test::readFile(folder / "small.gif"), xx);
    // The article files go when the group ends.
    worker.QueueDecodeJob(kind(DecodeJob::EndOfGroup));
    waitIdle(worker);
    for (const auto& file : threeParts) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }

    // The same name again in the next group gets its own file.
    const auto again = articles(folder, "small.gif", randomBytes(400, 4), "-u", 200);
    worker.QueueDecodeJob(kind(DecodeJob::Initialise));
    worker.QueueDecodeJob(decodeJob(again[0], folder.path()));
    worker.QueueDecodeJob(kind(DecodeJob::EndOfGroup));
    waitIdle(worker);
    EXPECT_TRUE(fs::exists(folder / "small0001.gif"));
}

TEST(DecodeWorker, JobsWithoutInitialiseOrAfterStopLeaveNothingBehind) {
    TestFolder folder;
    int decoded = 0;
    auto worker = std::make_unique<DecodeWorker>([&](const std::string&, const std::string&, const std::string&,
                                                     const std::string&) { ++decoded; });
    const auto parts = articles(folder, "pic.jpg", randomBytes(300, 5), "-u", 200);
    // Not initialised: the job is dropped and its file stays.
    worker->QueueDecodeJob(decodeJob(parts[0], folder.path()));
    waitIdle(*worker);
    EXPECT_TRUE(fs::exists(parts[0]));
    EXPECT_EQ(decoded, 0);

    // An empty article file is deleted.
    test::writeFile(folder / "SVEempty", "");
    worker->QueueDecodeJob(kind(DecodeJob::Initialise));
    worker->QueueDecodeJob(decodeJob(folder / "SVEempty", folder.path()));
    waitIdle(*worker);
    EXPECT_FALSE(fs::exists(folder / "SVEempty"));

    // Stopping with queued jobs deletes their files and ends the worker.
    std::vector<std::string> queued;
    for (int i = 0; i < 50; ++i) {
        const std::string file = folder / ("SVEq" + std::to_string(i));
        test::writeFile(file, test::readFile(parts[0]));
        queued.push_back(file);
        worker->QueueDecodeJob(decodeJob(file, folder.path()));
    }
    worker.reset();
    for (const auto& file : queued) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
}

} // namespace
} // namespace scanner
