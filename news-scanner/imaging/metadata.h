#pragma once
// Picture metadata (the TIFF and EXIF tags of a photograph) as decoder plug-ins report it: the item
// record of the plug-in's linked list, the owned copy of an item, the list sorted by tag, the text
// of an item's value and the display name of a tag.

#include "news-scanner/plugins/qvx_abi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace imaging {

// Largest value block of one item (count × type size) and longest plug-in list that are copied;
// larger items are kept as invalid (zeroed) items and the list is cut.
constexpr std::uint64_t METADATA_MAX_VALUE_BYTES = 1 << 20;
constexpr std::size_t METADATA_MAX_ITEMS = 4096;

// TIFF 6.0 field types.
enum MetaDataType : std::uint16_t {
    MD_BYTE = 1, MD_ASCII, MD_SHORT, MD_LONG, MD_RATIONAL, MD_SBYTE, MD_UNDEFINED, MD_SSHORT, MD_SLONG,
    MD_SRATIONAL, MD_FLOAT, MD_DOUBLE,
};

// Bytes of one value of a type; 0 for a type outside 1..12.
int MetaDataTypeSize(int type);

// One item as a plug-in delivers it: QvxMetaDataItem of the module contract, whose `data` holds the
// value itself when count × size ≤ 4 bytes, else the address of the values.
using MetaDataRecord = QvxMetaDataItem;

// A copy of one record that owns its values.
class MetaDataItem final {
public:
    // A type of 0 or above 12 (or a value block past the limit) leaves the item zeroed.
    explicit MetaDataItem(const MetaDataRecord& record);

    std::uint16_t Tag() const { return m_tag; }
    std::uint16_t Type() const { return m_type; }
    std::uint32_t Count() const { return m_count; }
    const std::uint8_t* Values() const { return m_values.data(); }

    // The value as text, cut to the buffer (size counts the terminator): 1 when the whole text
    // fitted, 0 when it was cut or the type is unknown.
    int GetValueText(char* buffer, std::size_t size) const;

private:
    std::uint16_t m_tag = 0;
    std::uint16_t m_type = 0;
    std::uint32_t m_count = 0;
    std::vector<std::uint8_t> m_values;  // count × size bytes (at least 4)
};

// -1, 0 or 1 by the tags as unsigned 16-bit numbers.
int CompareMetaDataItems(const MetaDataItem& a, const MetaDataItem& b);

// Copies of every item of a plug-in's list, sorted by tag.
class MetaDataList final {
public:
    explicit MetaDataList(const MetaDataRecord* first);
    std::size_t size() const { return m_items.size(); }
    const MetaDataItem& operator[](std::size_t i) const { return *m_items[i]; }

private:
    std::vector<std::unique_ptr<MetaDataItem>> m_items;
};

// The display name of a tag from the program's string table (see RegisterMetaTagNames), or the tag
// as four upper-case hexadecimal digits; the length written, as LoadString gives it.
int GetMetaTagName(int tag, char* buffer, std::size_t size);
// Puts the standard names of the known tags into the string table.
void RegisterMetaTagNames();

} // namespace imaging
