#pragma once
// Translation of the small Jet SQL dialect the programs write into SQLite SQL: [bracketed] and
// reserved-word names (From, To, Index) become quoted identifiers, True/False become 1/0,
// "double-quoted" and #date# literals become SQLite literals, & joins text (Null counting as ""),
// LIKE patterns use Jet's * and ? (% and _ are plain characters, also in bound patterns), and a few Jet functions (Now, Date, UCase, LCase, Len) map to SQLite ones. '?'
// parameters pass through unchanged. Internal to platform/data.

#include "platform/core/result.h"
#include "platform/data/database.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::data::detail {

enum class TokenKind { Word, Identifier, String, Number, Date, Param, Punct };

struct Token {
    TokenKind kind;
    std::string text; // Word/Punct/Number: as written; Identifier/String: the plain value
    double date = 0;  // Date: the OLE date
};

Result<std::vector<Token>> tokenize(std::string_view sql);
// SQLite text of a token list, with the dialect translated.
std::string render(const std::vector<Token>& tokens);
Result<std::string> translate(std::string_view sql);

std::string quoteIdentifier(std::string_view name);

// A Jet LIKE pattern (* any text, ? one character, [x] the character x) as an SQLite pattern
// with '\' as its escape character, so % and _ match themselves.
std::string jetLikePattern(std::string_view jet);
// The SQL function every connection registers to turn a bound or stored Jet pattern into one.
inline constexpr std::string_view JET_LIKE_FUNCTION = "jet_like_pattern";
std::string quoteString(std::string_view value);

// A SELECT over exactly one table with no grouping, joins or aggregates: updatable as a dynaset.
struct SimpleSelect {
    std::string table;
    std::string selectList; // SQLite text between SELECT and FROM
    std::string rest;       // SQLite text after the table name (WHERE ..., ORDER BY ...)
};
std::optional<SimpleSelect> analyseSelect(const std::vector<Token>& tokens);

// Jet DDL the programs run through Execute.
struct DdlStatement {
    enum class Kind { CreateTable, CreateIndex, AddColumn } kind;
    TableDef table;    // CreateTable
    std::string target; // CreateIndex, AddColumn: the table
    IndexDef index;
    FieldDef field;
};
// nullopt when the text is no DDL of these kinds; an error when it is, but malformed.
std::optional<Result<DdlStatement>> parseDdl(const std::vector<Token>& tokens);

// FieldKind from a Jet type name ("Text", "Long", "DateTime", "YesNo", ...).
std::optional<FieldKind> kindFromJetType(std::string_view typeName);

} // namespace platform::data::detail
