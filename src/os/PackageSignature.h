#pragma once

#include "common/Exceptions.h"

#include <QString>
#include <QStringList>

namespace kv {

// Why a package was refused.
enum class PackageFault {
    Unreadable,       // the file cannot be read
    Unsigned,         // no signature trailer
    Damaged,          // a trailer whose signature cannot be read
    Altered,          // the bytes before the signature are not the ones signed
    ForeignPublisher, // a valid signature of someone other than the expected publisher
    Untrusted,        // the signer's certificate does not lead to a trust anchor, or has expired
};

// A package failed its signature check. The message names the package and the reason.
class EPackageSignatureError : public Exception {
public:
    EPackageSignatureError(PackageFault fault, const QString& message)
        : Exception(message), m_fault(fault) {}
    QString className() const override { return QStringLiteral("EPackageSignatureError"); }
    PackageFault fault() const { return m_fault; }

private:
    PackageFault m_fault;
};

// Whom a package must come from.
struct PackageTrust {
    QString anchorsFile; // PEM file of trusted certificates, each an anchor as it stands
    QString publisher;   // the common name the signer's certificate must carry
};

// A signed package is the program's bytes, then a CMS (PKCS#7) SignedData in DER form, detached,
// over those bytes, then the trailer: the signature's length as 4 bytes big-endian and
// kPackageSignatureMagic. The loader ignores the trailing bytes, so the program still runs.
inline constexpr char kPackageSignatureMagic[] = "~Package signature appended~\n";

// Checks the package at path: signed by trust.publisher, with a certificate for code signing
// that is valid now and leads to one of trust.anchorsFile's (through the certificates the
// signature carries), over exactly the bytes before the signature. The file is read in pieces,
// so memory does not grow with its size. Throws EPackageSignatureError naming displayName (the
// package's name) and the reason:
//
//   verifyPackage(path, QStringLiteral("orders"), {QStringLiteral("/etc/kv/roots.pem"),
//                                                  QStringLiteral("Example Publisher")});
void verifyPackage(const QString& path, const QString& displayName, const PackageTrust& trust);

// Writes inFile signed with keyFile (PEM private key) and certFile (PEM certificate) to
// outFile, replaced only once complete; chainFiles add intermediate certificates to the
// signature. Throws EPackageSignatureError (a key that does not match the certificate, files
// that cannot be read) or EFCreateError.
void signPackage(const QString& inFile, const QString& outFile, const QString& keyFile,
                 const QString& certFile, const QStringList& chainFiles = {});

} // namespace kv
