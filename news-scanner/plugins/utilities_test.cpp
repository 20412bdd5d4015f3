/*
 * Checks the plug-in helpers at their edges: array growth and ownership, bounded reading, buffer
 * growth and the keyed hash. Each test builds its own objects, but two pieces of state outlive a
 * test: the destruction counter in Counted and the host hash key. A test that relies on either
 * must set it first.
 */
#include "news-scanner/plugins/byte_streams.h"
#include "news-scanner/plugins/item_array.h"
#include "news-scanner/plugins/string_hash.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace pixhaul;

namespace {

// Destructions are counted across all instances and tests, vector elements included, so a test
// resets the counter before comparing it.
struct Counted {
    static inline int destroyed = 0;
    int value;
    ~Counted() { ++destroyed; }
};

TEST(ItemArray, GrowsByBlocksAndKeepsOrder) {
    ItemArray<Counted> array(32);
    EXPECT_EQ(array.Add(nullptr), -1);
    EXPECT_EQ(array.GetCount(), 0);
    std::vector<Counted> items(33);
    for (int i = 0; i < 33; ++i) {
        items[static_cast<std::size_t>(i)].value = i;
        array.Add(&items[static_cast<std::size_t>(i)]);
    }
    // Index 95 means 96 slots, three blocks of 32, although 33 items would fit into two.
    EXPECT_EQ(array.GetLastIndex(), 95);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(array.GetAt(i)->value, i);
    }
    EXPECT_EQ(array.GetAt(-1), nullptr);
    EXPECT_EQ(array.GetAt(33), nullptr);
    // With 33 items the last valid index is 32, so this removal must change nothing.
    array.RemoveAt(33);
    EXPECT_EQ(array.GetCount(), 33);
    array.RemoveAt(0);
    EXPECT_EQ(array.GetCount(), 32);
    EXPECT_EQ(array.GetAt(0)->value, 1);
    EXPECT_EQ(array.GetLastIndex(), 95); // the block never shrinks
}

TEST(ItemArray, OwningArrayDestroysItsElements) {
    Counted::destroyed = 0;
    {
        // RemoveAt destroys the first element at once, and the array's own end destroys the
        // second, hence 1 and then 2.
        ItemArray<Counted> array(1);
        array.SetOwnsItems(true);
        array.Add(new Counted{1});
        array.Add(new Counted{2});
        array.RemoveAt(0);
        EXPECT_EQ(Counted::destroyed, 1);
    }
    EXPECT_EQ(Counted::destroyed, 2);
}

TEST(MemReader, ReadsStringsAndBlocksWithinBounds) {
    const char noNul[] = {'a', 'b', 'c'};
    MemReader plain(noNul, sizeof noNul);
    // Without a NUL inside the bounds the read gives null and consumes nothing.
    EXPECT_EQ(plain.ReadString(), nullptr);
    EXPECT_EQ(plain.Remaining(), 3u);
    EXPECT_EQ(plain.ReadStringList(), nullptr);

    const char single[] = {0};
    MemReader empty(single, 1);
    char* list = empty.ReadStringList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(empty.Remaining(), 0u);
    // The list is a separate allocation that the caller releases with free.
    std::free(list);

    const char lists[] = "jpg\0jpeg\0\0rest";
    MemReader two(lists, sizeof lists);
    list = two.ReadStringList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list + 4), "jpeg");
    // The list takes 10 bytes: 4 for jpg, 5 for jpeg and 1 for the empty end. "rest" and its NUL
    // remain.
    EXPECT_EQ(two.Remaining(), sizeof lists - 10);
    std::free(list);

    // A block of 10 read into room for 4: 4 copied, all 12 bytes consumed.
    unsigned char block[14] = {10, 0, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'x', 'y'};
    MemReader blocks(block, sizeof block);
    char out[4];
    EXPECT_EQ(blocks.ReadBlock(out, 4), 1);
    EXPECT_EQ(std::string(out, 4), "0123");
    EXPECT_EQ(blocks.Remaining(), 2u);
    // A length beyond the rest fails after consuming the two length bytes.
    unsigned char longer[5] = {0xFF, 0x00, 1, 2, 3};
    MemReader cut(longer, sizeof longer);
    EXPECT_EQ(cut.PeekU16(), 255);
    EXPECT_EQ(cut.ReadBlock(out, 4), 0);
    EXPECT_EQ(cut.Remaining(), 3u);
    // One byte cannot hold the two-byte length, so peeking gives 0 and the block read fails.
    MemReader one(longer, 1);
    EXPECT_EQ(one.PeekU16(), 0);
    EXPECT_EQ(one.ReadBlock(out, 4), 0);
}

TEST(GrowBuffer, GrowsToTwiceOrToWhatIsNeeded) {
    std::string bytes(1500, 'x');
    GrowBuffer big(1024);
    EXPECT_EQ(big.Append(bytes.data(), 1500), 1);
    // Twice 1024 is 2048, too little for 1500 bytes, and the buffer becomes 1024 + 1500 = 2524.
    EXPECT_EQ(big.Allocated(), 2524u);

    GrowBuffer steps(1024);
    for (int i = 1; i <= 11; ++i) {
        steps.Append(bytes.data(), 100);
        // Ten appends fill 1000 of 1024 bytes; the eleventh needs 1100 and doubles the buffer.
        EXPECT_EQ(steps.Allocated(), i < 11 ? 1024u : 2048u) << "append " << i;
    }
    EXPECT_EQ(steps.Size(), 1100u);

    GrowBuffer zero(0);
    EXPECT_EQ(zero.Allocated(), 1u);
    EXPECT_EQ(zero.AppendBlock("abc", 3), 1);
    // Three bytes of data follow a two-byte length, which makes 5; the null list below adds a
    // single byte.
    EXPECT_EQ(zero.Size(), 5u);
    EXPECT_EQ(zero.Data()[0], 3);
    EXPECT_EQ(zero.AppendStringList(nullptr), 1);
    EXPECT_EQ(zero.Size(), 6u);
}

TEST(StringHash, KeyedAndLimitedTo80Characters) {
    EXPECT_EQ(StringHash("", 1), 0);
    EXPECT_EQ(StringHash(std::string(81, 'a'), 1), 0);
    EXPECT_NE(StringHash(std::string(80, 'a'), 1), 0);
    EXPECT_NE(StringHash("picture", 1), StringHash("picture", 2));
    EXPECT_EQ(StringHash("picture", 7), StringHash("picture", 7));

    SetHostHashCompany("Orvik Systems");
    std::int32_t first = HostStringHash("picture");
    // The key is shared by the whole process and stays set after this test.
    SetHostHashCompany("Someone Else");
    EXPECT_NE(HostStringHash("picture"), first);
    EXPECT_EQ(HostStringHash(std::string(81, 'b').c_str()), 0);
    EXPECT_EQ(HostStringHash(nullptr), 0);
}

} // namespace
