// The platform's catalogue image service through the agent's client, its pictures, and the
// catalogue file it offers for download in the in-house layout.
#include "catalogue/CatalogueContract.h"
#include "catalogue/CatalogueService.h"
#include "catalogue/KVPriCatRecords.h"
#include "server/CatalogueImages.h"
#include "server/PlatformFixture.h"
#include "server/PriCatFiles.h"
#include "soap/SoapCodec.h"
#include "soap/SoapErrors.h"
#include "soap/SoapTypes.h"
#include "support/CannedHttpServer.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

// Checks the catalogue image service through its client, the picture scaler by direct calls, and
// the text of the download file record by record. Pictures go into the store through
// CatalogueImages and come back over HTTP, and their size is read straight from the BMP header. A
// canned server stands in for the platform where the client has to cope with an empty, huge or
// malformed answer.
int widthOf(const QByteArray& bmp) {
    return qFromLittleEndian<qint32>(bmp.constData() + 18);
}
// The field ends at byte 26, so the picture must be at least that long. In a BMP a negative height
// means that the rows are stored from the top down.
int heightOf(const QByteArray& bmp) {
    return qFromLittleEndian<qint32>(bmp.constData() + 22);
}

class CatalogueOnPlatform : public PlatformTest {};

TEST_F(CatalogueOnPlatform, TheAgentsClientGetsPicturesAndDescriptions) {
    {
        // The block closes the store before the platform is started on the same data.
        auto s = store();
        s.addArticles({{QStringLiteral("ABC1234XYZ"), QStringLiteral("8700000000017"),
                        QStringLiteral("Vase, blue"), QStringLiteral("STK"), 995}});
        platform::CatalogueImages images(s);
        images.store(QStringLiteral("ABC1234XYZ"), 1,
                     platform::demoPicture(QStringLiteral("vase"), 400, 100));
        images.store(QStringLiteral("ABC1234XYZ"), 2, QByteArray("GIF89a-not-scaled"));
    }
    ASSERT_TRUE(serve());
    // The extra slash checks that serviceUrl joins the parts without doubling it; the expected
    // address below has just one.
    CatalogueServiceClient client(catalogue::serviceUrl(platform.url() + u'/'));
    EXPECT_EQ(client.url(),
              platform.url() + QStringLiteral("/soap/kvcat.dll/soap/ICatalogueService"));

    QByteArray picture("old");
    // "1234" is the middle part of ABC1234XYZ and is enough to find the article. The old content
    // of picture must be replaced, not added to.
    fetchArticlePreview(client, QStringLiteral("1234"), 1, picture, 100);
    // 400 by 100 within a limit of 100 is a quarter of each side: 100 by 25.
    EXPECT_EQ(widthOf(picture), 100);
    EXPECT_EQ(heightOf(picture), 25);
    fetchArticlePreview(client, QStringLiteral("ABC1234XYZ"), 2, picture, 10);
    EXPECT_EQ(picture, QByteArray("GIF89a-not-scaled")) << "what cannot be scaled comes whole";
    QByteArray whole;
    const int size = client.getArticleImage(QStringLiteral("ABC1234XYZ"), 1, whole);
    EXPECT_EQ(size, whole.size()) << "the result is the picture's size";
    EXPECT_EQ(widthOf(whole), 400);
    client.getEANImagePreview(QStringLiteral("8700000000017"), 1, 40, whole);
    EXPECT_EQ(widthOf(whole), 40);
    EXPECT_EQ(client.getArticleCodeDescription(QStringLiteral("1234"), QStringLiteral("NL")),
              QStringLiteral("Vase, blue"));

    // The calls capture picture and whole by reference and run only in the loop below. A
    // construction drawing is looked up as picture 0, as its message shows.
    const struct {
        const char* what;
        std::function<void()> call;
        const char* message;
    } faults[] = {
        {"no such picture",
         [&] { fetchArticlePreview(client, QStringLiteral("9999"), 1, picture, 100); },
         "There is no picture 1 of the article \"9999\""},
        {"a short code",
         [&] { fetchArticlePreview(client, QStringLiteral("BC"), 1, picture, 100); },
         "There is no picture 1 of the article \"BC\""},
        {"no drawing", [&] { client.getConstructionDrawing(QStringLiteral("ABC1234XYZ"), whole); },
         "There is no picture 0 of the article \"ABC1234XYZ\""},
        {"no such EAN", [&] { client.getEANImage(QStringLiteral("1"), 1, whole); },
         "There is no article with the EAN \"1\""},
        {"no such article",
         [&] { client.getArticleNumberDescription(QStringLiteral("X"), QStringLiteral("EN")); },
         "There is no article \"X\""},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.what);
        // Set again for each row, so that a write by an earlier row can't hide one by this row.
        picture = "kept";
        try {
            f.call();
            // This records the failure without throwing, so the remaining rows still run.
            ADD_FAILURE() << "answered";
        } catch (const ERemotableException& e) {
            EXPECT_EQ(e.message(), QLatin1String(f.message));
        }
        EXPECT_EQ(picture, QByteArray("kept")) << "a failed call writes nothing";
    }
    // The request is built by hand to send an operation name of the test's own choice.
    const net::HttpResponse unknown =
        post(platform.url() + QStringLiteral("/soap/kvcat.dll/soap/ICatalogueService"),
             soap::Writer(catalogue::kServiceNs, QStringLiteral("dropTables")).toBytes());
    EXPECT_EQ(faultOf(unknown.body),
              QStringLiteral("The catalogue image service has no operation \"dropTables\""));
}

TEST(CatalogueClient, AnswersThatAreEmptyHugeOrNoPictures) {
    CannedHttpServer server;
    CatalogueServiceClient client(server.url());
    // The return value stays 0 whatever the picture's length, so the sizes checked below can only
    // come from aImg.
    const auto answerWith = [&](const QByteArray& bytes) {
        soap::Writer w(catalogue::kServiceNs, QStringLiteral("getArticleImagePreviewResponse"));
        w.param("return", 0);
        w.param("aImg", bytes);
        server.answer(200, w.toBytes());
    };
    QByteArray target("old");
    answerWith(QByteArray());
    fetchArticlePreview(client, QStringLiteral("0001"), 1, target, 100);
    EXPECT_TRUE(target.isEmpty()) << "an empty answer leaves an empty target";
    const QByteArray request = server.lastRequest().body;
    EXPECT_TRUE(request.contains("<ArticleNr xsi:type=\"xsd:string\">0001</ArticleNr>"));
    // The double quotes are part of the header's value and have to be sent.
    EXPECT_EQ(server.lastRequest().headers.value("soapaction"),
              QByteArray("\"urn:CatalogueServiceIntf-ICatalogueService#getArticleImagePreview\""));

    // The size limit of 100 is only passed on in the request; the client itself neither scales nor
    // cuts what it receives.
    answerWith(QByteArray(50 * 1024 * 1024, 'x'));
    fetchArticlePreview(client, QStringLiteral("0001"), 1, target, 100);
    EXPECT_EQ(target.size(), 50 * 1024 * 1024) << "copied unchanged; the storage judges it";

    // The status says success but the body can't be read as SOAP, so this is a conversion error
    // and not a fault from the service. The target must stay as it was.
    server.answer(200, "<html>not SOAP</html>");
    target = "kept";
    EXPECT_THROW(fetchArticlePreview(client, QStringLiteral("0001"), 1, target, 100),
                 ESOAPDomConvertError);
    EXPECT_EQ(target, QByteArray("kept"));
}

TEST(CataloguePictures, ScalingKeepsProportionsAndLeavesWhatItCannotRead) {
    const QByteArray wide = platform::demoPicture(QStringLiteral("w"), 300, 150);
    const QByteArray scaled = platform::scaledPicture(wide, 100);
    EXPECT_EQ(widthOf(scaled), 100);
    // 300 by 150 within 100 is a third of each side, which gives a height of 50.
    EXPECT_EQ(heightOf(scaled), 50);
    EXPECT_EQ(platform::scaledPicture(scaled, 100), scaled) << "within the size already";
    // A limit of 0 asks for no scaling.
    EXPECT_EQ(platform::scaledPicture(wide, 0), wide);
    QByteArray topDown = platform::demoPicture(QStringLiteral("t"), 10, 200);
    // Only the sign of the height in the header changes, which makes this a top-down picture. Its
    // longer side is the height, so 200 comes down to 20, and the result must carry a positive
    // height.
    qToLittleEndian<qint32>(-200, topDown.data() + 22);
    EXPECT_EQ(heightOf(platform::scaledPicture(topDown, 20)), 20);
    // One byte short, just the signature, and nothing at all: each comes back unchanged instead of
    // raising an error.
    for (const QByteArray& bad : {wide.left(wide.size() - 1), QByteArray("BM"), QByteArray()}) {
        EXPECT_EQ(platform::scaledPicture(bad, 10), bad);
    }
}

TEST_F(CatalogueOnPlatform, TheDownloadCarriesTheInhouseLayout) {
    auto s = store();
    // Prices are in hundredths: 5 is written as 0.05 and -150 as -1.50. The first description
    // holds a line break and is too long for its field, to show that neither can break the
    // fixed-width record.
    s.addArticles(
        {{QStringLiteral("A-1"), QStringLiteral("8700000000017"),
          QStringLiteral("Line\r\nbreak ") + QString(80, u'ü'), QStringLiteral("STK"), 5},
         {QStringLiteral("B-2"), QString(), QStringLiteral("Plain"), QStringLiteral("BOS"), -150}});
    QByteArray text;
    platform::PriCatFiles::writeText(s, QStringLiteral("000123\r\nX"),
                                     [&](const QByteArray& piece) { text += piece; });
    // Decoded before it is measured, because record widths count characters and each ü takes two
    // bytes in UTF-8.
    const QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    // Each of the five records ends with a line break, so the split gives a sixth, empty piece.
    ASSERT_EQ(lines.size(), 6) << "MSG, MDT, GRP, two articles and the end";
    EXPECT_EQ(lines[0].size(), TKVPriCatMSG().recordWidth());
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("000123??X").leftJustified(35)));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("MDT EUREUR2  ")));
    EXPECT_EQ(lines[2], QStringLiteral("GRP 3  2046137000009"));
    for (int i : {3, 4}) {
        EXPECT_EQ(lines[i].size(), TKVPriCatART().recordWidth()) << "one fixed-width line";
    }
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("ART 000001  1")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("8700000000017 A-1 ")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("           0.05")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("Line??break üüü")));
    EXPECT_TRUE(lines[4].contains(QStringLiteral("          -1.50")));
    EXPECT_TRUE(lines[5].isEmpty());
}

} // namespace
} // namespace kv::test
