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

} // namespace

std::vector<std::pair<QString, QString>> seedDemoData(PlatformStore& store) {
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
