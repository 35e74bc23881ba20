/*
 * Exercises ProtectedData through its key file: first a round trip, then values that must be
 * refused, then key files that are absent or malformed. The tests take their key paths from a
 * TestEnvironment. Order matters, because protect is the call that brings a missing key file into
 * being, while unprotect needs one that already exists.
 */
#include "common/Exceptions.h"
#include "os/ProtectedData.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::permissionBits;
using test::TestEnvironment;

TEST(ProtectedData, RoundTripsWithAPrivateKey) {
    TestEnvironment env;
    const ProtectedData data(env.host().keyFile);
    // Constructing the object leaves the disk alone; the key file checked further down appears
    // with the first protect.
    EXPECT_FALSE(QFileInfo::exists(data.keyFile()));

    // Separators, a quote, a non-ASCII letter and a character outside the basic plane would expose
    // a lossy text conversion.
    const QString secret = QStringLiteral("pä=ss;w\"ord 🔑");
    const QString stored = data.protect(secret);
    EXPECT_TRUE(ProtectedData::isProtected(stored));
    EXPECT_FALSE(stored.contains(secret));
    EXPECT_NE(data.protect(secret), stored) << "each protection uses a fresh nonce";
    EXPECT_EQ(data.unprotect(stored), secret);

    EXPECT_EQ(permissionBits(data.keyFile()), 0600u);
    EXPECT_EQ(QFileInfo(data.keyFile()).size(), 32);
    // Empty text stays empty instead of becoming a marker with a nonce behind it.
    EXPECT_EQ(data.protect(QString()), QString());
    EXPECT_FALSE(ProtectedData::isProtected(QStringLiteral("plain password")));
}

TEST(ProtectedData, RefusesForeignOrDamagedValuesWithAClearError) {
    TestEnvironment env;
    const ProtectedData mine(env.path(QStringLiteral("mine.key")));
    const ProtectedData theirs(env.path(QStringLiteral("theirs.key")));
    const QString stored = theirs.protect(QStringLiteral("secret"));
    // Gives mine a key of its own. Without it the cases below would fail for want of a key,
    // whatever the value held.
    mine.protect(QStringLiteral("make my key"));

    QString flipped = stored;
    // Base64 padding takes at most two characters, so the third from the end carries data. An A
    // becomes B and everything else becomes A, so the text surely changes.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == u'A' ? u'B' : u'A';
    const QString cases[] = {
        stored,                              // protected for another user
        flipped,                             // one changed byte
        stored.left(stored.size() - 8),      // cut short
        QStringLiteral("kvdp1:"),            // nothing after the marker
        QStringLiteral("kvdp1:not*base64!"), // not base64
        QStringLiteral("kvdp1:AAAA"),        // too short to hold nonce and tag
        QStringLiteral("plain"),             // not protected at all
    };
    for (const QString& value : cases) {
        try {
            mine.unprotect(value);
            ADD_FAILURE() << "accepted " << value.toStdString();
        } catch (const EProtectedDataError& e) {
            EXPECT_TRUE(
                e.message().contains(QStringLiteral("damaged or was protected for another user")))
                << e.what();
            EXPECT_EQ(e.className(), QStringLiteral("EProtectedDataError"));
        }
    }
}

TEST(ProtectedData, NeitherInventsNorTrustsABrokenKey) {
    TestEnvironment env;
    const QString stored =
        ProtectedData(env.path(QStringLiteral("a.key"))).protect(QStringLiteral("s"));

    // Reading never creates a key: without one, nothing can be recovered.
    const ProtectedData keyless(env.path(QStringLiteral("none/b.key")));
    EXPECT_THROW(keyless.unprotect(stored), EProtectedDataError);
    EXPECT_FALSE(QFileInfo::exists(keyless.keyFile()));

    // Five bytes stand against the 32 of a proper key; protect must refuse them and not overwrite
    // the file.
    env.writeFile(QStringLiteral("short.key"), QByteArray(5, 'k'));
    const ProtectedData broken(env.path(QStringLiteral("short.key")));
    EXPECT_THROW(broken.protect(QStringLiteral("s")), EProtectedDataError);
    EXPECT_EQ(env.readFile(QStringLiteral("short.key")), QByteArray(5, 'k')) << "left as it was";
}

} // namespace
} // namespace kv
