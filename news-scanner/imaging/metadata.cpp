/*
 * Copies a linked chain of metadata records into owned, tag-sorted items and turns values and tags
 * into readable text. MetaDataList builds one MetaDataItem per record, and the item checks type
 * and size before copying the value, so it no longer depends on the record. GetValueText and
 * GetMetaTagName both write through TextBuffer, which keeps the caller's buffer terminated and
 * remembers whether anything was cut. Tag names are fetched by string id, under which
 * RegisterMetaTagNames has to file them first.
 */
#include "news-scanner/imaging/metadata.h"

#include "platform/resources/resources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace imaging {

// Bytes per single value; 0 marks an unknown type, which callers use as their validity test.
int MetaDataTypeSize(int type) {
    static constexpr int SIZES[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type >= 1 && type <= 12 ? SIZES[type] : 0;
}

MetaDataItem::MetaDataItem(const MetaDataRecord& record) {
    const int size = MetaDataTypeSize(record.type);
    // Multiplied in 64 bits so that a huge count cannot wrap round and slip under the limit.
    const std::uint64_t bytes = static_cast<std::uint64_t>(record.count) * static_cast<std::uint64_t>(size);
    if (size == 0 || bytes > METADATA_MAX_VALUE_BYTES) {
        std::cerr << "Invalid meta data item typeID\n";
        m_values.assign(4, 0);
        return;
    }
    m_tag = record.tag;
    m_type = record.type;
    m_count = record.count;
    // At least four bytes are kept, because the short form below copies four whatever the count.
    m_values.assign(std::max<std::size_t>(static_cast<std::size_t>(bytes), 4), 0);
    // Values of up to four bytes lie in the record itself, longer ones behind its pointer: two
    // MD_SHORT values are inline, three (6 bytes) are not. With a null pointer the value stays all
    // zeros.
    if (bytes <= 4)
        std::memcpy(m_values.data(), &record.data.value, 4);
    else if (record.data.values != nullptr)
        std::memcpy(m_values.data(), record.data.values, static_cast<std::size_t>(bytes));
}

namespace {

// Copying avoids a misaligned access, as the values are held in a plain byte array. The bytes are
// taken in the machine's own order.
template <typename T>
T read(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Appends pieces to a caller's buffer; a piece that does not fit is cut and marks the text cut.
class TextBuffer {
public:
    TextBuffer(char* buffer, std::size_t size) : m_buffer(buffer), m_size(size) {
        if (size > 0)
            buffer[0] = '\0';
    }

    bool add(const std::string& piece) {
        // Without even a byte for the terminator nothing may be written, and size - 1 below would
        // wrap.
        if (m_size == 0)
            return m_complete = false;
        // m_used never exceeds m_size - 1, so the terminator always has its place. Once a piece
        // has been cut the buffer is full, and later pieces add nothing.
        const std::size_t room = m_size - 1 - m_used;
        const std::size_t n = std::min(room, piece.size());
        std::memcpy(m_buffer + m_used, piece.data(), n);
        m_used += n;
        m_buffer[m_used] = '\0';
        if (n < piece.size())
            m_complete = false;
        return m_complete;
    }

    // A buffer of one byte holds just the terminator and counts as failure even for an empty text.
    int result() const { return m_complete && m_size > 1 ? 1 : 0; }

private:
    char* m_buffer;
    std::size_t m_size;
    std::size_t m_used = 0;
    bool m_complete = true;
};

// "%f" of a very large number can need more than 63 characters; snprintf then cuts it.
std::string format(const char* pattern, double v) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, v);
    return text;
}

// Formats one value; p must point to as many bytes as MetaDataTypeSize gives for the type.
// MD_ASCII is dealt with by the caller and does not get here.
std::string valueText(int type, const std::uint8_t* p) {
    char text[64];
    switch (type) {
    case MD_BYTE:
        std::snprintf(text, sizeof text, "%d", p[0]);
        break;
    case MD_SBYTE:
        std::snprintf(text, sizeof text, "%d", static_cast<std::int8_t>(p[0]));
        break;
    case MD_SSHORT:
        std::snprintf(text, sizeof text, "%d", read<std::int16_t>(p));
        break;
    case MD_SLONG:
        std::snprintf(text, sizeof text, "%d", read<std::int32_t>(p));
        break;
    case MD_SHORT:
        std::snprintf(text, sizeof text, "%u", read<std::uint16_t>(p));
        break;
    case MD_LONG:
        std::snprintf(text, sizeof text, "%u", read<std::uint32_t>(p));
        break;
    case MD_UNDEFINED:
        std::snprintf(text, sizeof text, "%02x", p[0]);
        break;
    case MD_RATIONAL:
        // The division is done in floating point, so a zero denominator prints as infinity or
        // not-a-number instead of trapping.
        return format("%g", static_cast<double>(read<std::uint32_t>(p)) / read<std::uint32_t>(p + 4));
    case MD_SRATIONAL:
        return format("%g", static_cast<double>(read<std::int32_t>(p)) / read<std::int32_t>(p + 4));
    case MD_FLOAT:
        return format("%g", read<float>(p));
    default:
        return format("%g", read<double>(p));
    }
    return text;
}

// Indexed by the whole exponent plus 6: -6 gives "60 s", 0 gives "1 s" and 11 gives "1/2000 s".
// The range test in GetValueText must match the length of this list.
constexpr const char* SHUTTER_SPEEDS[] = {"60 s",    "30 s",    "15 s",    "8 s",     "4 s",      "2 s",
                                          "1 s",     "1/2 s",   "1/4 s",   "1/8 s",   "1/15 s",   "1/30 s",
                                          "1/60 s",  "1/125 s", "1/250 s", "1/500 s", "1/1000 s", "1/2000 s"};

constexpr std::uint16_t SHUTTER_SPEED_TAG = 0x9201;

} // namespace

int MetaDataItem::GetValueText(char* buffer, std::size_t size) const {
    TextBuffer out(buffer, size);
    if (m_type == MD_SRATIONAL && m_tag == SHUTTER_SPEED_TAG && m_count == 1) {
        // The APEX time value: 2 to the power -x seconds.
        const double x = static_cast<double>(read<std::int32_t>(Values())) / read<std::int32_t>(Values() + 4);
        // A zero denominator makes x infinite or not-a-number; such a value falls through to the
        // general formatting.
        if (std::isfinite(x)) {
            const double n = std::trunc(x);
            // An exponent just above a whole number gets the customary name: 7.05 gives entry 13,
            // "1/125 s". One of 6.5 is computed instead and prints as "0.011049 s".
            if (x - n < 0.1 && n >= -6 && n <= 11)
                out.add(SHUTTER_SPEEDS[static_cast<int>(n) + 6]);
            else
                out.add(format("%f s", std::pow(2.0, -x)));
            return size > 1 ? 1 : 0;
        }
    }
    const int typeSize = MetaDataTypeSize(m_type);
    if (typeSize == 0) {
        out.add("Unknown");
        return 0;
    }
    if (m_type == MD_ASCII) {
        const char* text = reinterpret_cast<const char*>(Values());
        // The text ends at the first zero byte or after m_count characters, so the stored value
        // needs no terminator.
        out.add(std::string(text, strnlen(text, m_count)));
        return out.result();
    }
    // Several values are written as "(1,2,3)", a single one without brackets. The first piece that
    // does not fit ends the work with 0, leaving the part that fitted in the buffer.
    const bool list = m_count > 1;
    if (list && !out.add("("))
        return 0;
    for (std::uint32_t i = 0; i < m_count; ++i) {
        if (i > 0 && !out.add(","))
            return 0;
        if (!out.add(valueText(m_type, Values() + static_cast<std::size_t>(i) * typeSize)))
            return 0;
    }
    if (list)
        out.add(")");
    return out.result();
}

int CompareMetaDataItems(const MetaDataItem& a, const MetaDataItem& b) {
    return a.Tag() < b.Tag() ? -1 : a.Tag() > b.Tag() ? 1 : 0;
}

MetaDataList::MetaDataList(const MetaDataRecord* first) {
    // The item limit also ends the walk if the chain loops back on itself. A record whose value is
    // refused still takes up an item.
    for (const MetaDataRecord* r = first; r != nullptr && m_items.size() < METADATA_MAX_ITEMS; r = r->next)
        m_items.push_back(std::make_unique<MetaDataItem>(*r));
    if (m_items.size() > 1)
        std::stable_sort(m_items.begin(), m_items.end(),
                         [](const auto& a, const auto& b) { return CompareMetaDataItems(*a, *b) < 0; });
}

namespace {

struct TagName {
    std::uint16_t tag;
    int stringId;
    const char* name;
};

// The known tags in table order, with the string ids of their names.
constexpr TagName TAG_NAMES[] = {
    {0x0001, 33280, "Latitude Reference"}, {0x0005, 33281, "Altitude Reference"}, {0x0008, 33282, "Satellites"},
    {0x000B, 33283, "Measure Precision"}, {0x010E, 33296, "Image Description"}, {0x010F, 33297, "Camera Maker"},
    {0x0110, 33298, "Camera Model"}, {0x0112, 33299, "Orientation"}, {0x011A, 33300, "Horizontal Resolution"},
    {0x011B, 33301, "Vertical Resolution"}, {0x0128, 33302, "Resolution Unit"}, {0x0131, 33303, "Software"},
    {0x0132, 33304, "Date and Time"}, {0x013B, 33305, "Artist"}, {0x013E, 33312, "White Point"},
    {0x013F, 33313, "Primary Chromaticities"}, {0x0211, 33314, "YCbCr Coefficients"}, {0x0213, 33315, "YCbCr Positioning"},
    {0x0214, 33316, "Reference Black and White"}, {0x8298, 33317, "Copyright"}, {0x829A, 0x829A, "Exposure Time"},
    {0x829D, 0x829D, "F-Number"}, {0x8822, 0x8822, "Exposure Program"}, {0x8824, 0x8824, "Spectral Sensitivity"},
    {0x8827, 0x8827, "ISO Speed"}, {0x8828, 0x8828, "Opto-Electric Conversion"}, {0x9000, 0x9000, "Exif Version"},
    {0x9003, 0x9003, "Date and Time Taken"}, {0x9004, 0x9004, "Date and Time Digitized"},
    {0x9101, 0x9101, "Components Configuration"}, {0x9102, 0x9102, "Compressed Bits per Pixel"},
    {0x9201, 0x9201, "Shutter Speed"}, {0x9202, 0x9202, "Aperture"}, {0x9203, 0x9203, "Brightness"},
    {0x9204, 0x9204, "Exposure Bias"}, {0x9205, 0x9205, "Maximum Aperture"}, {0x9206, 0x9206, "Subject Distance"},
    {0x9207, 0x9207, "Metering Mode"}, {0x9208, 0x9208, "Light Source"}, {0x9209, 0x9209, "Flash"},
    {0x920A, 0x920A, "Focal Length"}, {0x927C, 0x927C, "Maker Note"}, {0x9286, 0x9286, "User Comment"},
    {0x9290, 0x9290, "Subsecond Time"}, {0x9291, 0x9291, "Subsecond Time Taken"},
    {0x9292, 0x9292, "Subsecond Time Digitized"}, {0xA000, 0xA000, "FlashPix Version"}, {0xA001, 0xA001, "Color Space"},
    {0xA002, 0xA002, "Pixel Width"}, {0xA003, 0xA003, "Pixel Height"}, {0xA004, 0xA004, "Related Sound File"},
    {0xA005, 0xA005, "Interoperability Offset"}, {0xA20B, 0xA20B, "Flash Energy"},
    {0xA20C, 0xA20C, "Spatial Frequency Response"}, {0xA20E, 0xA20E, "Focal Plane Horizontal Resolution"},
    {0xA20F, 0xA20F, "Focal Plane Vertical Resolution"}, {0xA210, 0xA210, "Focal Plane Resolution Unit"},
    {0xA214, 0xA214, "Subject Location"}, {0xA215, 0xA215, "Exposure Index"}, {0xA217, 0xA217, "Sensing Method"},
    {0xA300, 0xA300, "File Source"}, {0xA301, 0xA301, "Scene Type"}, {0xA302, 0xA302, "Color Filter Pattern"},
};
static_assert(std::size(TAG_NAMES) == 63);

} // namespace

// For a known tag the result is the length of the text written; for any other it is 1, and the
// text is the tag as four hex digits, so 0x1234 gives "1234".
int GetMetaTagName(int tag, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    // A linear search, so the table does not depend on being sorted.
    const auto known = std::find_if(std::begin(TAG_NAMES), std::end(TAG_NAMES), [&](const TagName& t) { return t.tag == tag; });
    TextBuffer out(buffer, size);
    if (known != std::end(TAG_NAMES)) {
        out.add(platform::resources::ResString(known->stringId));
        return static_cast<int>(std::strlen(buffer));
    }
    char hex[8];
    // The mask limits the number to four digits, which fit hex with the terminator.
    std::snprintf(hex, sizeof hex, "%04X", tag & 0xFFFF);
    out.add(hex);
    return 1;
}

// Files each name under the id that GetMetaTagName passes to ResString, so it must run before
// those names can be found.
void RegisterMetaTagNames() {
    for (const TagName& t : TAG_NAMES)
        platform::resources::registerStrings({{t.stringId, t.name}});
}

} // namespace imaging
