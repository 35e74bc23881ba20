#include "ui/KVApplication.h"

#include <gtest/gtest.h>

// Widget tests run on Qt's offscreen platform (QT_QPA_PLATFORM=offscreen), with the agent's own
// application object, which hands exceptions escaping event handlers to the kernel's capture.
int main(int argc, char* argv[]) {
    kv::TKVApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
