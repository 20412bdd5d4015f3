#include "platform/ini/ini_file.h"

#include "platform/core/encoding.h"
#include "platform/core/text.h"
#include "platform/files/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace platform::ini {


namespace {
// Errors made here carry Win32 numbers.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Win32};
} // namespace

namespace {

enum class LineKind { Other, Section, Entry };

struct Line {
    std::string text; // the line without its end
    std::string eol;  // "\r\n", "\n", "\r", or "" for a last line without one
    LineKind kind = LineKind::Other;
    std::string name;  // section or key name, trimmed
    std::string value; // entry value, trimmed, quotes kept
};

} // namespace

// Where the sections are, so that a look-up does not scan the file: the line of every section
// header in file order, and for each name (lower case) the first header of that name. Adding and
// removing entry lines moves the headers after them; anything else rebuilds the index when next
// asked.
struct SectionIndex {
    std::vector<std::size_t> headers;
    std::unordered_map<std::string, std::size_t> first; // name -> position in headers
    bool valid = false;
};

struct Document {
    std::vector<Line> lines;
    std::string eol = "\n"; // the file's line ending, used for new lines
    mutable SectionIndex index;
};

namespace {

void classify(Line& line) {
    const std::string_view t = trim(line.text);
    if (t.empty() || t.front() == ';') {
        return;
    }
    if (t.front() == '[') {
        const auto close = t.find(']');
        if (close != std::string_view::npos) {
            line.kind = LineKind::Section;
            line.name = std::string(trim(t.substr(1, close - 1)));
        }
        return;
    }
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) {
        return;
    }
    const std::string_view key = trim(t.substr(0, eq));
    if (key.empty()) {
        return;
    }
    line.kind = LineKind::Entry;
    line.name = std::string(key);
    // A zero ends the value, as the value is read on Windows.
    std::string_view value = t.substr(eq + 1);
    value = value.substr(0, value.find('\0'));
    line.value = std::string(trim(value));
}

// The next line of the text from pos: its text, its end ("\r\n", "\n", a lone "\r", or "" for a
// last line without one) and where the line after it starts. Nothing when the text ends inside the
// line, or just after a CR that an LF may follow, and more text is to come.
struct LineSpan {
    std::string_view text;
    std::string_view eol;
    std::size_t next;
};

std::optional<LineSpan> nextLine(std::string_view text, std::size_t pos, bool atEnd) {
    const auto end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
        if (!atEnd || pos >= text.size()) {
            return std::nullopt;
        }
        return LineSpan{text.substr(pos), {}, text.size()};
    }
    const std::string_view line = text.substr(pos, end - pos);
    if (text[end] == '\n') {
        return LineSpan{line, "\n", end + 1};
    }
    if (end + 1 < text.size()) {
        return text[end + 1] == '\n' ? LineSpan{line, "\r\n", end + 2} : LineSpan{line, "\r", end + 1};
    }
    if (!atEnd) {
        return std::nullopt;
    }
    return LineSpan{line, "\r", end + 1};
}

Document parse(std::string_view bytes) {
    Document doc;
    bool eolKnown = false;
    std::size_t pos = 0;
    while (const auto span = nextLine(bytes, pos, true)) {
        Line line;
        line.text = std::string(span->text);
        line.eol = std::string(span->eol);
        pos = span->next;
        if (!eolKnown && !line.eol.empty()) {
            doc.eol = line.eol;
            eolKnown = true;
        }
        classify(line);
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

std::string render(const Document& doc) {
    std::string out;
    for (const auto& line : doc.lines) {
        out += line.text;
        out += line.eol;
    }
    return out;
}

// Ini files may come from Windows: UTF-16 with a byte-order mark is decoded, and text that is no
// valid UTF-8 is read as Windows-1252.
Document parseText(std::string_view bytes) {
    return parse(textFileToUtf8(bytes));
}

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

const SectionIndex& sectionIndex(const Document& doc) {
    SectionIndex& index = doc.index;
    if (!index.valid) {
        index.headers.clear();
        index.first.clear();
        for (std::size_t i = 0; i < doc.lines.size(); ++i) {
            if (doc.lines[i].kind == LineKind::Section) {
                index.first.emplace(toLowerAscii(doc.lines[i].name), index.headers.size());
                index.headers.push_back(i);
            }
        }
        index.valid = true;
    }
    return index;
}

// The position in the index of the first section of the name, or NONE.
std::size_t findSectionOrdinal(const Document& doc, std::string_view section) {
    const SectionIndex& index = sectionIndex(doc);
    const auto found = index.first.find(toLowerAscii(section));
    return found == index.first.end() ? NONE : found->second;
}

// The header line of the first section of the name, or NONE.
std::size_t findSection(const Document& doc, std::string_view section) {
    const std::size_t ordinal = findSectionOrdinal(doc, section);
    return ordinal == NONE ? NONE : doc.index.headers[ordinal];
}

// The line after the section whose header is at that line: the next header or the end.
std::size_t sectionEnd(const Document& doc, std::size_t header) {
    const SectionIndex& index = sectionIndex(doc);
    const auto next = std::upper_bound(index.headers.begin(), index.headers.end(), header);
    return next == index.headers.end() ? doc.lines.size() : *next;
}

// An entry line was inserted at `at` (delta 1) or removed from there (delta -1): the headers after
// it move with it.
void shiftHeaders(Document& doc, std::size_t at, int delta) {
    if (!doc.index.valid) {
        return;
    }
    auto& headers = doc.index.headers;
    for (auto it = std::lower_bound(headers.begin(), headers.end(), at); it != headers.end(); ++it) {
        *it = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(*it) + delta);
    }
}

// A section header was appended as the file's last line.
void appendHeader(Document& doc) {
    if (!doc.index.valid) {
        return;
    }
    const std::size_t line = doc.lines.size() - 1;
    doc.index.first.emplace(toLowerAscii(doc.lines[line].name), doc.index.headers.size());
    doc.index.headers.push_back(line);
}

const Line* findEntry(const Document& doc, std::string_view section, std::string_view key) {
    const std::size_t header = findSection(doc, section);
    if (header == NONE) {
        return nullptr;
    }
    const std::size_t end = sectionEnd(doc, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (doc.lines[i].kind == LineKind::Entry && equalsIgnoreCase(doc.lines[i].name, key)) {
            return &doc.lines[i];
        }
    }
    return nullptr;
}

std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Status invalid(const std::string& what) { return makeError(ERROR_INVALID_PARAMETER, what); }

Status checkSection(std::string_view section) {
    if (trim(section).empty() || hasLineBreak(section) || section.find(']') != std::string_view::npos) {
        return invalid("the section name \"" + cleanLine(section) + "\" is empty or holds a line break or ]");
    }
    return {};
}

Status checkKey(std::string_view key) {
    const std::string_view t = trim(key);
    if (t.empty() || hasLineBreak(key) || key.find('=') != std::string_view::npos || t.front() == '[' ||
        t.front() == ';') {
        return invalid("the key name \"" + cleanLine(key) + "\" is empty, holds a line break or =, or starts with [ or ;");
    }
    return {};
}

// Reads the file under its folder's lock, lets `change` edit it and writes it back when it
// changed. The lock is on the folder of the file a link leads to, so every writer of that file
// takes the same lock and no lock file is left beside it.
Status modify(const std::string& path, const std::function<Status(IniText&)>& change) {
    const std::string real = files::resolveLinks(path);
    auto lock = files::FileLock::acquireFolder(files::folderOf(real));
    if (!lock.ok()) {
        return makeError(lock.error().code, "cannot write " + path + ": " + lock.error().message);
    }
    auto bytes = files::readFile(real);
    if (!bytes.ok()) {
        return bytes.error();
    }
    IniText text = bytes->has_value() ? IniText::parse(**bytes) : IniText();
    const std::string before = text.render();
    if (Status changed = change(text); !changed.ok()) {
        return changed;
    }
    const std::string after = text.render();
    if (bytes->has_value() && after == before) {
        return {};
    }
    return files::replaceFile(real, after, 0600, files::ModeRule::KeepExisting);
}

// New lines must not be glued to a last line that has no line ending.
void endLastLine(Document& doc, std::size_t before) {
    if (before > 0 && doc.lines[before - 1].eol.empty()) {
        doc.lines[before - 1].eol = doc.eol;
    }
}

Line makeLine(const Document& doc, std::string text) {
    Line line;
    line.text = std::move(text);
    line.eol = doc.eol;
    classify(line);
    return line;
}

} // namespace

// ---- IniText: one file's lines in memory

IniText::IniText() : m_doc(std::make_unique<Document>()) {}
IniText::IniText(IniText&&) noexcept = default;
IniText& IniText::operator=(IniText&&) noexcept = default;
IniText::~IniText() = default;

IniText IniText::parse(std::string_view bytes) {
    IniText text;
    *text.m_doc = parseText(bytes);
    return text;
}

std::string IniText::render() const { return ini::render(*m_doc); }

std::optional<std::string> IniText::read(std::string_view section, std::string_view key) const {
    const Line* entry = findEntry(*m_doc, section, key);
    if (!entry) {
        return std::nullopt;
    }
    return unquote(entry->value);
}

std::vector<std::string> IniText::sections() const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::size_t header : sectionIndex(*m_doc).headers) {
        const Line& line = m_doc->lines[header];
        if (seen.insert(toLowerAscii(line.name)).second) {
            out.push_back(line.name);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> IniText::entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    const std::size_t header = findSection(*m_doc, section);
    if (header == NONE) {
        return out;
    }
    std::unordered_set<std::string> seen;
    const std::size_t end = sectionEnd(*m_doc, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const Line& line = m_doc->lines[i];
        if (line.kind == LineKind::Entry && seen.insert(toLowerAscii(line.name)).second) {
            out.emplace_back(line.name, unquote(line.value));
        }
    }
    return out;
}

Status IniText::write(std::string_view section, std::string_view key, std::string_view value) {
    if (auto s = checkSection(section); !s.ok()) {
        return s;
    }
    if (auto s = checkKey(key); !s.ok()) {
        return s;
    }
    if (hasLineBreak(value)) {
        return invalid("a value for \"" + cleanLine(key) + "\" holds a line break");
    }
    Document& doc = *m_doc;
    const std::string cleanKey(trim(key));
    const std::string stored(value);
    const std::size_t header = findSection(doc, section);
    if (header == NONE) {
        endLastLine(doc, doc.lines.size());
        doc.lines.push_back(makeLine(doc, "[" + std::string(trim(section)) + "]"));
        appendHeader(doc);
        doc.lines.push_back(makeLine(doc, cleanKey + "=" + stored));
        return {};
    }
    const std::size_t end = sectionEnd(doc, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        Line& line = doc.lines[i];
        if (line.kind == LineKind::Entry && equalsIgnoreCase(line.name, cleanKey)) {
            line.text = line.name + "=" + stored;
            classify(line);
            return {};
        }
    }
    // After the section's last line that is not blank, so blank lines before the next section stay.
    std::size_t at = header + 1;
    for (std::size_t i = header + 1; i < end; ++i) {
        if (!trim(doc.lines[i].text).empty()) {
            at = i + 1;
        }
    }
    endLastLine(doc, at);
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at),
                     makeLine(doc, cleanKey + "=" + stored));
    shiftHeaders(doc, at, 1);
    return {};
}

void IniText::eraseSection(std::string_view section) {
    Document& doc = *m_doc;
    if (findSection(doc, section) == NONE) {
        return;
    }
    // Every section of the name goes, in one pass.
    std::vector<Line> kept;
    kept.reserve(doc.lines.size());
    bool dropping = false;
    for (Line& line : doc.lines) {
        if (line.kind == LineKind::Section) {
            dropping = equalsIgnoreCase(line.name, section);
        }
        if (!dropping) {
            kept.push_back(std::move(line));
        }
    }
    doc.lines = std::move(kept);
    doc.index.valid = false;
}

void IniText::deleteKey(std::string_view section, std::string_view key) {
    Document& doc = *m_doc;
    const std::size_t header = findSection(doc, section);
    if (header == NONE) {
        return;
    }
    std::size_t end = sectionEnd(doc, header);
    for (std::size_t i = header + 1; i < end;) {
        if (doc.lines[i].kind == LineKind::Entry && equalsIgnoreCase(doc.lines[i].name, trim(key))) {
            doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
            shiftHeaders(doc, i, -1);
            --end;
        } else {
            ++i;
        }
    }
}

// ---- IniFile: each call reads the file; each change rewrites it under the lock

namespace {

IniText loadText(const std::string& path) {
    auto bytes = files::readFile(path);
    if (!bytes.ok() || !bytes->has_value()) {
        return IniText();
    }
    return IniText::parse(**bytes);
}

} // namespace

Result<IniText> IniFile::load() const {
    auto bytes = files::readFile(m_path);
    if (!bytes.ok()) {
        return makeError(bytes.error().code, "the settings file " + m_path + " cannot be read: " + bytes.error().message);
    }
    return bytes->has_value() ? IniText::parse(**bytes) : IniText();
}

Status IniFile::update(const std::function<Status(IniText&)>& change) const {
    return modify(m_path, change);
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view fallback) const {
    return loadText(m_path).read(section, key).value_or(std::string(fallback));
}

long IniFile::readInteger(std::string_view section, std::string_view key, long fallback) const {
    const std::string text = std::string(trim(readString(section, key, "")));
    if (text.empty()) {
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size()) {
        return fallback;
    }
    return value;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool fallback) const {
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

Status IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) const {
    return update([&](IniText& text) { return text.write(section, key, value); });
}

Status IniFile::writeInteger(std::string_view section, std::string_view key, long value) const {
    return writeString(section, key, std::to_string(value));
}

Status IniFile::writeBool(std::string_view section, std::string_view key, bool value) const {
    return writeString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::readSections() const { return loadText(m_path).sections(); }

std::vector<std::string> IniFile::readSectionValues(std::string_view section) const {
    std::vector<std::string> out;
    for (auto& [key, value] : loadText(m_path).entries(section)) {
        out.push_back(key + "=" + value);
    }
    return out;
}

std::vector<std::string> IniFile::readSection(std::string_view section) const {
    std::vector<std::string> out;
    for (auto& [key, value] : loadText(m_path).entries(section)) {
        out.push_back(key);
    }
    return out;
}

bool IniFile::sectionExists(std::string_view section) const {
    const auto names = readSections();
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return equalsIgnoreCase(n, section); });
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    return loadText(m_path).read(section, key).has_value();
}

Status IniFile::eraseSection(std::string_view section) const {
    return update([&](IniText& text) {
        text.eraseSection(section);
        return Status();
    });
}

Status IniFile::deleteKey(std::string_view section, std::string_view key) const {
    return update([&](IniText& text) {
        text.deleteKey(section, key);
        return Status();
    });
}

// ---- IniSectionReader: one section at a time

namespace {

// The next line of UTF-16 text from pos (an even offset), as nextLine gives it for bytes.
std::optional<LineSpan> nextUtf16Line(std::string_view text, std::size_t pos, bool atEnd, bool little) {
    const auto unit = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(text[i]);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        return little ? first | (second << 8) : (first << 8) | second;
    };
    for (std::size_t end = pos; end + 1 < text.size(); end += 2) {
        const int u = unit(end);
        if (u != '\r' && u != '\n') {
            continue;
        }
        const std::string_view line = text.substr(pos, end - pos);
        if (u == '\n') {
            return LineSpan{line, "\n", end + 2};
        }
        if (end + 3 < text.size()) {
            return unit(end + 2) == '\n' ? LineSpan{line, "\r\n", end + 4} : LineSpan{line, "\r", end + 2};
        }
        if (!atEnd) {
            return std::nullopt;
        }
        return LineSpan{line, "\r", end + 2};
    }
    if (!atEnd || pos >= text.size()) {
        return std::nullopt;
    }
    return LineSpan{text.substr(pos), {}, text.size()};
}

Error readError(int err, const std::string& path) {
    return files::errnoError(err, "cannot read " + path, files::ERROR_READ_FAULT_CODE);
}

} // namespace

struct IniSectionReader::State {
    std::string path;
    int fd = -1;
    TextEncoding encoding = TextEncoding::Utf8;
    std::uint64_t textStart = 0; // the offset after a byte-order mark
    std::string buf;             // bytes of the file from offset bufStart, split into lines from pos
    std::uint64_t bufStart = 0;
    std::size_t pos = 0;
    bool atEnd = false;          // buf reaches the end of the file
    // A header read while ending the section before it, and its offset.
    std::optional<std::string> nextHeader;
    std::uint64_t nextHeaderOffset = 0;

    ~State() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    std::uint64_t offset() const { return bufStart + pos; }

    // One piece of the file appended to out; false at the end of the file.
    Result<bool> readPiece(std::string& out) {
        const std::size_t had = out.size();
        out.resize(had + READ_PIECE);
        for (;;) {
            const ssize_t got = ::read(fd, out.data() + had, READ_PIECE);
            if (got >= 0) {
                out.resize(had + static_cast<std::size_t>(got));
                return got > 0;
            }
            if (errno != EINTR) {
                const int err = errno;
                out.resize(had);
                return readError(err, path);
            }
        }
    }

    Status moveTo(std::uint64_t offset) {
        nextHeader.reset();
        if (offset >= bufStart && offset <= bufStart + buf.size()) {
            pos = static_cast<std::size_t>(offset - bufStart); // already read
            return {};
        }
        return readFrom(offset);
    }

    Status readFrom(std::uint64_t offset) {
        if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
            return readError(errno, path);
        }
        buf.clear();
        bufStart = offset;
        pos = 0;
        atEnd = false;
        return {};
    }

    // The next line, decoded, with the offset it starts at; nothing at the end of the file.
    Result<std::optional<std::string>> line(std::uint64_t& at) {
        const bool utf16 = encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
        for (;;) {
            const auto span = utf16 ? nextUtf16Line(buf, pos, atEnd, encoding == TextEncoding::Utf16LE)
                                    : nextLine(buf, pos, atEnd);
            if (span) {
                at = offset();
                pos = span->next;
                return std::optional<std::string>(decodeText(span->text, encoding));
            }
            if (atEnd) {
                return std::optional<std::string>();
            }
            buf.erase(0, pos);
            bufStart += pos;
            pos = 0;
            auto more = readPiece(buf);
            if (!more) {
                return more.error();
            }
            atEnd = !*more;
        }
    }
};

IniSectionReader::IniSectionReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
IniSectionReader::IniSectionReader(IniSectionReader&&) noexcept = default;
IniSectionReader& IniSectionReader::operator=(IniSectionReader&&) noexcept = default;
IniSectionReader::~IniSectionReader() = default;

Result<IniSectionReader> IniSectionReader::open(const std::string& path) {
    auto state = std::make_unique<State>();
    state->path = path;
    state->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (state->fd < 0) {
        const int err = errno;
        Error error = files::errnoError(err, "cannot open " + path, files::ERROR_READ_FAULT_CODE);
        if (err == ENOENT) {
            error.code = files::ERROR_FILE_NOT_FOUND_CODE;
        }
        return error;
    }
    // The encoding: a UTF-16 mark names it; else the whole file must be UTF-8 to be read as such.
    std::string piece;
    auto more = state->readPiece(piece);
    if (!more) {
        return more.error();
    }
    const auto mark = byteOrderMark(piece);
    state->encoding = mark ? mark->encoding : TextEncoding::Utf8;
    state->textStart = mark ? mark->length : 0;
    if (state->encoding == TextEncoding::Utf8) {
        Utf8Check check;
        while (*more) {
            check.feed(piece);
            piece.clear();
            more = state->readPiece(piece);
            if (!more) {
                return more.error();
            }
        }
        state->encoding = check.finish() ? TextEncoding::Utf8 : TextEncoding::Windows1252;
    }
    if (Status s = state->readFrom(state->textStart); !s) {
        return s.error();
    }
    return IniSectionReader(std::move(state));
}

Status IniSectionReader::seek(std::uint64_t offset) {
    return m_state->moveTo(std::max(offset, m_state->textStart));
}

Result<std::optional<IniSection>> IniSectionReader::next() {
    State& s = *m_state;
    std::optional<IniSection> section;
    std::unordered_set<std::string> keys;
    for (;;) {
        Line line;
        std::uint64_t at = 0;
        if (s.nextHeader) {
            line.text = std::move(*s.nextHeader);
            at = s.nextHeaderOffset;
            s.nextHeader.reset();
        } else {
            auto text = s.line(at);
            if (!text) {
                return text.error();
            }
            if (!*text) {
                if (section) {
                    section->end = s.offset();
                }
                return section;
            }
            line.text = std::move(**text);
        }
        classify(line);
        if (line.kind == LineKind::Section) {
            if (section) {
                s.nextHeader = std::move(line.text);
                s.nextHeaderOffset = at;
                section->end = at;
                return section;
            }
            section.emplace();
            section->name = line.name;
            section->offset = at;
        } else if (line.kind == LineKind::Entry && section && keys.insert(toLowerAscii(line.name)).second) {
            section->entries.emplace_back(line.name, unquote(line.value));
        }
    }
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                                    const std::string& file) {
    return IniFile(file).readString(section, key, fallback);
}

long GetPrivateProfileInt(std::string_view section, std::string_view key, long fallback, const std::string& file) {
    return IniFile(file).readInteger(section, key, fallback);
}

Status WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                                 std::optional<std::string_view> value, const std::string& file) {
    const IniFile ini(file);
    if (!key) {
        return ini.eraseSection(section);
    }
    if (!value) {
        return ini.deleteKey(section, *key);
    }
    return ini.writeString(section, *key, *value);
}

} // namespace platform::ini
