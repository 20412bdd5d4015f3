/*
 * Runs the Jet SQL translator on fixed statements and compares what comes out with text or
 * structures written by hand. Two tests call translate, once for text that must translate and once
 * for text that must be refused. The other two run tokenize first and hand its tokens to
 * analyseSelect or parseDdl, so a failure there is told apart from a tokenizing failure. No
 * database is opened, so the expected strings show the translator's wording and not that SQLite
 * accepts it.
 */
#include "platform/data/jet_sql.h"

#include <gtest/gtest.h>

namespace platform::data::detail {
namespace {

TEST(JetSql, TranslatesTheDialect) {
    struct Case {
        const char* jet;
        const char* sqlite;
    };
    // Outputs are compared character for character, so the blanks between tokens count: Count(*)
    // comes back as Count ( * ). Names keep their letter case, and a quoted one does too (INDEX
    // stays "INDEX"). The date row fixes month-first reading: #1/2/2000# is 2 January, day 36527,
    // where 1 February would be 36557.
    const Case cases[] = {
        {"SELECT * FROM OutMail Where OutMailID < 0", "SELECT * FROM OutMail Where OutMailID < 0"},
        {"SELECT User_Name, Count(*) As Total_Mails FROM InMail WHERE Deleted<>True GROUP BY User_Name",
         "SELECT User_Name , Count ( * ) As Total_Mails FROM InMail WHERE Deleted <> 1 GROUP BY User_Name"},
        {"SELECT OutMail.FROM,Count(*) As Total_Mails FROM OutMail GROUP BY From",
         "SELECT \"OutMail\" . \"FROM\" , Count ( * ) As Total_Mails FROM OutMail GROUP BY \"From\""},
        {"SELECT [From], To FROM OutMail", "SELECT \"From\" , \"To\" FROM OutMail"},
        {"SELECT From, Data FROM OutMail", "SELECT \"From\" , Data FROM OutMail"},
        {"UPDATE InMail SET Deleted = False WHERE User_Name = \"bob\"",
         "UPDATE InMail SET Deleted = 0 WHERE User_Name = 'bob'"},
        {"SELECT * FROM Log WHERE [Date] >= #1/2/2000#", "SELECT * FROM Log WHERE \"Date\" >= 36527"},
        {"SELECT * FROM HISTORY ORDER BY INDEX", "SELECT * FROM HISTORY ORDER BY \"INDEX\""},
        {"SELECT a & 'x' FROM t WHERE b LIKE 'ab*?'",
         "SELECT IFNULL(a, '') || IFNULL('x', '') FROM t WHERE b LIKE 'ab%_' ESCAPE '\\'"},
        {"SELECT t.a & UCase(b) & (c) FROM t",
         "SELECT IFNULL(\"t\" . \"a\", '') || IFNULL(upper ( b ), '') || IFNULL(( c ), '') FROM t"},
        {"SELECT * FROM t WHERE b LIKE '100%_[*]x'", "SELECT * FROM t WHERE b LIKE '100\\%\\_*x' ESCAPE '\\'"},
        {"SELECT * FROM t WHERE b NOT LIKE ?", "SELECT * FROM t WHERE b NOT LIKE jet_like_pattern(?) ESCAPE '\\'"},
        {"SELECT * FROM t WHERE n = 'it''s'", "SELECT * FROM t WHERE n = 'it''s'"},
        {"DELETE FROM HISTORY;", "DELETE FROM HISTORY"},
    };
    for (const Case& c : cases) {
        // Names the statement in any failure message, since all rows share the same checks below.
        SCOPED_TRACE(c.jet);
        auto out = translate(c.jet);
        // Must stop the test on failure, because the next line reads the translated text out of
        // the result.
        ASSERT_TRUE(out.ok()) << out.error().message;
        EXPECT_EQ(*out, c.sqlite);
    }
}

TEST(JetSql, RefusesMalformedTextAndSecondStatements) {
    // In order: an unclosed string, an unclosed bracket, month 13 with day 45, a second statement
    // after the semicolon, and a character outside the dialect. A lone closing semicolon is
    // accepted, as the DELETE row of the test above shows.
    const char* cases[] = {"SELECT 'open", "SELECT [x FROM t", "SELECT #13/45/2000# ", "DELETE FROM t; DROP TABLE t",
                           "SELECT $ FROM t"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(translate(c).ok());
    }
}

TEST(JetSql, TellsUpdatableSelectsFromOthers) {
    struct Case {
        const char* sql;
        bool simple;
        const char* table;
    };
    // The false rows each break one condition: grouping with an aggregate, two tables, DISTINCT, a
    // join. Their table name is not compared, as there is no result to hold one.
    const Case cases[] = {
        {"SELECT * FROM InMail WHERE InMailID < 0 ", true, "InMail"},
        {"SELECT * FROM [POP3]", true, "POP3"},
        {"SELECT Data, [From] FROM OutMail ORDER BY OutMailID", true, "OutMail"},
        {"SELECT User_Name, Count(*) As Total_Mails FROM InMail GROUP BY User_Name", false, ""},
        {"SELECT * FROM a, b", false, ""},
        {"SELECT DISTINCT HOST FROM HISTORY", false, ""},
        {"SELECT * FROM a INNER JOIN b ON a.x = b.x", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto tokens = tokenize(c.sql);
        ASSERT_TRUE(tokens.ok());
        auto s = analyseSelect(*tokens);
        EXPECT_EQ(s.has_value(), c.simple);
        if (s) {
            EXPECT_EQ(s->table, c.table);
        }
    }
}

TEST(JetSql, ParsesTableDefinitions) {
    auto tokens = tokenize("CREATE TABLE Errors (ErrDate DateTime, ErrNum Long, ErrDesc Text(50), ErrForm Text(50), "
                           "ErrEvent Text(50))");
    ASSERT_TRUE(tokens.ok());
    auto ddl = parseDdl(*tokens);
    // Two layers are checked before the definition is read: the optional tells that the text is
    // DDL, the result inside it that it parsed.
    ASSERT_TRUE(ddl.has_value());
    ASSERT_TRUE(ddl->ok());
    const TableDef& t = (*ddl)->table;
    EXPECT_EQ(t.name, "Errors");
    // Stops the test on a wrong count, so the indexing below stays within the vector.
    ASSERT_EQ(t.fields.size(), 5u);
    EXPECT_EQ(t.fields[0].kind, FieldKind::Date);
    EXPECT_EQ(t.fields[1].kind, FieldKind::Long);
    EXPECT_EQ(t.fields[2].kind, FieldKind::Text);
    EXPECT_EQ(t.fields[2].size, 50);
    EXPECT_FALSE(t.fields[2].allowZeroLength);

    // Wobbly is a plain word to the tokenizer, so the refusal has to come from parseDdl, as an
    // error and not as nullopt.
    auto bad = tokenize("CREATE TABLE t (a Wobbly)");
    ASSERT_TRUE(bad.ok());
    auto badDdl = parseDdl(*bad);
    ASSERT_TRUE(badDdl.has_value());
    EXPECT_FALSE(badDdl->ok());
}

} // namespace
} // namespace platform::data::detail
