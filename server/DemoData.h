#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace kv::platform {

class PlatformStore;

// Seeds the demo users and their customers into store, each with a freshly generated
// password; users seeded before keep their data and get the new password. Returns the pairs
// (user name, password) in a fixed order.
std::vector<std::pair<QString, QString>> seedDemoData(PlatformStore& store);

} // namespace kv::platform
