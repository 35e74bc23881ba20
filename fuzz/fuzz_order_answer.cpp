// Order answers as the platform sends them, stored by the local order storage: any bytes store
// orders and lines (texts cut, pictures checked), or fail with a clear error; every value and
// display text of what was stored can be read.
#include "kernel/DKVEBIZCCSTORAGE.h"
#include "soap/KVSoapContract.h"
#include "soap/SoapCodec.h"
#include "support/PreviewOnlyCatalogue.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// Answers every picture with the bytes of the line's description.
class EchoImages : public kv::test::PreviewOnlyCatalogue {
public:
    int getArticleImagePreview(const QString& code, int, int, QByteArray& aImg) override {
        aImg = code.toUtf8();
        return 0;
    }
};

void readAll(kv::dataset::ClientDataSet& ds) {
    for (ds.first(); !ds.eof(); ds.next()) {
        for (int i = 0; i < ds.fieldCount(); ++i) {
            const kv::dataset::Field field = ds.field(i);
            if (field.displayText().size() > 100000 || field.asString().size() > 100000) {
                std::abort(); // every text is cut to its field's size
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    static kv::TdmKVEBIZCCSTORAGE storage(
        folder.path() + QStringLiteral("/"), [](const QString&, const QString&) {},
        [] { return std::make_unique<EchoImages>(); });
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        kv::soap::Reader answer(bytes);
        if (answer.has("headers")) {
            storage.storeOrderHeaders(answer.get<kv::TKVMAIOrderArray>("headers"));
            readAll(storage.getOrderHeaders());
        }
        if (answer.has("return")) {
            storage.storeOrderLines(answer.get<kv::TKVMAIOrderLineArray>("return"));
        }
    } catch (const kv::Exception&) {
    }
    // Open once lines have been stored, by this input or an earlier one.
    if (storage.getOrderDetails().isActive()) {
        readAll(storage.getOrderDetails());
    }
    return 0;
}
