/*
 * Turns Jet SQL into SQLite SQL, and reads Jet's CREATE TABLE, CREATE INDEX and ALTER TABLE ADD
 * into plain structures. The path starts with tokenize, which undoes quoting and drops a closing
 * ';'; render, analyseSelect and parseDdl then work on that token vector, and translate joins
 * tokenize and render. render and analyseSelect share renderRange, which writes tokens back one at
 * a time and looks at their neighbours to decide what a word means. Nothing is kept between calls.
 * From analyseSelect and parseDdl, nullopt means the statement is not of a shape they handle,
 * while an Error means it could not be read.
 */
#include "platform/data/jet_sql.h"

#include "platform/core/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <set>

namespace platform::data::detail {


namespace {
// Errors made here carry Jet numbers.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Jet};
} // namespace

namespace {

// Bytes from 0x80 up count as letters, so a name with accented or multi-byte characters stays in
// one token.
bool isWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c & 0x80); }
bool isWordChar(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error syntaxError(std::string_view what) {
    return makeError(jet::SYNTAX_ERROR, "Syntax error in query expression: " + cleanLine(what, 120));
}

// Empty for anything but a Word, so a bracketed [From] or a string 'FROM' does not compare equal
// to a keyword.
std::string upper(const Token& t) { return t.kind == TokenKind::Word ? toUpperAscii(t.text) : std::string(); }

bool isWord(const Token& t, std::string_view word) { return t.kind == TokenKind::Word && equalsIgnoreCase(t.text, word); }
// The kind is tested as well as the text: a string literal that holds "(" must not count as a
// bracket.
bool isPunct(const Token& t, std::string_view p) { return t.kind == TokenKind::Punct && t.text == p; }

// Where FROM follows one of these, it cannot start a FROM clause and names a column.
bool fromIsColumnAfter(const Token& prev) {
    static constexpr std::array<std::string_view, 11> words = {"SELECT", "DISTINCT", "DISTINCTROW", "BY", "WHERE",
                                                               "AND",    "OR",       "NOT",         "ON", "SET",
                                                               "HAVING"};
    // "*" and ")" are left out because they can end a select list, as in SELECT * FROM t or SELECT
    // COUNT(*) FROM t, where FROM has to stay a keyword.
    static constexpr std::array<std::string_view, 14> puncts = {",", "(", ".", "=", "<", ">", "<=",
                                                                ">=", "<>", "!=", "+", "-", "/", "&"};
    if (prev.kind == TokenKind::Word) {
        const std::string u = upper(prev);
        return std::find(words.begin(), words.end(), u) != words.end();
    }
    if (prev.kind == TokenKind::Punct) {
        return std::find(puncts.begin(), puncts.end(), prev.text) != puncts.end();
    }
    return false;
}

// True when token i is a word that must be written as a quoted identifier.
bool wordIsIdentifier(const std::vector<Token>& tokens, std::size_t i) {
    const Token& t = tokens[i];
    const Token* prev = i > 0 ? &tokens[i - 1] : nullptr;
    const Token* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
    // A word beside a dot is part of a qualified name, whatever keyword it spells, so this comes
    // before the keyword rules.
    if ((prev && isPunct(*prev, ".")) || (next && isPunct(*next, "."))) {
        return true;
    }
    const std::string u = upper(t);
    // In SELECT From, To FROM Trips the first From follows SELECT and is quoted. The second
    // follows To, which is not in the list, and stays a keyword, giving SELECT "From" , "To" FROM
    // Trips.
    if (u == "FROM") {
        return prev && fromIsColumnAfter(*prev);
    }
    if (u == "TO") {
        return true;
    }
    // INDEX is a keyword only in CREATE INDEX, CREATE UNIQUE INDEX and DROP INDEX; elsewhere it
    // names a column.
    if (u == "INDEX") {
        return !(prev && (isWord(*prev, "CREATE") || isWord(*prev, "UNIQUE") || isWord(*prev, "DROP")));
    }
    return false;
}

// The operand after LIKE: a Jet pattern becomes an SQLite one with '\' as its escape character.
std::string likeOperand(const Token& t) {
    switch (t.kind) {
    case TokenKind::String:
        // A literal pattern is converted once, here: LIKE 'A_*' becomes LIKE 'A\_%' ESCAPE '\'.
        // SQLite has no escape character for LIKE by default, so without the ESCAPE clause the
        // backslashes would be matched as text.
        return quoteString(jetLikePattern(t.text)) + " ESCAPE '\\'";
    case TokenKind::Param:
        // The value of a parameter or column is known only when the query runs, so the conversion
        // is left to an SQL function, which SQLite must know when it prepares the statement. One
        // '?' goes in and one comes out, so parameter positions do not shift.
        return std::string(JET_LIKE_FUNCTION) + "(?) ESCAPE '\\'";
    case TokenKind::Identifier:
    case TokenKind::Word:
        return std::string(JET_LIKE_FUNCTION) + "(" + quoteIdentifier(t.text) + ") ESCAPE '\\'";
    // Empty tells renderRange to write the token in the ordinary way.
    default:
        return {};
    }
}

// Index of the matching bracket of tokens[at], searching in `step` direction, or npos.
std::size_t matchingBracket(const std::vector<Token>& tokens, std::size_t at, int step) {
    int depth = 0;
    // A step of -1 becomes the largest size_t, and adding that wraps round to one less, so the
    // same loop runs backwards.
    for (std::size_t i = at; i < tokens.size(); i += static_cast<std::size_t>(step)) {
        if (isPunct(tokens[i], "(")) {
            // The sign of step swaps the roles of the brackets. Going backwards from ")" the depth
            // starts at 1, and "(" brings it back to 0. tokens[at] has to be a bracket, or the
            // depth is 0 at once and `at` itself is returned.
            depth += step;
        } else if (isPunct(tokens[i], ")")) {
            depth -= step;
        }
        if (depth == 0) {
            return i;
        }
        if (i == 0 && step < 0) {
            break;
        }
    }
    return std::string_view::npos;
}

// The first token of the operand that ends at `last` (a name, literal, parameter, bracketed
// group or function call, with a qualifying "table." in front).
std::size_t operandStart(const std::vector<Token>& tokens, std::size_t last) {
    std::size_t first = last;
    if (isPunct(tokens[last], ")")) {
        first = matchingBracket(tokens, last, -1);
        // With no partner for the bracket, the bracket alone is taken as the operand.
        if (first == std::string_view::npos) {
            return last;
        }
        // A word directly before the group is taken as the function name, so in Left(a, 2) & b the
        // operand starts at Left and not at the bracket.
        if (first > 0 && tokens[first - 1].kind == TokenKind::Word) {
            --first;
        }
    }
    // Each round steps over one "name." pair, so for a.b.c it goes from c to b and then to a. The
    // test for 2 keeps the index from passing zero.
    while (first >= 2 && isPunct(tokens[first - 1], ".")) {
        first -= 2;
    }
    return first;
}

// The last token of the operand that starts at `first`.
std::size_t operandEnd(const std::vector<Token>& tokens, std::size_t first) {
    std::size_t last = first;
    // For a function call the search starts at its bracket, so the operand runs from the name to
    // the matching ")".
    if (tokens[first].kind == TokenKind::Word && first + 1 < tokens.size() && isPunct(tokens[first + 1], "(")) {
        last = first + 1;
    }
    if (isPunct(tokens[last], "(")) {
        const std::size_t close = matchingBracket(tokens, last, 1);
        return close == std::string_view::npos ? first : close;
    }
    while (last + 2 < tokens.size() && isPunct(tokens[last + 1], ".")) {
        last += 2;
    }
    return last;
}

std::string numberText(double v) {
    char buf[40];
    // 17 significant digits are enough to get the same double back when SQLite reads the text. The
    // longest such text has 24 characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string renderRange(const std::vector<Token>& tokens, std::size_t begin, std::size_t end) {
    // Jet's & treats Null as "" (SQLite's || would make the whole text Null): each operand of an
    // & is wrapped in IFNULL(..., '').
    std::vector<int> opens(tokens.size(), 0);
    std::vector<int> closes(tokens.size(), 0);
    std::set<std::pair<std::size_t, std::size_t>> wrapped;
    for (std::size_t i = begin; i < end; ++i) {
        // An & at either edge of the range lacks an operand inside it and is not wrapped.
        if (isPunct(tokens[i], "&") && i > begin && i + 1 < end) {
            const std::size_t leftEnd = i - 1;
            const std::size_t leftStart = operandStart(tokens, leftEnd);
            const std::size_t rightStart = i + 1;
            const std::size_t rightEnd = operandEnd(tokens, rightStart);
            // Both operands must lie wholly inside the range, or one half of an IFNULL( ... ) pair
            // would be lost from the output.
            if (leftStart >= begin && rightEnd < end) {
                for (const auto& span : {std::pair{leftStart, leftEnd}, std::pair{rightStart, rightEnd}}) {
                    // In a & b & c the operand b is the right side of the first & and the left
                    // side of the second. The set lets it be wrapped once, which gives IFNULL(a,
                    // '') || IFNULL(b, '') || IFNULL(c, '').
                    if (wrapped.insert(span).second) {
                        ++opens[span.first];
                        ++closes[span.second];
                    }
                }
            }
        }
    }
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = tokens[i];
        // The neighbours come from the whole vector, even outside begin and end, so a word at the
        // edge of a partial range is judged as it would be in the full statement.
        const Token* prev = i > 0 ? &tokens[i - 1] : nullptr;
        const Token* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
        // Tokens are kept apart by a space, so two words or numbers cannot run together; spaces
        // round dots and brackets do no harm in SQLite.
        if (!out.empty()) {
            out += ' ';
        }
        for (int k = 0; k < opens[i]; ++k) {
            out += "IFNULL(";
        }
        const bool call = next && isPunct(*next, "(");
        // A function call after LIKE is written as an ordinary expression, because likeOperand
        // sees just one token and would cut the name off from its arguments.
        const std::string like = prev && isWord(*prev, "LIKE") && !call ? likeOperand(t) : std::string();
        if (!like.empty()) {
            out += like;
        } else switch (t.kind) {
        case TokenKind::Identifier:
            out += quoteIdentifier(t.text);
            break;
        case TokenKind::String:
            out += quoteString(t.text);
            break;
        case TokenKind::Date:
            // Dates are compared as plain numbers: the literal's parsed value is written, not its
            // text between the # signs.
            out += numberText(t.date);
            break;
        case TokenKind::Number:
        case TokenKind::Param:
            out += t.text;
            break;
        case TokenKind::Punct:
            out += t.text == "&" ? "||" : t.text;
            break;
        case TokenKind::Word: {
            const std::string u = upper(t);
            // Tested before the keywords below, so that a column such as t.True is written as
            // "True" and not turned into 1.
            if (wordIsIdentifier(tokens, i)) {
                out += quoteIdentifier(t.text);
            } else if (u == "TRUE" && !call) {
                out += "1";
            } else if (u == "FALSE" && !call) {
                out += "0";
            } else if (u == "DISTINCTROW") {
                out += "DISTINCT";
            } else if (call && (u == "NOW" || u == "DATE") && i + 2 < end && isPunct(tokens[i + 2], ")")) {
                // Both give a day count in local time. NOW keeps the fraction that holds the time
                // of day, and DATE cuts it off.
                out += u == "NOW" ? "(julianday('now','localtime') - 2415018.5)"
                                  : "(CAST(julianday('now','localtime') - 2415018.5 AS INTEGER))";
                // Steps over the "(" and ")" already covered by the replacement. The closing count
                // below is then read at the ")", which is where operandEnd puts the end of this
                // operand, so Now() & 'x' still gets its closing ", '')".
                i += 2;
            } else if (call && u == "UCASE") {
                out += "upper";
            } else if (call && u == "LCASE") {
                out += "lower";
            } else if (call && u == "LEN") {
                out += "length";
            } else {
                out += t.text;
            }
            break;
        }
        }
        for (int k = 0; k < closes[i]; ++k) {
            out += ", '')";
        }
    }
    return out;
}

} // namespace

// A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// Characters special only to SQLite's LIKE are escaped and Jet's wildcards are replaced, so 50%*
// becomes 50\%% and [*]a? becomes *a_. The result is right only when used with ESCAPE '\'.
std::string jetLikePattern(std::string_view jet) {
    std::string out;
    for (std::size_t i = 0; i < jet.size(); ++i) {
        const char c = jet[i];
        if (c == '[' && i + 2 < jet.size() && jet[i + 2] == ']') {
            // [x] is the character x itself, the way to match a literal * or ?.
            const char literal = jet[i + 1];
            // The bracketed character may itself be special to SQLite, so [%] has to become \% and
            // not a bare wildcard.
            if (literal == '%' || literal == '_' || literal == '\\') {
                out += '\\';
            }
            out += literal;
            i += 2;
        } else if (c == '*') {
            out += '%';
        } else if (c == '?') {
            out += '_';
        } else if (c == '%' || c == '_' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// Expects the bare value, as tokenize stores it: it's becomes 'it''s'. Text that is already quoted
// would be quoted twice.
std::string quoteString(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

Result<std::vector<Token>> tokenize(std::string_view sql) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '\'' || c == '"') {
            // Jet takes both kinds of quote for strings, whereas in SQLite double quotes mark
            // identifiers. The token holds the bare value, and renderRange writes it back in
            // single quotes.
            std::string value;
            ++i;
            for (;;) {
                if (i >= sql.size()) {
                    return syntaxError(sql);
                }
                if (sql[i] == c) {
                    // A doubled quote stands for one quote in the value and does not end it. The
                    // other kind of quote needs no doubling.
                    if (i + 1 < sql.size() && sql[i + 1] == c) {
                        value += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += sql[i++];
            }
            tokens.push_back({TokenKind::String, value});
        } else if (c == '[') {
            // The name is stored without its brackets and may hold spaces or keywords, since the
            // token's kind marks it as a name. An empty [] is refused.
            const std::size_t close = sql.find(']', i + 1);
            if (close == std::string_view::npos || close == i + 1) {
                return syntaxError(sql);
            }
            tokens.push_back({TokenKind::Identifier, std::string(sql.substr(i + 1, close - i - 1))});
            i = close + 1;
        } else if (c == '#') {
            const std::size_t close = sql.find('#', i + 1);
            OleDate date;
            // The text between the # signs has to parse as a date, otherwise the whole statement
            // is refused.
            if (close == std::string_view::npos || !parseOleDate(trim(sql.substr(i + 1, close - i - 1)), date)) {
                return syntaxError(sql);
            }
            tokens.push_back({TokenKind::Date, std::string(sql.substr(i, close - i + 1)), date.value});
            i = close + 1;
        } else if (isDigit(c) || (c == '.' && i + 1 < sql.size() && isDigit(sql[i + 1]))) {
            std::size_t j = i;
            while (j < sql.size() && (isDigit(sql[j]) || sql[j] == '.')) {
                ++j;
            }
            // The exponent is taken only when a digit follows, with or without a sign: 1e5 is one
            // number, while 1em gives the number 1 and the word em. A leading minus is a separate
            // Punct token.
            if (j < sql.size() && (sql[j] == 'e' || sql[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < sql.size() && (sql[k] == '+' || sql[k] == '-')) {
                    ++k;
                }
                if (k < sql.size() && isDigit(sql[k])) {
                    j = k;
                    while (j < sql.size() && isDigit(sql[j])) {
                        ++j;
                    }
                }
            }
            tokens.push_back({TokenKind::Number, std::string(sql.substr(i, j - i))});
            i = j;
        } else if (isWordStart(c)) {
            std::size_t j = i;
            while (j < sql.size() && isWordChar(sql[j])) {
                ++j;
            }
            tokens.push_back({TokenKind::Word, std::string(sql.substr(i, j - i))});
            i = j;
        } else if (c == '?') {
            tokens.push_back({TokenKind::Param, "?"});
            ++i;
        } else {
            // Pairs are tried before single characters, or <= would be split into < and =. At the
            // last character substr gives a view of length one, which matches no pair.
            static constexpr std::array<std::string_view, 6> twoChar = {"<>", "<=", ">=", "!=", "==", "||"};
            const std::string_view two = sql.substr(i, 2);
            if (std::find(twoChar.begin(), twoChar.end(), two) != twoChar.end()) {
                tokens.push_back({TokenKind::Punct, std::string(two)});
                i += 2;
            } else if (std::string_view("=<>+-*/(),.;&%").find(c) != std::string_view::npos) {
                tokens.push_back({TokenKind::Punct, std::string(1, c)});
                ++i;
            } else {
                return syntaxError(sql);
            }
        }
    }
    // A closing ';' is allowed; anything after it is a second statement, which is refused.
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        // The first ';' decides: it is removed if it is the last token, otherwise the statement is
        // refused, so even "SELECT 1;;" fails. A ';' inside a string or a bracketed name belongs
        // to another kind of token and does not count.
        if (isPunct(tokens[k], ";")) {
            if (k + 1 != tokens.size()) {
                return makeError(3142, "Characters found after end of SQL statement.");
            }
            tokens.pop_back();
        }
    }
    return tokens;
}

std::string render(const std::vector<Token>& tokens) { return renderRange(tokens, 0, tokens.size()); }

Result<std::string> translate(std::string_view sql) {
    auto tokens = tokenize(sql);
    if (!tokens) {
        return tokens.error();
    }
    return render(*tokens);
}

// Accepts SELECT list FROM one table, with an optional WHERE or ORDER part, and returns nullopt
// for other shapes. That is not an error: the statement may still be valid SQL.
std::optional<SimpleSelect> analyseSelect(const std::vector<Token>& tokens) {
    if (tokens.empty() || !isWord(tokens[0], "SELECT")) {
        return std::nullopt;
    }
    int depth = 0;
    std::size_t from = 0;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (isPunct(t, "(")) {
            ++depth;
        } else if (isPunct(t, ")")) {
            // Depth keeps the FROM of a bracketed subquery from being taken for the outer one.
            --depth;
        } else if (depth == 0 && isWord(t, "FROM") && !wordIsIdentifier(tokens, i)) {
            from = i;
            break;
        }
        // DISTINCT can merge several table rows into one, and so can the aggregates below, so such
        // a result does not map row by row to the table.
        if (i == 1 && (isWord(t, "DISTINCT") || isWord(t, "DISTINCTROW") || isWord(t, "TOP"))) {
            return std::nullopt;
        }
        static constexpr std::array<std::string_view, 7> aggregates = {"COUNT", "SUM", "AVG", "MIN",
                                                                        "MAX",   "FIRST", "LAST"};
        // Aggregates are looked for at any bracket depth, up to the FROM. The "(" is required, so
        // a column merely called Count or Last is let through.
        if (t.kind == TokenKind::Word && i + 1 < tokens.size() && isPunct(tokens[i + 1], "(") &&
            std::find(aggregates.begin(), aggregates.end(), upper(t)) != aggregates.end()) {
            return std::nullopt;
        }
    }
    // Zero can mean "not found" because token 0 is SELECT. SELECT FROM t ends here too: its FROM
    // follows SELECT and so counts as a column.
    if (from == 0 || from + 1 >= tokens.size()) {
        return std::nullopt;
    }
    const Token& table = tokens[from + 1];
    if (table.kind != TokenKind::Word && table.kind != TokenKind::Identifier) {
        return std::nullopt;
    }
    const std::size_t restBegin = from + 2;
    if (restBegin < tokens.size()) {
        const Token& after = tokens[restBegin];
        if (!isWord(after, "WHERE") && !isWord(after, "ORDER")) {
            return std::nullopt; // a second table, a join or an alias
        }
    }
    depth = 0;
    for (std::size_t i = restBegin; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (isPunct(t, "(")) {
            ++depth;
        } else if (isPunct(t, ")")) {
            // Only words outside brackets count here, so a GROUP BY inside a subquery of the WHERE
            // part does not rule the statement out.
            --depth;
        } else if (depth == 0 && t.kind == TokenKind::Word && !wordIsIdentifier(tokens, i)) {
            const std::string u = upper(t);
            if (u == "GROUP" || u == "UNION" || u == "JOIN" || u == "HAVING") {
                return std::nullopt;
            }
        }
    }
    SimpleSelect s;
    // The table name is kept bare and unquoted, while the two other parts are finished SQLite
    // text. SELECT a FROM t WHERE b = 1 gives "t", "a" and "WHERE b = 1"; with nothing after the
    // table, rest is empty.
    s.table = table.text;
    s.selectList = renderRange(tokens, 1, from);
    s.rest = renderRange(tokens, restBegin, tokens.size());
    return s;
}

// Case does not matter, and an unknown name gives nullopt. INTEGER and INT are FieldKind::Long
// here; FieldKind::Integer comes from the smaller types such as SHORT and BYTE.
std::optional<FieldKind> kindFromJetType(std::string_view typeName) {
    struct Name {
        std::string_view name;
        FieldKind kind;
    };
    static constexpr Name names[] = {
        {"TEXT", FieldKind::Text},         {"VARCHAR", FieldKind::Text},       {"CHAR", FieldKind::Text},
        {"STRING", FieldKind::Text},       {"ALPHANUMERIC", FieldKind::Text},  {"MEMO", FieldKind::Memo},
        {"LONGTEXT", FieldKind::Memo},     {"LONGCHAR", FieldKind::Memo},      {"NOTE", FieldKind::Memo},
        {"SHORT", FieldKind::Integer},     {"SMALLINT", FieldKind::Integer},   {"INTEGER2", FieldKind::Integer},
        {"BYTE", FieldKind::Integer},      {"TINYINT", FieldKind::Integer},    {"INTEGER1", FieldKind::Integer},
        {"LONG", FieldKind::Long},         {"INT", FieldKind::Long},           {"INTEGER", FieldKind::Long},
        {"INTEGER4", FieldKind::Long},     {"COUNTER", FieldKind::Counter},    {"AUTOINCREMENT", FieldKind::Counter},
        {"DOUBLE", FieldKind::Double},     {"FLOAT", FieldKind::Double},       {"FLOAT8", FieldKind::Double},
        {"NUMBER", FieldKind::Double},     {"NUMERIC", FieldKind::Double},     {"SINGLE", FieldKind::Double},
        {"REAL", FieldKind::Double},       {"FLOAT4", FieldKind::Double},      {"CURRENCY", FieldKind::Double},
        {"MONEY", FieldKind::Double},      {"BIT", FieldKind::Boolean},        {"YESNO", FieldKind::Boolean},
        {"LOGICAL", FieldKind::Boolean},   {"LOGICAL1", FieldKind::Boolean},   {"BOOLEAN", FieldKind::Boolean},
        {"DATETIME", FieldKind::Date},     {"DATE", FieldKind::Date},          {"TIME", FieldKind::Date},
        {"TIMESTAMP", FieldKind::Date},    {"BINARY", FieldKind::Binary},      {"VARBINARY", FieldKind::Binary},
        {"LONGBINARY", FieldKind::Binary}, {"OLEOBJECT", FieldKind::Binary},   {"GENERAL", FieldKind::Binary},
        {"IMAGE", FieldKind::Binary},
    };
    const std::string u = toUpperAscii(typeName);
    for (const Name& n : names) {
        if (n.name == u) {
            return n.kind;
        }
    }
    return std::nullopt;
}

namespace {

// A cursor over the DDL tokens.
struct Reader {
    // Held by reference, so the token vector must outlive the reader.
    const std::vector<Token>& t;
    std::size_t i = 0;
    bool atEnd() const { return i >= t.size(); }
    // Like the other readers here, it moves on only when it matches. A failed test leaves i alone,
    // so alternatives can be tried one after another.
    bool word(std::string_view w) {
        if (!atEnd() && isWord(t[i], w)) {
            ++i;
            return true;
        }
        return false;
    }
    bool punct(std::string_view p) {
        if (!atEnd() && isPunct(t[i], p)) {
            ++i;
            return true;
        }
        return false;
    }
    // Takes any word, keywords included, so a caller has to test for the keywords it expects
    // before it asks for a name.
    std::optional<std::string> name() {
        if (!atEnd() && (t[i].kind == TokenKind::Word || t[i].kind == TokenKind::Identifier)) {
            return t[i++].text;
        }
        return std::nullopt;
    }
    std::optional<int> number() {
        if (!atEnd() && t[i].kind == TokenKind::Number) {
            // from_chars leaves v at 0 when the number does not fit an int, and readField then
            // refuses it as a size below 1.
            int v = 0;
            const std::string& s = t[i++].text;
            std::from_chars(s.data(), s.data() + s.size(), v);
            return v;
        }
        return std::nullopt;
    }
};

// All DDL syntax failures go through here, those in CREATE INDEX and constraints included, so they
// carry the same Jet number.
Error fieldError(const std::string& what) {
    return makeError(jet::FIELD_DEFINITION, "Syntax error in field definition: " + cleanLine(what, 80));
}

// name type[(n)] [NOT NULL] [PRIMARY KEY | CONSTRAINT x PRIMARY KEY | UNIQUE]
Result<FieldDef> readField(Reader& r, std::vector<IndexDef>& indexes, const std::string& table) {
    FieldDef f;
    auto name = r.name();
    auto type = r.name();
    if (!name || !type) {
        return fieldError(table);
    }
    auto kind = kindFromJetType(*type);
    if (!kind) {
        return fieldError(*type);
    }
    f.name = *name;
    f.kind = *kind;
    if (r.punct("(")) {
        auto n = r.number();
        // The order matters: n is tested before it is read, and the ")" is consumed in passing.
        // TEXT(255) is accepted, while TEXT(0) and TEXT(256) are refused.
        if (!n || !r.punct(")") || *n < 1 || *n > 255) {
            return fieldError(f.name);
        }
        f.size = *n;
    }
    // The clauses may come in any order and number. A plain NULL is accepted and changes nothing.
    for (;;) {
        if (r.word("NOT")) {
            if (!r.word("NULL")) {
                return fieldError(f.name);
            }
            f.required = true;
        } else if (r.word("NULL")) {
        } else if (r.word("CONSTRAINT")) {
            auto cname = r.name();
            if (!cname) {
                return fieldError(f.name);
            }
            if (r.word("PRIMARY")) {
                if (!r.word("KEY")) {
                    return fieldError(f.name);
                }
                // The two flags are primary and then unique; a primary key sets both.
                indexes.push_back({*cname, {f.name}, true, true});
            } else if (r.word("UNIQUE")) {
                indexes.push_back({*cname, {f.name}, false, true});
            } else {
                return fieldError(f.name);
            }
        } else if (r.word("PRIMARY")) {
            if (!r.word("KEY")) {
                return fieldError(f.name);
            }
            // With no CONSTRAINT name to use, the key is called PrimaryKey and a UNIQUE index
            // takes the name of its field. Id COUNTER PRIMARY KEY thus gives a Counter field Id
            // and an index PrimaryKey on it.
            indexes.push_back({"PrimaryKey", {f.name}, true, true});
        } else if (r.word("UNIQUE")) {
            indexes.push_back({f.name, {f.name}, false, true});
        } else {
            // The token that ends the field is not consumed; the caller decides whether a "," or
            // ")" or the end may stand there.
            break;
        }
    }
    // Fields made by SQL accept "" only when told so later, as Jet's do.
    return f;
}

// Reads a bracketed list with at least one name; "()" is refused because a name must follow the
// bracket.
Result<std::vector<std::string>> readNameList(Reader& r) {
    std::vector<std::string> names;
    if (!r.punct("(")) {
        return fieldError("(");
    }
    do {
        auto n = r.name();
        if (!n) {
            return fieldError(")");
        }
        names.push_back(*n);
        // ASC or DESC after a name is read past, and just the name goes into the list.
        if (!r.word("ASC")) {
            r.word("DESC");
        }
    } while (r.punct(","));
    if (!r.punct(")")) {
        return fieldError(")");
    }
    return names;
}

} // namespace

// There are three outcomes: nullopt for a statement not handled here, such as a SELECT or CREATE
// VIEW, an Error for a handled one that is malformed, and otherwise the parsed statement.
std::optional<Result<DdlStatement>> parseDdl(const std::vector<Token>& tokens) {
    Reader r{tokens};
    // kind tells which parts are filled: table for CreateTable, target and index for CreateIndex,
    // target and field for AddColumn.
    DdlStatement s{};
    if (r.word("CREATE")) {
        if (r.word("TABLE")) {
            s.kind = DdlStatement::Kind::CreateTable;
            auto name = r.name();
            if (!name || !r.punct("(")) {
                return Result<DdlStatement>(fieldError("CREATE TABLE"));
            }
            s.table.name = *name;
            do {
                // Must come before readField, which would take CONSTRAINT for a field name. A
                // bracketed [CONSTRAINT] is not a Word and so still names a field.
                if (r.word("CONSTRAINT")) {
                    auto cname = r.name();
                    IndexDef idx;
                    if (!cname) {
                        return Result<DdlStatement>(fieldError("CONSTRAINT"));
                    }
                    idx.name = *cname;
                    if (r.word("PRIMARY") && r.word("KEY")) {
                        idx.primary = idx.unique = true;
                    } else if (r.word("UNIQUE")) {
                        idx.unique = true;
                    } else {
                        return Result<DdlStatement>(fieldError(*cname));
                    }
                    auto cols = readNameList(r);
                    if (!cols) {
                        return Result<DdlStatement>(cols.error());
                    }
                    idx.fields = *cols;
                    s.table.indexes.push_back(idx);
                    // In a do-while loop, continue goes to the condition, so the comma after the
                    // constraint is still consumed before the next round.
                    continue;
                }
                // readField adds the indexes declared with the field straight to the table, next
                // to those from CONSTRAINT clauses.
                auto f = readField(r, s.table.indexes, s.table.name);
                if (!f) {
                    return Result<DdlStatement>(f.error());
                }
                s.table.fields.push_back(*f);
            } while (r.punct(","));
            // Tokens left over after the closing bracket make the statement an error, so nothing
            // after it is silently dropped.
            if (!r.punct(")") || !r.atEnd()) {
                return Result<DdlStatement>(fieldError(s.table.name));
            }
            return Result<DdlStatement>(s);
        }
        // UNIQUE has to be read before INDEX is tested. If INDEX does not follow, the result is
        // nullopt and the value is not used.
        const bool unique = r.word("UNIQUE");
        if (r.word("INDEX")) {
            s.kind = DdlStatement::Kind::CreateIndex;
            auto name = r.name();
            if (!name || !r.word("ON")) {
                return Result<DdlStatement>(fieldError("CREATE INDEX"));
            }
            auto table = r.name();
            auto cols = readNameList(r);
            if (!table || !cols) {
                return Result<DdlStatement>(fieldError(*name));
            }
            s.target = *table;
            s.index = {*name, *cols, false, unique};
            if (r.word("WITH")) {
                // WITH PRIMARY makes the index unique even when CREATE UNIQUE was not written.
                if (r.word("PRIMARY")) {
                    s.index.primary = s.index.unique = true;
                } else if (!(r.word("DISALLOW") || r.word("IGNORE")) || !r.word("NULL")) {
                    return Result<DdlStatement>(fieldError(*name));
                }
            }
            if (!r.atEnd()) {
                return Result<DdlStatement>(fieldError(*name));
            }
            return Result<DdlStatement>(s);
        }
        return std::nullopt;
    }
    if (r.word("ALTER")) {
        if (!r.word("TABLE")) {
            return std::nullopt;
        }
        auto table = r.name();
        if (!table || !r.word("ADD")) {
            return std::nullopt;
        }
        // COLUMN is optional, so the result is not checked.
        r.word("COLUMN");
        // Despite its name this list is checked below: ADD COLUMN x LONG UNIQUE puts an index in
        // it, and the statement is then refused, because an AddColumn result carries just the
        // field.
        std::vector<IndexDef> ignored;
        auto f = readField(r, ignored, *table);
        if (!f) {
            return Result<DdlStatement>(f.error());
        }
        if (!r.atEnd() || !ignored.empty()) {
            return Result<DdlStatement>(fieldError(*table));
        }
        s.kind = DdlStatement::Kind::AddColumn;
        s.target = *table;
        s.field = *f;
        return Result<DdlStatement>(s);
    }
    return std::nullopt;
}

} // namespace platform::data::detail
