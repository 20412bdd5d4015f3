/*
 * Takes mail text apart, cuts and encodes it for the wire, and builds replies, forwarded copies
 * and non-delivery notices from it. nextLine and headerBlockLength settle where a line and the
 * header end; the header readers, messageTop, dotUnstuff and the builders rest on them, and
 * TopCutter follows the same line ends for text that arrives in pieces. Addresses from header
 * lists and SMTP arguments both pass through mailboxAddress, which extracts and lower-cases but
 * does not validate; isValidAddress is a separate step for the caller. Only HeaderFieldCounter,
 * TopCutter and DotStuffer keep state between calls, so each needs its pieces in order.
 */
#include "mail-server/core/message_text.h"

#include "platform/core/text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mail {

namespace {

// Longest header value the builders copy from outside text (RFC 5322 2.1.1 line limit).
constexpr std::size_t MAX_COPIED_FIELD = 900;

// Splits off the next line of text; the line end (CR LF, LF or a lone CR) is not part of the line.
bool nextLine(std::string_view& rest, std::string_view& line) {
    // A line end at the very end yields no extra empty line: "a\r\n" gives "a", then false. Both
    // views point into the caller's text, which must outlive them.
    if (rest.empty()) {
        return false;
    }
    const auto end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        line = rest;
        rest = {};
        return true;
    }
    line = rest.substr(0, end);
    std::size_t skip = 1;
    // A CR that is the last octet counts as a complete line end. Text handed over in pieces must
    // not be split inside a CR LF, or the LF would then read as an empty line.
    if (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') {
        skip = 2;
    }
    rest.remove_prefix(end + skip);
    return true;
}

// The length of the header block including the empty line that ends it, or the whole text when
// there is no empty line.
std::size_t headerBlockLength(std::string_view message) {
    std::string_view rest = message;
    std::string_view line;
    while (nextLine(rest, line)) {
        // rest already begins after this line's end: for "A: b\r\n\r\nbody" it holds "body", so
        // the length is 12 - 4 = 8, the offset of the body.
        if (line.empty()) {
            return message.size() - rest.size();
        }
    }
    return message.size();
}

// True when something stands before the first colon and all of it is visible ASCII, 33 to 126. The
// value is not looked at.
bool looksLikeField(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127;
    });
}

// Comments "(...)" removed, quoted strings kept whole.
std::string withoutComments(std::string_view text) {
    std::string out;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash takes the next character with it, so an escaped quote or parenthesis changes
        // neither quoted nor depth. Within a quoted string both characters are kept, within a
        // comment both are dropped.
        if (c == '\\' && i + 1 < text.size() && (quoted || depth > 0)) {
            if (depth == 0) {
                out.push_back(c);
                out.push_back(text[i + 1]);
            }
            ++i;
            continue;
        }
        // Quotes count only outside comments and parentheses only outside quotes. Comments nest,
        // hence a depth instead of a flag: "a(b(c)d)e" becomes "ae". A comment that is never
        // closed swallows the rest of the text.
        if (depth == 0 && c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '(') {
            ++depth;
            continue;
        } else if (!quoted && c == ')' && depth > 0) {
            --depth;
            continue;
        }
        if (depth == 0) {
            out.push_back(c);
        }
    }
    return out;
}

// The position of the first '<' outside quoted strings, or npos.
std::size_t findOpeningBracket(std::string_view text) {
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escaped quote must not end the string, or the first '<' in "a\"<b" <c@d> would be
        // taken for the start of the address.
        if (text[i] == '\\' && quoted) {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == '<') {
            return i;
        }
    }
    return std::string_view::npos;
}

// The address of one mailbox ("Name <a@b>", "a@b", "<@route:a@b>"), lower-cased; empty if none.
std::string mailboxAddress(std::string_view text) {
    // Comments go first because they may hold brackets of their own: "a@b (work <x>)" would
    // otherwise give "x".
    const std::string plain = withoutComments(text);
    std::string_view view = plain;
    const auto open = findOpeningBracket(view);
    std::string_view address;
    if (open != std::string_view::npos) {
        const auto close = view.find('>', open + 1);
        // An unclosed bracket gives no address. The empty path "<>" ends up empty as well, so
        // callers cannot tell the two apart by the result.
        if (close == std::string_view::npos) {
            return {};
        }
        address = platform::trim(view.substr(open + 1, close - open - 1));
        // RFC 5321 4.1.2: a source route ("@relay,@relay:") before the mailbox is ignored.
        if (!address.empty() && address.front() == '@') {
            // "@r,@s:a@b" leaves "a@b". A route without a colon names no mailbox, so nothing is
            // left.
            const auto colon = address.find(':');
            address = colon == std::string_view::npos ? std::string_view{} : address.substr(colon + 1);
        }
    } else {
        address = platform::trim(view);
        // Without brackets the address ends at the first blank: "a@b SIZE=10" gives "a@b".
        const auto blank = address.find_first_of(" \t");
        if (blank != std::string_view::npos) {
            address = address.substr(0, blank);
        }
        if (!address.empty() && address.back() == '>') {
            address.remove_suffix(1);
        }
    }
    return platform::toLowerAscii(address);
}

// The characters a local part may hold without quotes, apart from the dot. Letters and digits are
// compared as ranges, so the locale has no influence.
bool isAtext(char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return u < 128 && std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Dots may only separate: "a.b" passes, while ".a", "a." and "a..b" fail. With those ruled out,
// the final check only has to look at the characters.
bool isDotAtom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || isAtext(c); });
}

bool isQuotedLocalPart(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return false;
    }
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 32 || u > 126) {
            return false;
        }
        if (text[i] == '\\') {
            // A backslash just before the last quote would escape it and leave the string open. In
            // "a\" (four characters, quotes included) it stands at 2, and 2 + 2 >= 4 rejects it.
            if (i + 2 >= text.size()) {
                return false;
            }
            ++i;
        } else if (text[i] == '"') {
            return false;
        }
    }
    return true;
}

bool isDomain(std::string_view domain) {
    // A bracketed literal is checked for its characters only, not for being an address that
    // parses: "[x]" passes. The length and label rules below do not apply to it.
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
        const auto inner = domain.substr(1, domain.size() - 2);
        return !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u > 32 && u < 127 && c != '[' && c != ']' && c != '\\';
        });
    }
    if (domain.empty() || domain.size() > 253) {
        return false;
    }
    std::string_view rest = domain;
    while (true) {
        const auto dot = rest.find('.');
        // At the last label dot is npos and substr takes all that is left, so that label gets the
        // same checks. A trailing dot leaves an empty label and fails; a single label without dots
        // passes.
        const auto label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(dot + 1);
    }
}

// The reverse path or mailbox local part "MAILER-DAEMON" (RFC 3834 2).
bool isMailerDaemon(std::string_view address) {
    const auto at = address.find('@');
    // Without an '@' find answers npos and the whole text is compared, so the bare name matches as
    // well as one with a domain.
    return platform::equalsIgnoreCase(address.substr(0, at), "mailer-daemon");
}

// The first token of a header value before any ';' parameter, without comments, trimmed.
std::string firstToken(std::string_view value) {
    // Cutting before the comments are removed works even when the ';' lies inside one: "no (a; b)"
    // is cut to "no (a", whose unclosed comment is then dropped, leaving "no".
    const std::string plain = withoutComments(value.substr(0, value.find(';')));
    return std::string(platform::trim(plain));
}

// A header line "Name: value\r\n" with the value cleaned of line breaks and controls.
std::string field(std::string_view name, std::string_view value) {
    // The name is written as given, since callers pass fixed names. The value may come from
    // outside text, and a line break left in it would start another header line.
    std::string out(name);
    out += ": ";
    out += platform::cleanLine(value, MAX_COPIED_FIELD);
    out += "\r\n";
    return out;
}

// Text with every line end turned into CR LF and the last line ended.
std::string withCrLf(std::string_view text) {
    std::string out;
    // A bare LF or CR grows by one octet, so this leaves room for one such line per 32 octets and
    // an end for the last line. Shorter lines only cost a reallocation.
    out.reserve(text.size() + text.size() / 32 + 2);
    std::string_view rest = text;
    std::string_view line;
    while (nextLine(rest, line)) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// Indexed by the weekday's C encoding, Sunday 0 to Saturday 6, so the order matters. Mail dates
// use these English names whatever the locale.
constexpr std::array<const char*, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Pads one digit with a zero, 7 to "07"; longer values are written whole, not cut.
std::string twoDigits(long value) {
    std::string out = std::to_string(value);
    return out.size() < 2 ? "0" + out : out;
}

} // namespace

// The fields in the order they stand, repeated names included. Unfolding drops only the line end
// and keeps the continuation's leading blank: "Subject: a" followed by " b" gives "a b".
std::vector<HeaderField> headerFields(std::string_view message) {
    std::vector<HeaderField> fields;
    std::string_view rest = message.substr(0, headerBlockLength(message));
    std::string_view line;
    bool lastWasField = false;
    while (nextLine(rest, line) && !line.empty()) {
        if ((line.front() == ' ' || line.front() == '\t') && lastWasField) {
            fields.back().value += line;
            continue;
        }
        // Remembered so that continuations of a line that is no field are skipped with it, not
        // joined to the field before. It also means fields.back() above is reached only once a
        // field exists.
        lastWasField = looksLikeField(line);
        if (!lastWasField) {
            continue;
        }
        const auto colon = line.find(':');
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        // Obsolete syntax allows blanks between the name and the colon (RFC 5322 4.5.3).
        auto name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.remove_suffix(1);
        }
        fields.push_back({std::string(name), std::string(value)});
    }
    return fields;
}

// The first field of that name wins. A field with an empty value gives an empty string, not
// nullopt, so it counts as present. Each call parses the header again; for several names, walk one
// headerFields result as autoReplyVerdict does.
std::optional<std::string> headerValue(std::string_view message, std::string_view name) {
    for (auto& f : headerFields(message)) {
        if (platform::equalsIgnoreCase(f.name, name)) {
            return std::move(f.value);
        }
    }
    return std::nullopt;
}

std::vector<std::string> headerValues(std::string_view message, std::string_view name) {
    std::vector<std::string> values;
    for (auto& f : headerFields(message)) {
        if (platform::equalsIgnoreCase(f.name, name)) {
            values.push_back(std::move(f.value));
        }
    }
    return values;
}

// Adds to the count over several calls, each of which must bring whole lines: "Sub" and "ject: x"
// in two pieces would be compared as "ject". Continuation lines start with a blank and so never
// look like a field. After the empty line nothing more is counted, whatever the body holds.
void HeaderFieldCounter::feed(std::string_view lines) {
    std::string_view line;
    while (!m_ended && nextLine(lines, line)) {
        if (line.empty()) {
            m_ended = true;
        } else if (looksLikeField(line)) {
            auto name = line.substr(0, line.find(':'));
            m_count += platform::equalsIgnoreCase(name, m_name) ? 1 : 0;
        }
    }
}

// Splits at the commas and semicolons that lie outside quotes, comments and brackets, then lets
// mailboxAddress read each piece. So "Doe, J" <j@x>, b@y gives two addresses, j@x and b@y. Pieces
// without an address are left out; duplicates stay.
std::vector<std::string> parseAddressList(std::string_view value) {
    std::vector<std::string> addresses;
    auto take = [&addresses](std::string_view piece) {
        std::string address = mailboxAddress(piece);
        if (!address.empty()) {
            addresses.push_back(std::move(address));
        }
    };
    bool quoted = false;
    bool inBrackets = false;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && (quoted || depth > 0)) {
            ++i;
        } else if (depth == 0 && c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth > 0) {
            continue;
        } else if (c == '<') {
            // Within brackets separators are inert. Otherwise the colon of a source route,
            // "<@r:a@b>", would be taken for the end of a group name and cut off the opening
            // bracket.
            inBrackets = true;
        } else if (c == '>') {
            inBrackets = false;
        } else if (inBrackets) {
            continue;
        } else if (c == ',' || c == ';') {
            take(value.substr(start, i - start));
            start = i + 1;
        } else if (c == ':') {
            // A group's display name: its members follow (RFC 5322 3.4).
            start = i + 1;
        }
    }
    // The last piece has no separator behind it. start is at most value.size(), so substr stays in
    // range, and the empty piece after a group's closing ';' is dropped by take.
    take(value.substr(start));
    return addresses;
}

std::string_view messageTop(std::string_view message, std::size_t bodyLines) {
    // Zero body lines give the header with its empty line; more lines than the body has give the
    // whole message. The result is a view into message.
    const auto headerLength = headerBlockLength(message);
    std::string_view rest = message.substr(headerLength);
    std::string_view line;
    // The line itself is not needed: nextLine moves rest forward, and the top is what lies before
    // it.
    for (std::size_t i = 0; i < bodyLines && nextLine(rest, line); ++i) {
    }
    return message.substr(0, message.size() - rest.size());
}

// Tells whether the line just ended is the last of the top. Header lines are not counted; the
// empty one switches to counting body lines.
bool TopCutter::lineEnded() {
    if (m_inHeader) {
        if (!m_lineEmpty) {
            return false;
        }
        m_inHeader = false; // the empty line ending the header is part of the top
        return m_linesLeft == 0;
    }
    // Never starts from zero: with no body lines wanted, the header's empty line has already ended
    // the top.
    return --m_linesLeft == 0;
}

// Returns how many octets of piece belong to the top; a result below piece.size() means the cut
// lies inside it, and later calls return 0. Pieces may be split anywhere, even within a CR LF.
std::size_t TopCutter::take(std::string_view piece) {
    if (m_done) {
        return 0;
    }
    // The same line ends as nextLine: CR LF, a bare CR or a bare LF.
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (m_afterCR) {
            m_afterCR = false;
            // The top's last line ended with a CR, so this octet decides: a LF still belongs to
            // that line end, anything else lies beyond the top. For "A: b\r\n\r\nx" with no body
            // lines, the LF at index 7 gives 8.
            if (m_endsAfterCR) {
                m_done = true;
                return c == '\n' ? i + 1 : i;
            }
            if (c == '\n') {
                continue;
            }
        }
        if (c != '\r' && c != '\n') {
            m_lineEmpty = false;
            continue;
        }
        // Must come before m_lineEmpty is set for the next line, because lineEnded asks whether
        // the line now ending was empty.
        const bool ends = lineEnded();
        m_lineEmpty = true;
        if (c == '\r') {
            m_afterCR = true;
            m_endsAfterCR = ends;
        } else if (ends) {
            m_done = true;
            return i + 1;
        }
    }
    return piece.size();
}

// To and Cc only, in header order and with duplicates kept. Each address is lower-cased by
// parseAddressList.
std::vector<std::string> messageRecipients(std::string_view message) {
    std::vector<std::string> all;
    for (const auto& f : headerFields(message)) {
        if (platform::equalsIgnoreCase(f.name, "To") || platform::equalsIgnoreCase(f.name, "Cc")) {
            auto list = parseAddressList(f.value);
            all.insert(all.end(), list.begin(), list.end());
        }
    }
    return all;
}

bool containsAddress(const std::vector<std::string>& addresses, std::string_view address) {
    return std::any_of(addresses.begin(), addresses.end(),
                       [address](const std::string& a) { return platform::equalsIgnoreCase(a, address); });
}

std::string StringToAddress(std::string_view text) {
    // Only the first line counts, so anything after a line break cannot become part of the
    // address. "FROM:<a@b> SIZE=5" gives "a@b"; an empty result means a null path or no readable
    // address.
    std::string_view line;
    std::string_view rest = platform::trim(text);
    if (!nextLine(rest, line)) {
        return {};
    }
    line = platform::trim(line);
    // An SMTP argument begins with its keyword ("FROM:", "TO:"); its parameters follow the path.
    for (std::string_view keyword : {std::string_view("from:"), std::string_view("to:")}) {
        if (line.size() >= keyword.size() && platform::equalsIgnoreCase(line.substr(0, keyword.size()), keyword)) {
            line = platform::trim(line.substr(keyword.size()));
            // One keyword at most is taken off; what follows is read as the path.
            break;
        }
    }
    return mailboxAddress(line);
}

bool isValidAddress(std::string_view address) {
    if (address.empty() || address.size() > MAX_ADDRESS_LENGTH) {
        return false;
    }
    // The last '@', because a quoted local part may hold one itself: "a@b"@c has the local part
    // "a@b" in quotes and the domain c.
    const auto at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at > MAX_LOCAL_PART_LENGTH) {
        return false;
    }
    const auto local = address.substr(0, at);
    return (isDotAtom(local) || isQuotedLocalPart(local)) && isDomain(address.substr(at + 1));
}

// Takes one line without its LF and ends it with CR LF. A CR or LF inside becomes a line end too:
// "a\rb" is written as "a\r\nb\r\n".
void appendNormalizedLine(std::string_view line, std::string& out) {
    while (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // Nearly every line holds no CR or LF: it goes in as one piece.
    if (line.empty() ||
        (std::memchr(line.data(), '\r', line.size()) == nullptr && std::memchr(line.data(), '\n', line.size()) == nullptr)) {
        // An empty line gets here before memchr is asked: an empty view's pointer may be null,
        // which memchr does not accept.
        out.append(line);
        out.append("\r\n", 2);
        return;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\r' && line[i] != '\n') {
            continue;
        }
        out.append(line.substr(start, i - start));
        out.append("\r\n");
        // A CR LF inside a line cannot come from a CR LF split; should one appear, it stays one.
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    out.append(line.substr(start));
    out.append("\r\n");
}

// Writes text with CR LF line ends and a second dot before each line's leading dot. State carries
// over between calls, so pieces may be split anywhere: ".a\r" and then "\n.b" write "..a\r\n..b".
// The end of the last line and the final dot are left to finish.
void DotStuffer::feed(std::string_view text, std::string& out) {
    const char* p = text.data();
    const char* const end = p + text.size();
    // The next CR and LF at or after p, each searched once and kept until p passes it, so a
    // text without CRs (or LFs) is not searched again at every line.
    const char* nextCr = nullptr;
    const char* nextLf = nullptr;
    const auto next = [&p, end](const char*& cached, char c) {
        if (cached == nullptr || cached < p) {
            const void* found = std::memchr(p, c, static_cast<std::size_t>(end - p));
            // A character that is not found is remembered as end, which p never passes within the
            // loop, so its absence is searched for once per call.
            cached = found ? static_cast<const char*>(found) : end;
        }
        return cached;
    };
    while (p < end) {
        // A CR is held back until the next octet shows whether a LF belongs to it; either way one
        // CR LF is written. This must precede the dot check, since it is what puts a dot after a
        // bare CR at a line start.
        if (m_pendingCr) {
            m_pendingCr = false;
            out.append("\r\n", 2);
            m_atLineStart = true;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        if (m_atLineStart && *p == '.') {
            out.push_back('.');
        }
        // The octets up to the next line end go out in one piece.
        const char* stop = std::min(next(nextCr, '\r'), next(nextLf, '\n'));
        if (stop != p) {
            out.append(p, static_cast<std::size_t>(stop - p));
            m_atLineStart = false;
            p = stop;
            if (p == end) {
                break;
            }
        }
        if (*p == '\r') {
            m_pendingCr = true;
        } else {
            out.append("\r\n", 2);
            m_atLineStart = true;
        }
        ++p;
    }
}

// Call once after the last feed. An open line or a held CR is ended first, as the final dot must
// stand on a line of its own; text that already ended its line gets no extra empty one. The state
// is then ready for another message.
void DotStuffer::finish(std::string& out) {
    if (m_pendingCr || !m_atLineStart) {
        out += "\r\n";
    }
    m_pendingCr = false;
    m_atLineStart = true;
    out += ".\r\n";
}

std::string dotStuff(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 8);
    DotStuffer stuffer;
    stuffer.feed(message, out);
    stuffer.finish(out);
    return out;
}

// Takes off one dot only: "..a" becomes ".a". The lone "." would become an empty line, so callers
// must test for the end of the text first.
std::string_view dotUnstuffLine(std::string_view line) {
    if (!line.empty() && line.front() == '.') {
        line.remove_prefix(1);
    }
    return line;
}

std::string dotUnstuff(std::string_view wireText) {
    std::string out;
    out.reserve(wireText.size());
    std::string_view rest = wireText;
    std::string_view line;
    while (nextLine(rest, line)) {
        // Tested on the line as received, before its dot is removed. A dotted line of text arrives
        // as ".." and passes; anything behind the end mark is ignored, and a text without one is
        // read to its end.
        if (line == ".") {
            break;
        }
        out += dotUnstuffLine(line);
        out += "\r\n";
    }
    return out;
}

// Decides whether a message may be answered automatically. The sender is tested first; after that
// the first field in header order that forbids an answer gives the verdict.
AutoReplyVerdict autoReplyVerdict(std::string_view message, std::string_view sender) {
    const std::string address = StringToAddress(sender);
    if (address.empty()) {
        return AutoReplyVerdict::EmptySender;
    }
    if (isMailerDaemon(address)) {
        return AutoReplyVerdict::MailerDaemon;
    }
    for (const auto& f : headerFields(message)) {
        // Anything but "no" forbids an answer, an empty value included. firstToken lets "no (by
        // hand); x=y" still count as "no".
        if (platform::equalsIgnoreCase(f.name, "Auto-Submitted") &&
            !platform::equalsIgnoreCase(firstToken(f.value), "no")) {
            return AutoReplyVerdict::AutoSubmitted;
        }
        if (platform::equalsIgnoreCase(f.name, "Precedence")) {
            const auto precedence = firstToken(f.value);
            for (std::string_view bulk : {"bulk", "list", "junk"}) {
                if (platform::equalsIgnoreCase(precedence, bulk)) {
                    return AutoReplyVerdict::BulkPrecedence;
                }
            }
        }
    }
    return AutoReplyVerdict::Allowed;
}

std::string formatDate(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, so times before 1970 also get the right day and a clock
    // between 00:00:00 and 23:59:59. The epoch itself gives "Thu, 1 Jan 1970 00:00:00 +0000".
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    const weekday wd{day};
    std::string out = WEEKDAYS[wd.c_encoding()];
    out += ", " + std::to_string(static_cast<unsigned>(date.day())) + " ";
    out += MONTHS[static_cast<unsigned>(date.month()) - 1];
    out += " " + std::to_string(static_cast<int>(date.year())) + " ";
    out += twoDigits(clock.hours().count()) + ":" + twoDigits(clock.minutes().count()) + ":" +
           twoDigits(clock.seconds().count()) + " +0000";
    return out;
}

// Built from the UTC second, the sequence and the host: the epoch with sequence 7 on host mx gives
// "<19700101000000.7@mx>". Within one second on one host only the sequence tells ids apart, so
// callers must vary it.
std::string makeMessageId(const MessageStamp& stamp) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(stamp.time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    std::string id = "<" + std::to_string(static_cast<int>(date.year())) +
                     twoDigits(static_cast<unsigned>(date.month())) + twoDigits(static_cast<unsigned>(date.day())) +
                     twoDigits(clock.hours().count()) + twoDigits(clock.minutes().count()) +
                     twoDigits(clock.seconds().count()) + "." + std::to_string(stamp.sequence) + "@";
    id += platform::cleanLine(stamp.hostName, 200);
    id += ">";
    return id;
}

DerivedMessage buildAutoReply(std::string_view autoResponderText, std::string_view ownerAddress,
                              std::string_view originalMessage, std::string_view answeredSender,
                              const MessageStamp& stamp) {
    // The stored text is the message the user set the autoresponder with; without a header block
    // the whole text is the body.
    std::string_view body = autoResponderText;
    std::vector<HeaderField> own;
    const auto firstLineEnd = autoResponderText.find_first_of("\r\n");
    // The first line decides: only if it is a field is there a header block to read and leave out
    // of the body. Without any line end, substr takes the whole text as that line.
    if (looksLikeField(autoResponderText.substr(0, firstLineEnd))) {
        own = headerFields(autoResponderText);
        body = autoResponderText.substr(headerBlockLength(autoResponderText));
    }
    auto ownValue = [&own](std::string_view name) -> std::optional<std::string> {
        for (const auto& f : own) {
            if (platform::equalsIgnoreCase(f.name, name)) {
                return f.value;
            }
        }
        return std::nullopt;
    };

    std::string subject;
    // The user's own subject is used unless it is blank; otherwise the original's follows "Auto:
    // ", or nothing does if it has none.
    if (auto s = ownValue("Subject"); s && !platform::trim(*s).empty()) {
        subject = *s;
    } else {
        subject = "Auto: " + headerValue(originalMessage, "Subject").value_or("");
    }
    const std::string to = StringToAddress(answeredSender);
    std::string text;
    text += field("Date", formatDate(stamp.time));
    text += field("From", "<" + std::string(ownerAddress) + ">");
    text += field("To", "<" + to + ">");
    text += field("Subject", subject);
    text += field("Message-ID", makeMessageId(stamp));
    if (auto originalId = headerValue(originalMessage, "Message-ID")) {
        text += field("In-Reply-To", *originalId);
        text += field("References", *originalId);
    }
    // autoReplyVerdict refuses messages carrying this value, so two autoresponders using it do not
    // answer each other endlessly.
    text += field("Auto-Submitted", "auto-replied");
    // The body is copied without decoding, so the fields that say how to read it must come along;
    // a base64 body would otherwise be shown as its encoded text.
    for (std::string_view name : {"MIME-Version", "Content-Type", "Content-Transfer-Encoding"}) {
        if (auto v = ownValue(name)) {
            text += field(name, *v);
        }
    }
    text += "\r\n";
    text += withCrLf(body);
    // The first value, which buildForwardedCopy fills with the forwarding user's address, stays
    // empty for a reply. Given such a sender, autoReplyVerdict answers EmptySender.
    return {std::string(), to, std::move(text)};
}

DerivedMessage buildForwardedCopy(std::string_view message, std::string_view forwardingUserAddress,
                                  std::string_view forwardAddress, const MessageStamp& stamp) {
    std::string text;
    // Missing fields go in front of the message, since behind its empty line they would be body
    // text. A field that is there but empty is left alone, and the message itself is copied with
    // its line ends unchanged.
    if (!headerValue(message, "Date")) {
        text += field("Date", formatDate(stamp.time));
    }
    if (!headerValue(message, "Message-ID")) {
        text += field("Message-ID", makeMessageId(stamp));
    }
    text += message;
    return {platform::toLowerAscii(forwardingUserAddress), platform::toLowerAscii(forwardAddress), std::move(text)};
}

DerivedMessage buildNonDeliveryNotice(std::string_view originalMessage, std::string_view originalSender,
                                      std::string_view failedRecipient, std::string_view reason,
                                      const MessageStamp& stamp) {
    // The null path gives an empty recipient here, which this function does not refuse; the caller
    // has to look at it.
    const std::string to = StringToAddress(originalSender);
    const std::string host = platform::cleanLine(stamp.hostName, 200);
    std::string text;
    text += field("Date", formatDate(stamp.time));
    text += field("From", "Mail Delivery System <MAILER-DAEMON@" + host + ">");
    text += field("To", "<" + to + ">");
    text += field("Subject", "Undelivered Mail Returned to Sender");
    text += field("Message-ID", makeMessageId(stamp));
    if (auto originalId = headerValue(originalMessage, "Message-ID")) {
        text += field("In-Reply-To", *originalId);
    }
    text += field("Auto-Submitted", "auto-replied");
    text += field("MIME-Version", "1.0");
    text += field("Content-Type", "text/plain; charset=us-ascii");
    text += "\r\n";
    text += "Your message could not be delivered to " + platform::cleanLine(failedRecipient, MAX_ADDRESS_LENGTH) +
            ".\r\n";
    text += "Reason: " + platform::cleanLine(reason, MAX_COPIED_FIELD) + "\r\n";
    text += "\r\nThe header of your message follows.\r\n\r\n";
    // Only the header goes back, brought to CR LF line ends. A message without an empty line
    // counts as all header and is returned whole.
    text += withCrLf(originalMessage.substr(0, headerBlockLength(originalMessage)));
    return {std::string(), to, std::move(text)};
}

} // namespace mail
