#pragma once
// The one-shot conversion of the Trafflo statistics program's old settings into its newer files:
// the day sections of "details.ini" are split into month files under "data", and the values of
// the registry key HKEY_LOCAL_MACHINE\Software\Quillet\Trafflo are copied into "trafflo.ini".
// Everything here works on a folder given by the caller and shows nothing: the program shows the
// outcome. A failure stops the run where it happens; what was written before it stays.

#include "platform/core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace convert {

// The key under HKEY_LOCAL_MACHINE holding the old settings.
constexpr std::string_view TRAFFLO_KEY = "Software\\Quillet\\Trafflo";

// The range of date serials (whole days since 30 December 1899) that stand for a calendar day.
constexpr std::int32_t MIN_DATE_SERIAL = -657434; // 1 January 100
constexpr std::int32_t MAX_DATE_SERIAL = 2958465; // 31 December 9999

// Section names longer than this are no date serial (the longest real one has a few dozen digits
// of fraction at most).
constexpr std::size_t DATE_SERIAL_MAX_TEXT = 64;

// The error code of input that cannot be converted (a section that is no date, a registry value of
// the wrong type or size, a text with a line break).
constexpr long ERROR_INVALID_DATA_CODE = 13;

// The whole day of a section name written as a date serial: an optional sign, decimal digits and an
// optional fraction after a point or a comma (the time of day, ignored). Exponents, "inf", "nan", anything
// else, and days outside MIN_DATE_SERIAL..MAX_DATE_SERIAL give nothing.
std::optional<std::int32_t> parseDateSerial(std::string_view text);

// The month file of a day, relative to the folder: "data/" + the serial of the first day of that
// day's month + ".dat" (any day of June 1999 gives "data/36312.dat").
std::string MonthFileName(std::int32_t daySerial);

// An amount stored as ten thousand times its value, as decimal text: the exact quotient rounded to
// 15 significant digits (halves away from zero), with a point as the decimal separator, without
// trailing zeros in the fraction and without a point when no fraction is left.
// 1234567 gives "123.4567", 10000 gives "1", -1 gives "-0.0001".
std::string formatAmount(std::int64_t tenThousandths);

// Copies each day section of <folder>/details.ini into its month file under <folder>/data, in file
// order: the first section of each name, the first occurrence of each key, keys with empty values
// left out. details.ini is read a section at a time, never whole: memory holds one month file and
// the places of each month's sections. Each month file is written once. A section that is no date
// stops the run; the month files of the sections before it are written. A missing details.ini is
// no error; a data folder that cannot be made fails at the first month file, saying why.
platform::Status splitDetails(const std::string& folder);

// Copies the registry values into <folder>/trafflo.ini. A missing key leaves the file unchanged.
platform::Status copyRegistrySettings(const std::string& folder);

// The whole run: makes <folder>/data (an error there shows up at the first month file), splits
// details.ini, copies the registry values.
platform::Status convertSettings(const std::string& folder);

} // namespace convert
