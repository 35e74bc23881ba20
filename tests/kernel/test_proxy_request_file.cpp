// Reading proxy request files as other programs write them.
#include "kernel/ProxyRequestFile.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

// The bytes of a literal, NUL bytes included.
template <size_t N> QByteArray bytes(const char (&literal)[N]) {
    // N counts the terminating NUL of the literal, so N - 1 drops it. Passing the length also
    // keeps NUL bytes inside the text, where a conversion from a plain char pointer would stop at
    // the first one.
    return QByteArray(literal, N - 1);
}

QString value(const QByteArray& content, const char* name) {
    return ProxyRequestFile::parse(content).value(QString::fromLatin1(name));
}

// Each row parses its own content and looks up one name. A missing name and an empty value both
// expect QString(), and since a null QString equals an empty one, these rows do not tell the two
// apart.
TEST(ProxyRequestFile, ValuesFollowTheFileRules) {
    const struct {
        const char* what;
        QByteArray content;
        const char* name;
        QString expected;
    } cases[] = {
        {"names ignore letter case", "COMMAND=dwncat\r\n", "command", QStringLiteral("dwncat")},
        {"the value keeps its letter case", "command=DWNCAT\r\n", "command",
         QStringLiteral("DWNCAT")},
        {"everything after the first =", "password=a=b==c\r\n", "password",
         QStringLiteral("a=b==c")},
        {"the first line of a name counts", "user=jan\r\nUser=piet\r\n", "user",
         QStringLiteral("jan")},
        {"a missing name is empty", "user=jan\r\n", "customer", QString()},
        {"a line without = is no name", "customer\r\ncustomer=1\r\n", "customer",
         QStringLiteral("1")},
        {"line feed alone ends a line", "user=jan\ncustomer=7\n", "customer", QStringLiteral("7")},
        {"no line end at the end", "user=jan\r\ncustomer=7", "customer", QStringLiteral("7")},
        {"blanks belong to the name", " user=jan\r\n", "user", QString()},
        {"an empty value", "target=\r\n", "target", QString()},
        {"a NUL byte inside a value", bytes("user=ja\0n\r\n"), "user",
         QStringLiteral("ja") + QChar(0) + QStringLiteral("n")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value(c.content, c.name), c.expected) << c.what;
    }
}

// The file is read, extended and written back to the same path. Lines that ended in a bare line
// feed come back with CR LF, while the blank line, the line without = and the NUL byte survive in
// place. The exception line comes last, so the original request stays readable above it.
TEST(ProxyRequestFile, AFailureIsAppendedToEveryLineAsItWas) {
    TestEnvironment env;
    const QByteArray content = bytes("command=dwncat\nnote without equals\r\n\r\nuser=a\0b\n");
    env.writeFile(QStringLiteral("request.txt"), content);
    ProxyRequestFile request = ProxyRequestFile::read(env.path(QStringLiteral("request.txt")));
    request.appendException(QStringLiteral("Something went wrong"));
    request.write(env.path(QStringLiteral("request.txt")));
    EXPECT_EQ(env.readFile(QStringLiteral("request.txt")),
              bytes("command=dwncat\r\nnote without equals\r\n\r\nuser=a\0b\r\n"
                    "exception=Something went wrong\r\n"));
}

} // namespace
} // namespace kv::test
