#include "common/StringUtils.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct ReplaceCase {
    const char16_t* text;
    const char16_t* find;
    const char16_t* replacement;
    const char16_t* expected;
};

TEST(ReplaceAllText, FollowsTheReplaceAllRules) {
    const ReplaceCase cases[] = {
        // Letter case of the find text does not matter, the replacement is taken as given.
        {u"a($TMP)b($tmp)c($Tmp)", u"($TMP)", u"/x/", u"a/x/b/x/c/x/"},
        // Matches from left to right without overlapping.
        {u"aaa", u"aa", u"b", u"ba"},
        {u"///", u"//", u"/", u"//"},
        {u"abab", u"aba", u"X", u"Xb"},
        // Inserted text is not searched again.
        {u"ab", u"a", u"aa", u"aab"},
        {u"//", u"/", u"//", u"////"},
        // An empty find leaves the text unchanged.
        {u"abc", u"", u"X", u"abc"},
        {u"", u"a", u"b", u""},
        {u"no match", u"zz", u"y", u"no match"},
        {u"https://HOST/https", u"HTTPS", u"http", u"http://HOST/http"},
        // Replacement by nothing.
        {u"a--b--", u"--", u"", u"ab"},
    };
    for (const ReplaceCase& c : cases) {
        EXPECT_EQ(replaceAllText(QString::fromUtf16(c.text), QString::fromUtf16(c.find),
                                 QString::fromUtf16(c.replacement)),
                  QString::fromUtf16(c.expected))
            << "text " << QString::fromUtf16(c.text).toStdString() << ", find "
            << QString::fromUtf16(c.find).toStdString();
    }
}

TEST(Padding, FillsUpToTheWidthAndNeverCuts) {
    EXPECT_EQ(charString(u'0', 3), QStringLiteral("000"));
    EXPECT_EQ(charString(u'0', 0), QString());
    EXPECT_EQ(charString(u'0', -5), QString());

    EXPECT_EQ(padLeft(u'0', QStringLiteral("42"), 5), QStringLiteral("00042"));
    EXPECT_EQ(padRight(u' ', QStringLiteral("42"), 5), QStringLiteral("42   "));
    EXPECT_EQ(padLeft(u'0', QStringLiteral("12345"), 5), QStringLiteral("12345"));
    EXPECT_EQ(padLeft(u'0', QStringLiteral("1234567"), 5), QStringLiteral("1234567"));
    EXPECT_EQ(padRight(u'x', QStringLiteral("1234567"), 3), QStringLiteral("1234567"));
    EXPECT_EQ(padRight(u'x', QString(), 2), QStringLiteral("xx"));
    EXPECT_EQ(padLeft(u'x', QStringLiteral("a"), -1), QStringLiteral("a"));
}

} // namespace
} // namespace kv
