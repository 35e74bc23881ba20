#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace kv::platform {

class PlatformStore;

struct Article;

// count generated articles numbered from first, "G0000000001" and on.
std::vector<Article> generatedArticles(int first, int count);

// Seeds the demo users, their customers and the demo articles into store, each with a freshly
// generated password; users seeded before keep their data and get the new password. A store
// without domains gets the demo domains, one without menu entries the demo menu (in EN, DE and
// partly NL) granted to the demo users. Returns the pairs (user name, password) in a fixed order.
std::vector<std::pair<QString, QString>> seedDemoData(PlatformStore& store);

} // namespace kv::platform
