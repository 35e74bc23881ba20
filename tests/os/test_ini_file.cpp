/*
 * Checks reading, changing and saving of settings text made of [section] headers and key=value
 * lines. The first two tests parse one sample with fromBytes, then query it or change it and
 * compare toBytes with the full expected text. The others start from an empty object or from load
 * and loadExisting on paths in a test folder. Lookups ignore the letter case of section and key
 * names and hand back the caller's default when nothing usable is found.
 */
#include "common/Exceptions.h"
#include "os/IniFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::permissionBits;
using test::TestEnvironment;

const QString kSoap = QStringLiteral("soap");

// The sample mixes a byte order mark, both kinds of line end, a key twice in one section and a
// section twice. It is built anew on each call, so one test's changes do not reach another.
IniFile sample() {
    return IniFile::fromBytes("\xEF\xBB\xBF; written by hand\r\n"
                              "stray=before any section\r\n"
                              "[SOAP]\r\n"
                              "  Domain =  https://a.example  \r\n"
                              "domain=https://second.example\r\n"
                              "; comment=not a key\r\n"
                              "appversion=7\r\n"
                              "hex=$1F\r\n"
                              "hex2=0x10\r\n"
                              "bad=12abc\r\n"
                              "flag=2\r\n"
                              "word=yes\r\n"
                              "\r\n"
                              "[map]\n"
                              "host.example=test.example\n"
                              "no equals sign\n"
                              "; skipped\n"
                              "\n"
                              "[soap]\n"
                              "late=ignored, only the first section counts\n");
}

TEST(IniFile, ReadsWithProfileSemantics) {
    const IniFile ini = sample();
    // The first of the two domain lines wins, and the blanks around its key and value are dropped.
    EXPECT_EQ(ini.readString(kSoap, QStringLiteral("DOMAIN"), QString()),
              QStringLiteral("https://a.example"));
    EXPECT_EQ(ini.readString(kSoap, QStringLiteral("stray"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(ini.readString(kSoap, QStringLiteral("comment"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(ini.readString(kSoap, QStringLiteral("late"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(ini.readString(QStringLiteral("nosuch"), QStringLiteral("x"), QStringLiteral("d")),
              QStringLiteral("d"));

    EXPECT_EQ(ini.readInteger(kSoap, QStringLiteral("appversion"), 1), 7);
    // $1F is 1 * 16 + 15 = 31; the 0x form below is read as hexadecimal too.
    EXPECT_EQ(ini.readInteger(kSoap, QStringLiteral("hex"), 1), 31);
    EXPECT_EQ(ini.readInteger(kSoap, QStringLiteral("hex2"), 1), 16);
    // Text that is not a number as a whole gives the default, not the 12 it starts with.
    EXPECT_EQ(ini.readInteger(kSoap, QStringLiteral("bad"), -1), -1);
    EXPECT_EQ(ini.readInteger(kSoap, QStringLiteral("missing"), -1), -1);
    EXPECT_TRUE(ini.readBool(kSoap, QStringLiteral("flag"), false));
    // The word yes is not a number, so the default comes back; both defaults are tried to tell
    // that from a fixed answer.
    EXPECT_TRUE(ini.readBool(kSoap, QStringLiteral("word"), true));
    EXPECT_FALSE(ini.readBool(kSoap, QStringLiteral("word"), false));

    // A line without an equals sign is kept, while comments and blank lines are left out.
    EXPECT_EQ(ini.readSectionLines(QStringLiteral("MAP")),
              QStringList(
                  {QStringLiteral("host.example=test.example"), QStringLiteral("no equals sign")}));
}

TEST(IniFile, WritesInPlaceAndKeepsEverythingElse) {
    IniFile ini = sample();
    ini.writeString(kSoap, QStringLiteral("domain"), QStringLiteral("https://new.example"));
    // The new key goes before the blank line that closes [map], so that the gap between the
    // sections stays.
    ini.writeInteger(QStringLiteral("map"), QStringLiteral("added"), 5);
    ini.writeBool(QStringLiteral("new"), QStringLiteral("on"), true);

    // The changed line takes the key as the caller spells it and loses its indent, and the second
    // domain line stays. The byte order mark is gone, and lines that ended in LF now end in CRLF.
    const QByteArray expected = "; written by hand\r\n"
                                "stray=before any section\r\n"
                                "[SOAP]\r\n"
                                "domain=https://new.example\r\n"
                                "domain=https://second.example\r\n"
                                "; comment=not a key\r\n"
                                "appversion=7\r\n"
                                "hex=$1F\r\n"
                                "hex2=0x10\r\n"
                                "bad=12abc\r\n"
                                "flag=2\r\n"
                                "word=yes\r\n"
                                "\r\n"
                                "[map]\r\n"
                                "host.example=test.example\r\n"
                                "no equals sign\r\n"
                                "; skipped\r\n"
                                "added=5\r\n"
                                "\r\n"
                                "[soap]\r\n"
                                "late=ignored, only the first section counts\r\n"
                                "\r\n"
                                "[new]\r\n"
                                "on=1\r\n";
    EXPECT_EQ(ini.toBytes(), expected);
    // What was written reads back the same way.
    EXPECT_EQ(IniFile::fromBytes(ini.toBytes())
                  .readInteger(QStringLiteral("MAP"), QStringLiteral("ADDED"), 0),
              5);
}

TEST(IniFile, RefusesNamesAndValuesThatWouldAddLines) {
    IniFile ini;
    // Written out, such text would read back as something else: a=b with v becomes the key a with
    // the value b=v, ;x becomes a comment, and a line break in a value starts a line of its own.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"soap", "proxy", "a\r\nobjfolder=/elsewhere"},
        {"soap", "proxy", "a\nb"},
        {"soap", "a=b", "v"},
        {"soap", "", "v"},
        {"soap", "[x]", "v"},
        {"soap", ";x", "v"},
        {"so]ap", "k", "v"},
        {"so\nap", "k", "v"},
    };
    for (const auto& r : refused) {
        EXPECT_THROW(ini.writeString(QString::fromUtf8(r.section), QString::fromUtf8(r.key),
                                     QString::fromUtf8(r.value)),
                     EIniFileException)
            << r.section << " / " << r.key;
    }
    // The same object takes all the refused writes, so this also shows that not even a section
    // header was added.
    EXPECT_TRUE(ini.toBytes().isEmpty());
}

TEST(IniFile, SavesAtomicallyForTheOwnerOnly) {
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("a.set"));
    IniFile ini = IniFile::load(path); // missing: empty
    EXPECT_TRUE(ini.toBytes().isEmpty());
    ini.writeString(kSoap, QStringLiteral("k"), QStringLiteral("v"));
    ini.save(path);
    EXPECT_EQ(env.readFile(QStringLiteral("a.set")), QByteArray("[soap]\r\nk=v\r\n"));
    EXPECT_EQ(permissionBits(path), 0600u);
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files), QStringList{QStringLiteral("a.set")});

    // A folder where the file should be: the error names the file and the old state stays.
    QDir().mkpath(env.path(QStringLiteral("taken.set")));
    try {
        ini.save(env.path(QStringLiteral("taken.set")));
        FAIL() << "saving over a folder succeeded";
    } catch (const EIniFileException& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Unable to write to ") +
                                           env.path(QStringLiteral("taken.set"))))
            << e.what();
    }
    // taken.set is a folder, so the list of files is the same as before the failed save.
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files), QStringList{QStringLiteral("a.set")});
}

TEST(IniFile, LoadExistingRefusesWhatItCannotRead) {
    TestEnvironment env;
    EXPECT_TRUE(IniFile::loadExisting(env.path(QStringLiteral("missing.set"))).toBytes().isEmpty());
    // load() takes an unreadable file for an empty one; loadExisting() must not, or a save
    // would drop its lines.
    EXPECT_TRUE(IniFile::load(env.root()).toBytes().isEmpty());
    // The root is a folder: it exists, but cannot be read as a file.
    EXPECT_THROW(IniFile::loadExisting(env.root()), EIniFileException);
}

} // namespace
} // namespace kv
