#include "DemoData.h"

#include "server/PasswordHash.h"
#include "server/PlatformStore.h"

namespace kv::platform {

namespace {

struct DemoUser {
    UserRecord record;
    QStringList customers;
};

std::vector<DemoUser> demoUsers() {
    const auto user = [](const char* name, const char* first, const char* last, const char* custNo,
                         const char* language) {
        UserRecord r;
        r.userName = QString::fromLatin1(name);
        r.firstName = QString::fromLatin1(first);
        r.lastName = QString::fromLatin1(last);
        r.email = r.userName + QStringLiteral("@demo.example.com");
        r.companyId = QStringLiteral("1");
        r.companyName = QStringLiteral("Demo Wholesale");
        r.custNo = QString::fromLatin1(custNo);
        r.language = QString::fromLatin1(language);
        return r;
    };
    return {
        {user("demo", "Dana", "Demo", "100001", "EN"),
         {QStringLiteral("100001"), QStringLiteral("100002")}},
        {user("buyer", "Bram", "Buyer", "100003", "NL"), {QStringLiteral("100003")}},
        {user("sales", "Sam", "Sales", "100001", "DE"),
         {QStringLiteral("100001"), QStringLiteral("100002"), QStringLiteral("100003")}},
    };
}

std::vector<Article> demoArticles() {
    const auto article = [](const char* no, const char* ean, const char* description,
                            const char* unit, int cents) {
        return Article{QString::fromLatin1(no), QString::fromLatin1(ean),
                       QString::fromUtf8(description), QString::fromLatin1(unit), cents};
    };
    return {
        article("TUL-RED-10", "8712345000012", "Tulip red, 10 stems", "BOS", 395),
        article("TUL-YEL-10", "8712345000029", "Tulip yellow, 10 stems", "BOS", 395),
        article("ROS-WHI-20", "8712345000036", "Rose white, 20 stems", "BOS", 1250),
        article("LIL-ORA-05", "8712345000043", "Lily orange, 5 stems", "BOS", 875),
        article("GER-MIX-12", "8712345000050", "Gerbera mixed, 12 stems", "BOS", 640),
        article("POT-ORC-01", "8712345000067", "Orchid in pot, Ø 12 cm", "STK", 1495),
    };
}

} // namespace

std::vector<Article> generatedArticles(int first, int count) {
    std::vector<Article> articles;
    articles.reserve(static_cast<size_t>(count));
    for (int i = first; i < first + count; ++i) {
        articles.push_back(
            {QStringLiteral("G%1").arg(i + 1, 10, 10, QLatin1Char('0')),
             QStringLiteral("87%1").arg(i + 1, 11, 10, QLatin1Char('0')),
             QStringLiteral("Generated article %1, assortment %2").arg(i + 1).arg(i % 97),
             QStringLiteral("STK"), 100 + (i * 37) % 9900});
    }
    return articles;
}

std::vector<std::pair<QString, QString>> seedDemoData(PlatformStore& store) {
    store.addArticles(demoArticles());
    std::vector<std::pair<QString, QString>> seeded;
    for (const DemoUser& demo : demoUsers()) {
        const QString password = randomPassword();
        if (const std::optional<UserRecord> known = store.findUser(demo.record.userName)) {
            store.setPassword(known->id, password);
            store.addCustomers(known->id, demo.customers);
        } else {
            store.addUser(demo.record, password, demo.customers);
        }
        seeded.emplace_back(demo.record.userName, password);
    }
    return seeded;
}

} // namespace kv::platform
