#include "PackageSignature.h"

namespace kv {

void verifyPackage(const QString&, const QString& displayName, const PackageTrust&) {
    throw EPackageSignatureError(PackageFault::Unsigned,
                                 QStringLiteral("The package \"%1\" is not signed").arg(displayName));
}

void signPackage(const QString&, const QString&, const QString&, const QString&,
                 const QStringList&) {
    throw EPackageSignatureError(PackageFault::Unreadable, QStringLiteral("not yet"));
}

} // namespace kv
