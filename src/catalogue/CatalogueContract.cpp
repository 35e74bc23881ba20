/*
 * Holds the strings and the operation table that describe the catalogue service on the wire. The
 * client in CatalogueService.cpp uses the namespace and soapAction but writes its parameter names
 * by hand, so a renamed operation or parameter has to be changed in both places.
 */
#include "catalogue/CatalogueContract.h"

#include "common/StringUtils.h"

namespace kv::catalogue {

const char* const kServiceNs = "urn:CatalogueServiceIntf-ICatalogueService";
const char* const kInterfaceGuid = "{8692ED47-167F-6B0B-04B5-7BFF645FACF6}";
const char* const kWsdlService = "ICatalogueServiceservice";
const char* const kWsdlPort = "ICatalogueServicePort";
const char* const kServicePath = "/soap/kvcat.dll/soap/ICatalogueService";

QByteArray soapAction(const char* operation) {
    return QByteArray(kServiceNs) + '#' + operation;
}

QString serviceUrl(const QString& host) {
    QString base = host;
    // The path begins with "/", so all trailing slashes go first: "host//" and "host" give the
    // same address.
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base + QLatin1StringView(kServicePath);
}

const std::vector<Operation>& operations() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // A third value of true marks a parameter the service returns; the rest are sent.
    static const std::vector<Operation> table = {
        {"getImagePreview",
         {{"imageName", "string"}, {"maxSize", "int"}, {"aImg", "base64Binary", true}},
         "int"},
        {"getImage", {{"imageName", "string"}, {"aImg", "base64Binary", true}}, "int"},
        {"getArticleImagePreview",
         {{"ArticleNr", "string"},
          {"ImageNr", "int"},
          {"maxSize", "int"},
          {"aImg", "base64Binary", true}},
         "int"},
        {"getArticleImage",
         {{"ArticleNr", "string"}, {"ImageNr", "int"}, {"aImg", "base64Binary", true}},
         "int"},
        {"getConstructionDrawing",
         {{"ArticleNr", "string"}, {"aImg", "base64Binary", true}},
         "int"},
        {"getEANImage",
         {{"EAN", "string"}, {"ImageNr", "int"}, {"aImg", "base64Binary", true}},
         "int"},
        {"getEANImagePreview",
         {{"EAN", "string"},
          {"ImageNr", "int"},
          {"maxSize", "int"},
          {"aImg", "base64Binary", true}},
         "int"},
        {"getArticleNumberDescription",
         {{"ArticleNr", "string"}, {"Language", "string"}},
         "string"},
        {"getArticleCodeDescription",
         {{"ArticleCode", "string"}, {"Language", "string"}},
         "string"},
    };
    return table;
}

} // namespace kv::catalogue
