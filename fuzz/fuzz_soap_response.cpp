// The platform's answers: any bytes must decode or be refused with the codec's exceptions, and
// the same way whether the values are asked of the document or named before the one pass.
#include "soap/KVSoapContract.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The values written back as a message, or the failure's class and message.
template <typename T>
QByteArray outcome(const T& value, const std::optional<kv::TKVSessionInfo>& session) {
    kv::soap::Writer w(kv::soap::kServiceNs, QStringLiteral("out"));
    w.param("v", value);
    if (session) {
        w.param("s", *session);
    }
    return w.toBytes();
}

QByteArray failure(const kv::Exception& e) {
    return e.className().toUtf8() + ": " + e.message().toUtf8();
}

template <typename T> void readAs(const QByteArray& xml, const char* name) {
    QByteArray byDocument;
    try {
        kv::soap::Reader reader(xml);
        const auto session = reader.header<kv::TKVSessionInfo>(kv::soap::kSessionHeader);
        byDocument = outcome(reader.getOr(name, T()), session);
    } catch (const kv::Exception& e) {
        byDocument = failure(e); // refused with a message: what the callers expect
    }
    QByteArray named;
    try {
        std::optional<kv::TKVSessionInfo> session;
        T value;
        kv::soap::Reader reader(xml, {kv::soap::Want::header(kv::soap::kSessionHeader, session),
                                      kv::soap::Want::paramOr(name, value)});
        named = outcome(value, session);
    } catch (const kv::Exception& e) {
        named = failure(e);
    }
    if (named != byDocument) {
        std::abort(); // the one pass read the message apart from the document reader
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray xml(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    readAs<bool>(xml, "return");
    readAs<QStringList>(xml, "return");
    readAs<kv::TKVMAIOrderArray>(xml, "return");
    readAs<std::vector<kv::remotables::TKVMAIOrder>>(xml, "confHeaders");
    readAs<kv::TKVMAIOrderLineArray>(xml, "confDetails");
    readAs<kv::TKVDirectMessageArray>(xml, "return");
    readAs<kv::TKVCustomer>(xml, "return");
    return 0;
}
