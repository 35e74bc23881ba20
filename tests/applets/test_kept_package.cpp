// The record kept beside a verified package is read strictly: anything but a record the agent
// writes means the package is downloaded whole.
#include "kernel/KeptPackage.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kv {
namespace {

// Checks the small text record that ties a kept package to its address and HTTP validators, first
// as text and then as a file. formatKeptPackage and parseKeptPackage must round-trip, and the
// parser must reject each text that strays from the written form. The file functions add
// conditions of their own: the package has to exist and the address has to match.
const QByteArray kDate = "Fri, 18 Dec 2026 05:37:53 GMT";

TEST(KeptPackage, OnlyARecordAsTheAgentWritesItIsRead) {
    const KeptPackage kept{QStringLiteral("http://127.0.0.1:8642/kvx/Crm.kvx"),
                           {"\"a7-1d-18f\"", kDate}};
    // formatKeptPackage returns an optional that is empty for a record it cannot hold, so this
    // dereference needs valid values in kept.
    const QByteArray good = *formatKeptPackage(kept);
    const std::optional<KeptPackage> back = parseKeptPackage(good);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->url, kept.url);
    EXPECT_EQ(back->validators.etag, kept.validators.etag);
    EXPECT_EQ(back->validators.lastModified, kDate);

    // The altered texts are made from copies of good, since QByteArray's replace changes the array
    // it is called on. A refusal is an empty optional, not an exception.
    const struct {
        const char* what;
        QByteArray text;
    } refused[] = {
        {"empty", ""},
        {"another version", QByteArray(good).replace("package 1", "package 2")},
        {"without its last line end", good.chopped(1)},
        {"CR LF lines", QByteArray(good).replace("\n", "\r\n")},
        {"a fifth line", good + "size 12\n"},
        {"no validator", "kvebizcc-kept-package 1\nurl http://h/A.kvx\netag \nlast-modified \n"},
        {"a tag without quotes",
         "kvebizcc-kept-package 1\nurl http://h/A.kvx\netag abc\nlast-modified \n"},
        {"a tag with a quote inside",
         "kvebizcc-kept-package 1\nurl http://h/A.kvx\netag \"a\"b\"\nlast-modified \n"},
        {"a date of another form",
         "kvebizcc-kept-package 1\nurl http://h/A.kvx\netag \nlast-modified Friday, "
         "18-Dec-26 05:37:53 GMT\n"},
        {"a date on the wrong weekday",
         "kvebizcc-kept-package 1\nurl http://h/A.kvx\netag \nlast-modified Sat, 18 Dec 2026 "
         "05:37:53 GMT\n"},
        {"a blank in the address",
         "kvebizcc-kept-package 1\nurl http://h/A B.kvx\netag \"x\"\nlast-modified \n"},
        {"keys in another order",
         "kvebizcc-kept-package 1\netag \"x\"\nurl http://h/A.kvx\nlast-modified \n"},
        {"too long", good + QByteArray(5000, 'x')},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(parseKeptPackage(c.text).has_value());
    }
    // What a record cannot hold is not written.
    EXPECT_FALSE(formatKeptPackage({QStringLiteral("http://h/Ä.kvx"), {"\"x\"", {}}}));
    // Neither an etag nor a date is given, and a record needs at least one of them; the parser
    // refuses the same state in "no validator".
    EXPECT_FALSE(formatKeptPackage({QStringLiteral("http://h/A.kvx"), {}}));
}

TEST(KeptPackage, TheRecordIsPrivateAndBelongsToItsAddressAndPackage) {
    test::TestEnvironment env;
    const QString package = env.path(QStringLiteral("Crm.kvx"));
    const QString url = QStringLiteral("http://127.0.0.1:8642/kvx/Crm.kvx");
    writeKeptPackage(package, {url, {"\"x\"", kDate}});
    EXPECT_FALSE(readKeptPackage(package, url)) << "no package, no record";
    env.writeFile(QStringLiteral("Crm.kvx"), "package");
    // The same record that was refused above is now readable, so it had been written and only the
    // package was lacking.
    ASSERT_TRUE(readKeptPackage(package, url));
    // The file name is the same and only the folder differs: the whole address is compared.
    EXPECT_FALSE(readKeptPackage(package, QStringLiteral("http://127.0.0.1:8642/other/Crm.kvx")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(keptPackageRecordPath(package)).constData(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    forgetKeptPackage(package);
    EXPECT_FALSE(QFile::exists(keptPackageRecordPath(package)));
    forgetKeptPackage(package); // gone already: nothing to do
}

} // namespace
} // namespace kv
