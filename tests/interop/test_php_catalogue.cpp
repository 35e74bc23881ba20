// PHP's SoapClient, another SOAP stack, against the platform's catalogue image service.
#include "server/PlatformFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

// Adds nothing to the platform fixture; it gives these tests a suite name of their own.
class PhpCatalogueClient : public PlatformTest {};

TEST_F(PhpCatalogueClient, EveryOperationAnswersThroughTheContract) {
    // The demo data must be in the data folder before serve(), since the pictures and descriptions
    // below come from it.
    ASSERT_EQ(
        runPlatform({QStringLiteral("demo"), QStringLiteral("--data"), dataFolder()}).exitCode, 0);
    ASSERT_TRUE(serve());

    QProcess php;
    php.start(QStringLiteral("php"),
              {QStringLiteral(KVEBIZ_TEST_INTEROP "/php_catalogue_client.php"),
               platform.url() + QStringLiteral("/soap/kvcat.dll/soap/ICatalogueService"),
               QStringLiteral("TUL-RED-10"), QStringLiteral("8712345000012"),
               QStringLiteral("-RED")});
    // Also false when php could not be started, hence the message. The limit is 60 seconds.
    ASSERT_TRUE(php.waitForFinished(60000)) << "php-cli is not installed";
    const QByteArray output = php.readAllStandardOutput();
    // Both output streams go into the failure text, as the script's error may be in either.
    ASSERT_EQ(php.exitCode(), 0) << output.toStdString()
                                 << php.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(output).object();

    // The previews keep the 4:3 shape of the 320 by 240 picture, with fractions cut off: 50 wide
    // gives 37.5, so 37 high.
    const struct {
        const char* key;
        int width;
        int height;
    } pictures[] = {
        {"preview", 100, 75}, {"byCode", 64, 48},    {"image", 320, 240}, {"imagePreview", 50, 37},
        {"named", 320, 240},  {"drawing", 200, 200}, {"ean", 320, 240},   {"eanPreview", 32, 24},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.key);
        const QJsonObject picture = result[QLatin1String(p.key)].toObject();
        // Windows bitmap files begin with these two letters.
        EXPECT_EQ(picture[QStringLiteral("magic")].toString(), QStringLiteral("BM"));
        EXPECT_EQ(picture[QStringLiteral("width")].toInt(), p.width);
        EXPECT_EQ(picture[QStringLiteral("height")].toInt(), p.height);
        // The operation's return value has to equal the picture's size as the script reports it.
        EXPECT_EQ(picture[QStringLiteral("return")].toInt(),
                  picture[QStringLiteral("size")].toInt());
    }
    EXPECT_EQ(result[QStringLiteral("description")].toString(),
              QStringLiteral("Tulip red, 10 stems"));
    EXPECT_EQ(result[QStringLiteral("codeDescription")].toString(),
              QStringLiteral("Tulip red, 10 stems"));
    // A missing picture comes back as a readable text naming the picture number and the article.
    EXPECT_EQ(result[QStringLiteral("missing")].toString(),
              QStringLiteral("There is no picture 1 of the article \"NO-SUCH\""));
    // Counts the calls of the whole script run, so a call added to the script changes this number.
    EXPECT_EQ(store().countCalls(QStringLiteral("getArticleImagePreview")), 3);
}

} // namespace
} // namespace kv::test
