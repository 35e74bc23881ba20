// The platform's answers: any bytes must decode or be refused with the codec's exceptions.
#include "soap/KVSoapContract.h"

#include <cstdint>

namespace {

template <typename T> void readAs(const QByteArray& xml, const char* name) {
    try {
        kv::soap::Reader reader(xml);
        reader.header<kv::TKVSessionInfo>(kv::soap::kSessionHeader);
        reader.getOr(name, T());
    } catch (const kv::Exception&) {
        // refused with a message: what the callers expect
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
