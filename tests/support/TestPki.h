#pragma once

#include "os/PackageSignature.h"

#include <QString>
#include <QStringList>

namespace kv::test {

// Who signs a test package. All but OtherPublisher carry the publisher's name.
enum class Signer {
    Publisher,          // issued by the root CA for code signing: the one that passes
    ChainedPublisher,   // issued by an intermediate CA of the root, which its signatures carry
    OtherPublisher,     // issued by the root CA for code signing, to "KV Other Publisher"
    Stranger,           // self-signed for code signing
    Expired,            // issued by the root CA, valid in January 2020 only
    NotYetValid,        // issued by the root CA, valid from 2099 only
    NoCodeSigning,      // issued by the root CA with the extended key usage serverAuth only
    NoExtendedKeyUsage, // issued by the root CA without extended key usages at all
};

// A throwaway PKI made with the openssl command: a root CA, an intermediate CA and an EC P-256
// key and certificate for every Signer, all in one folder.
//
//   const TestPki& pki = TestPki::shared();
//   pki.sign(program, package);                            // as Signer::Publisher
//   verifyPackage(package, QStringLiteral("Order Entry"), pki.trust());
class TestPki {
public:
    // The publisher's name in the certificates; not ASCII, as real names often are not.
    static QString defaultPublisher() { return QString::fromUtf8("Händler Test Publisher"); }

    // Makes the PKI in folder (created when missing). Throws std::runtime_error with openssl's
    // output when a step fails.
    explicit TestPki(const QString& folder, const QString& publisher = defaultPublisher());
    // One PKI per test program, made on first use in a temporary folder removed at exit.
    static const TestPki& shared();

    const QString& publisher() const { return m_publisher; }
    // The root CA's certificate (PEM): the trust anchor.
    QString caFile() const { return file(QStringLiteral("ca.pem")); }
    // The intermediate CA's certificate (PEM), issued by the root.
    QString intermediateFile() const { return file(QStringLiteral("intermediate.pem")); }
    // The signer's private key (PEM, unencrypted).
    QString keyFile(Signer signer) const;
    // The signer's certificate (PEM).
    QString certFile(Signer signer) const;
    // The certificates a signature of signer carries besides its own (the intermediate CA).
    QStringList chainFiles(Signer signer) const;
    // The trust a package of the publisher passes: the root CA and the publisher's name.
    PackageTrust trust() const { return {caFile(), m_publisher}; }
    // Writes in signed by signer to out (kv::signPackage).
    void sign(const QString& in, const QString& out, Signer signer = Signer::Publisher) const;

private:
    QString file(const QString& name) const { return m_folder + u'/' + name; }
    void makeRoot();
    void makeIssued(const QString& name, const QString& commonName, const QString& extensions,
                    const QString& issuer, const QStringList& dates);
    void makeSelfSigned(const QString& name, const QString& commonName);

    QString m_folder;
    QString m_publisher;
};

// Runs the openssl command with arguments in folder and returns its standard output. Throws
// std::runtime_error with the command and its output when it fails.
QByteArray runOpenssl(const QStringList& arguments, const QString& folder);

} // namespace kv::test
