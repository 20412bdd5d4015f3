#pragma once
// A field value as the programs read and write it: Null (distinct from ""), text, 16- or 32-bit
// whole number, double, yes/no, date and time, or binary. Dates are OLE dates: days since
// 30 December 1899 as a double, the time of day as the fraction, local time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::data {

enum class VariantType { Null, Text, Integer, Long, Double, Boolean, Date, Binary };

// An OLE date: whole days since 1899-12-30 plus the time of day as a fraction.
struct OleDate {
    double value = 0.0;
    bool operator==(const OleDate&) const = default;
};

struct DateParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

OleDate makeOleDate(const DateParts& parts);
DateParts dateParts(OleDate date);
OleDate oleNow();   // local date and time
OleDate oleToday(); // local date, midnight at its start
// Reads "yyyy-mm-dd[ hh:mm[:ss]]" or "m/d/yyyy[ hh:mm[:ss]]"; false when the text is neither.
bool parseOleDate(std::string_view text, OleDate& out);
// "yyyy-mm-dd hh:mm:ss"
std::string formatOleDate(OleDate date);

class Variant {
public:
    Variant() = default;
    Variant(const char* text);
    Variant(std::string text);
    Variant(std::string_view text);
    Variant(int value);
    Variant(long value);
    Variant(long long value);
    Variant(double value);
    Variant(bool value);
    Variant(OleDate date);
    static Variant integer(int value); // a 16-bit whole number
    static Variant binary(std::vector<unsigned char> bytes);

    VariantType type() const { return m_type; }
    bool isNull() const { return m_type == VariantType::Null; }

    // Conversions as the programs use them: Null gives "", 0, 0.0 or false.
    std::string toText() const;
    long toLong() const;
    double toDouble() const;
    bool toBool() const;
    OleDate toDate() const;
    std::vector<unsigned char> toBinary() const;
    // The stored bytes of a Text or Binary value without a copy ("" for other types).
    std::string_view bytes() const;

    // Same type and value (Null equals only Null). Text compares exactly.
    bool operator==(const Variant& other) const;

private:
    VariantType m_type = VariantType::Null;
    long long m_int = 0;  // Integer, Long, Boolean
    double m_double = 0;  // Double, Date
    std::string m_bytes;  // Text, Binary
};

} // namespace platform::data
