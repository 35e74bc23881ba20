#pragma once

#include "common/Exceptions.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace kv::platform {

class PlatformStore;

struct Article;

// count generated articles numbered from first, "G0000000001" and on.
std::vector<Article> generatedArticles(int first, int count);

// A folder of the demo files could not be made.
KV_DECLARE_EXCEPTION(EDemoFilesError, Exception);

// What `demo` leaves beside the store for the agent.
struct DemoFiles {
    QString rootsFile;    // the publisher's root, for the agent's "publisherroots"
    QString publisher;    // the publisher's name, for the agent's "publisher"
    QStringList packages; // the signed demo applets; none without the applet
    QString versionFile;  // the agent's version file
};

// Makes the demo publisher in dataFolder/publisher unless it is there, signs appletFile with it
// as every package the demo menus name into each demo domain's package location under
// dataFolder/packages (again at every run, so a rebuilt applet is taken), and writes the version
// file of the agent's own revision into the applet repository's folder. Without appletFile no
// package is signed. Throws what signing or writing throws.
DemoFiles writeDemoFiles(const QString& dataFolder, const QString& appletFile);

// The agent's home page under DIR/web, answered at /korvan/<name>.
inline const QString kAgentHomePage = QStringLiteral("kvagent_frame.html");

// Where the demo domains send agents unless told otherwise: the platform's default address.
inline const QString kDemoEndpoint = QStringLiteral("http://127.0.0.1:8642");

// Seeds the demo users, their customers and the demo articles into store, each with a freshly
// generated password; users seeded before keep their data and get the new password. A store
// without domains gets the demo domains, one without menu entries the demo menu (in EN, DE and
// partly NL) granted to the demo users; the demo domains' services and packages are at endpoint.
// Returns the pairs (user name, password) in a fixed order.
std::vector<std::pair<QString, QString>> seedDemoData(PlatformStore& store,
                                                      const QString& endpoint = kDemoEndpoint);

} // namespace kv::platform
