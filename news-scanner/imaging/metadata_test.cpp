/*
 * Checks how picture metadata is copied, turned into text, sorted and named, using records built
 * by hand. inlineRecord and pointing build the two storage forms a record can have, and text runs
 * GetValueText on a buffer of a chosen size and hands back the string and the result code. The
 * tag-name case works on the program's shared string table, so its steps depend on their order.
 */
#include "news-scanner/imaging/metadata.h"

#include "platform/resources/resources.h"

#include <gtest/gtest.h>

#include <cstring>

namespace imaging {
namespace {

// The value sits in the record itself, so count × type size must be at most 4 bytes. Narrow values
// are packed from the low end: 0x00020001 as two MD_SHORT values reads as 1, then 2.
MetaDataRecord inlineRecord(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    MetaDataRecord r{};
    r.tag = tag;
    r.type = type;
    r.count = count;
    r.data.value = value;
    return r;
}

// For values of more than 4 bytes. The record holds just the address, so the caller's array must
// live until a MetaDataItem has been built from it.
MetaDataRecord pointing(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const void* values) {
    MetaDataRecord r{};
    r.tag = tag;
    r.type = type;
    r.count = count;
    r.data.values = values;
    return r;
}

std::string text(const MetaDataItem& item, std::size_t size = 256, int* result = nullptr) {
    // The extra byte keeps the vector non-empty when size is 0; in that case the buffer is not
    // read back, since no terminator can have been written.
    std::vector<char> buffer(size + 1, '#');
    const int r = item.GetValueText(buffer.data(), size);
    if (result != nullptr)
        *result = r;
    return size == 0 ? std::string() : std::string(buffer.data());
}

TEST(MetaData, ShutterSpeeds) {
    // The value is an exponent of two: n/d stands for 2^-(n/d) seconds. 7 gives 1/128 s, shown as
    // the customary 1/125 s, and -6 gives 64 s, shown as 60 s. Where no customary speed is
    // matched, the plain decimal appears: 13/2 gives 0.011049 s.
    struct Case {
        std::int32_t numerator, denominator;
        const char* expect;
    } cases[] = {
        {7, 1, "1/125 s"}, {70, 10, "1/125 s"}, {-6, 1, "60 s"}, {11, 1, "1/2000 s"}, {13, 2, "0.011049 s"},
        {-7, 1, "128.000000 s"}, {12, 1, "0.000244 s"}, {1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        const std::int32_t values[2] = {c.numerator, c.denominator};
        const MetaDataItem item(pointing(0x9201, MD_SRATIONAL, 1, values));
        int result = 0;
        const std::string got = text(item, 256, &result);
        if (c.denominator != 0) {
            EXPECT_EQ(got, c.expect);
        }
        EXPECT_EQ(result, 1);
    }
    const std::int32_t seven[2] = {7, 1};
    // Four bytes hold three characters and the terminator.
    EXPECT_EQ(text(MetaDataItem(pointing(0x9201, MD_SRATIONAL, 1, seven)), 4), "1/1");
}

TEST(MetaData, ValueTexts) {
    const std::uint16_t shorts[3] = {1, 2, 3};
    const std::uint32_t rational[2] = {3, 2};
    const std::int16_t negative = -5;
    const char ascii[] = "Pentax\0junk";
    const double d = 2.5;
    // The string has 12 bytes, but its text must end at the first zero byte. -5 is cast to 16 bits
    // first, so the record holds 0xFFFB with an empty upper half and the sign has to come from the
    // type.
    struct Case {
        MetaDataRecord record;
        const char* expect;
    } cases[] = {
        {pointing(0x0100, MD_SHORT, 3, shorts), "(1,2,3)"},
        {inlineRecord(0x0100, MD_SHORT, 1, 4711), "4711"},
        {inlineRecord(0x0100, MD_SHORT, 2, 0x00020001), "(1,2)"},
        {inlineRecord(0x0100, MD_SSHORT, 1, static_cast<std::uint16_t>(negative)), "-5"},
        {inlineRecord(0x0100, MD_SBYTE, 1, 0xFF), "-1"},
        {inlineRecord(0x0100, MD_BYTE, 1, 0xFF), "255"},
        {inlineRecord(0x0100, MD_LONG, 1, 4000000000u), "4000000000"},
        {inlineRecord(0x0100, MD_UNDEFINED, 4, 0x30323230), "(30,32,32,30)"},
        {pointing(0x0100, MD_RATIONAL, 1, rational), "1.5"},
        {pointing(0x010F, MD_ASCII, sizeof ascii, ascii), "Pentax"},
        {inlineRecord(0x010F, MD_ASCII, 3, 0x00434241), "ABC"},
        {pointing(0x0100, MD_DOUBLE, 1, &d), "2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        int result = 0;
        EXPECT_EQ(text(MetaDataItem(c.record), 256, &result), c.expect);
        EXPECT_EQ(result, 1);
    }
}

TEST(MetaData, CutTextsAndBadItems) {
    const std::uint16_t shorts[3] = {100, 200, 300};
    const MetaDataItem item(pointing(0x0100, MD_SHORT, 3, shorts));
    int result = 1;
    // The whole text has 13 characters and needs 14 bytes; six bytes hold the first five
    // characters and the terminator.
    EXPECT_EQ(text(item, 6, &result), "(100,");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text(item, 1, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text(item, 14, &result), "(100,200,300)");
    EXPECT_EQ(result, 1);

    // 13 is the first type above the valid range, and it costs the item its tag as well.
    const MetaDataItem unknown(inlineRecord(0x0100, 13, 1, 0));
    EXPECT_EQ(unknown.Tag(), 0);
    EXPECT_EQ(unknown.Type(), 0);
    EXPECT_EQ(text(unknown, 256, &result), "Unknown");
    EXPECT_EQ(result, 0);
    // A count past the limit is not copied.
    const MetaDataItem huge(pointing(0x0100, MD_DOUBLE, 0x10000000, shorts));
    // 0x10000000 values of 8 bytes would be 2 GiB against a limit of 1 MiB, while the array behind
    // the address has 6 bytes.
    EXPECT_EQ(huge.Type(), 0);
}

TEST(MetaData, ListIsSortedByTag) {
    MetaDataRecord c = inlineRecord(0x9003, MD_LONG, 1, 3);
    MetaDataRecord b = inlineRecord(0x8298, MD_LONG, 1, 2);
    MetaDataRecord a = inlineRecord(0x010F, MD_LONG, 1, 1);
    MetaDataRecord bad = inlineRecord(0x0001, 0, 1, 0);
    // The chain runs c, a, bad, b, so neither the plug-in's order nor its reverse is the sorted
    // one.
    c.next = &a;
    a.next = &bad;
    bad.next = &b;
    const MetaDataList list(&c);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Tag(), 0);  // the invalid item, kept zeroed
    EXPECT_EQ(list[1].Tag(), 0x010F);
    EXPECT_EQ(list[2].Tag(), 0x8298);
    EXPECT_EQ(list[3].Tag(), 0x9003);
    // As a signed 16-bit number 0x9003 would be negative and sort before 0x010F.
    EXPECT_EQ(CompareMetaDataItems(list[3], list[1]), 1);
    // A list that loops back on itself is cut at the limit.
    MetaDataRecord loop = inlineRecord(0x0100, MD_BYTE, 1, 1);
    loop.next = &loop;
    EXPECT_EQ(MetaDataList(&loop).size(), METADATA_MAX_ITEMS);
    EXPECT_EQ(MetaDataList(nullptr).size(), 0u);
}

TEST(MetaData, TagNames) {
    char name[64];
    EXPECT_EQ(GetMetaTagName(0x1234, name, sizeof name), 1);
    EXPECT_STREQ(name, "1234");
    // The hexadecimal fallback reports 1 for the cut text too, so this result does not tell how
    // many digits were written.
    EXPECT_EQ(GetMetaTagName(0xA00B, name, 3), 1);
    EXPECT_STREQ(name, "A0");
    EXPECT_EQ(GetMetaTagName(0x9201, name, sizeof name), 0);  // no text registered yet
    // 37377 is 0x9201, so the string id of this tag is the tag number itself.
    platform::resources::registerStrings({{37377, "Shutter"}});
    EXPECT_EQ(GetMetaTagName(0x9201, name, sizeof name), 7);
    EXPECT_STREQ(name, "Shutter");
    RegisterMetaTagNames();
    EXPECT_GT(GetMetaTagName(0x8298, name, sizeof name), 0);
    EXPECT_STREQ(name, "Copyright");
    EXPECT_EQ(platform::resources::ResString(33434), "Exposure Time");
    EXPECT_EQ(platform::resources::ResString(33297), "Camera Maker");
}

} // namespace
} // namespace imaging
