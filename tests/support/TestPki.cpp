/*
 * Drives the openssl command to make a small certificate hierarchy in one folder, with a key and a
 * certificate for each kind of signer. The constructor writes the configuration and an empty
 * database, then makes the root, the intermediate and the signers' certificates, in an order where
 * each issuer exists before it is used. File names tie the steps together: a base name with .key,
 * .csr or .pem added is what one step writes and a later step or accessor looks up. A step that
 * fails throws, so a constructed object has its full set of files.
 */
#include "support/TestPki.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <stdexcept>

namespace kv::test {

namespace {

// Extensions by profile, and an "openssl ca" that keeps no state worth keeping: random
// serials, the same subject as often as wanted, the request's name as it stands.
constexpr char kConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[codesign]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[plain]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
[ca]
default_ca = testca
[testca]
database = index.txt
new_certs_dir = issued
default_md = sha256
default_days = 3650
policy = anything
rand_serial = yes
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
)";

// Added to each request that makes a key. The -nodes option leaves the key unencrypted, so openssl
// never stops to ask for a passphrase. The list is set up during static initialisation, so no
// TestPki may be built from another file's static initialiser.
const QStringList kNewKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                             QStringLiteral("-nodes")};

// These names become file names beside those of the two CAs, so a new signer needs one that
// differs from the others and from "ca" and "intermediate".
QString baseName(Signer signer) {
    switch (signer) {
    case Signer::Publisher:
        return QStringLiteral("publisher");
    case Signer::ChainedPublisher:
        return QStringLiteral("chained");
    case Signer::OtherPublisher:
        return QStringLiteral("other");
    case Signer::Stranger:
        return QStringLiteral("stranger");
    case Signer::Expired:
        return QStringLiteral("expired");
    case Signer::NotYetValid:
        return QStringLiteral("notyet");
    case Signer::NoCodeSigning:
        return QStringLiteral("server");
    case Signer::NoExtendedKeyUsage:
        return QStringLiteral("plain");
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    throw std::logic_error("unknown signer");
}

} // namespace

QByteArray runOpenssl(const QStringList& arguments, const QString& folder) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty()) {
        throw std::runtime_error("the openssl command is not installed");
    }
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(program, arguments);
    // With its input closed, an openssl that tries to read from it meets the end of the input
    // instead of waiting for the whole timeout.
    openssl.closeWriteChannel();
    // This is also false when the program could not be started, so the check below covers a failed
    // start, a run beyond 60 seconds, a crash and a non-zero exit code.
    const bool finished = openssl.waitForFinished(60000);
    const QByteArray out = openssl.readAllStandardOutput();
    if (!finished || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        throw std::runtime_error((QStringLiteral("openssl ") + arguments.join(u' ') +
                                  QStringLiteral(" failed: ") +
                                  QString::fromLocal8Bit(openssl.readAllStandardError() + out))
                                     .toStdString());
    }
    return out;
}

// The path is made absolute because openssl runs inside the folder while callers use the
// accessors' paths from their own working directory.
TestPki::TestPki(const QString& folder, const QString& publisher)
    : m_folder(QDir(folder).absolutePath()), m_publisher(publisher) {
    if (!QDir().mkpath(m_folder + QStringLiteral("/issued"))) {
        throw std::runtime_error("cannot create the folder of the test PKI");
    }
    QFile config(file(QStringLiteral("pki.cnf")));
    // "openssl ca" refuses to run without its database file, though an empty one will do; opening
    // it for writing creates it.
    QFile index(file(QStringLiteral("index.txt")));
    // The array's size includes the closing NUL, which write() leaves out, hence the comparison
    // with one less.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write(kConfig) != qint64(sizeof kConfig - 1) ||
        !index.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write the configuration of the test PKI");
    }
    // Closing flushes Qt's buffers; openssl, a separate process, might otherwise read an
    // incomplete configuration.
    config.close();
    index.close();

    const QString root = QStringLiteral("ca");
    const QString codesign = QStringLiteral("codesign");
    // The root comes first because it signs the intermediate, and the intermediate precedes the
    // chained publisher, which it signs.
    makeRoot();
    makeIssued(QStringLiteral("intermediate"), QStringLiteral("KV Test Intermediate CA"),
               QStringLiteral("intermediate"), root, {});
    makeIssued(baseName(Signer::Publisher), m_publisher, codesign, root, {});
    makeIssued(baseName(Signer::ChainedPublisher), m_publisher, codesign,
               QStringLiteral("intermediate"), {});
    makeIssued(baseName(Signer::OtherPublisher), QStringLiteral("KV Other Publisher"), codesign,
               root, {});
    // Name and extensions match the good publisher's, so only the missing path to the root sets
    // this certificate apart.
    makeSelfSigned(baseName(Signer::Stranger), m_publisher);
    // Dates are written as year, month, day, hour, minute and second in UTC: 20200201000000Z is
    // midnight at the start of 1 February 2020. Name, issuer and extensions equal the good
    // publisher's, which leaves the validity period as the one reason to reject it.
    makeIssued(baseName(Signer::Expired), m_publisher, codesign, root,
               {QStringLiteral("-startdate"), QStringLiteral("20200101000000Z"),
                QStringLiteral("-enddate"), QStringLiteral("20200201000000Z")});
    makeIssued(baseName(Signer::NotYetValid), m_publisher, codesign, root,
               {QStringLiteral("-startdate"), QStringLiteral("20990101000000Z"),
                QStringLiteral("-enddate"), QStringLiteral("21000101000000Z")});
    // Here "server" names the configuration section; baseName() happens to use the same word for
    // the files.
    makeIssued(baseName(Signer::NoCodeSigning), m_publisher, QStringLiteral("server"), root, {});
    makeIssued(baseName(Signer::NoExtendedKeyUsage), m_publisher, QStringLiteral("plain"), root,
               {});
}

const TestPki& TestPki::shared() {
    // The folder is declared before the PKI, so it exists when openssl runs and is removed only
    // after the PKI object is gone. Should the constructor throw, the next call tries again in the
    // same folder.
    static QTemporaryDir folder;
    static const TestPki pki(folder.path());
    return pki;
}

QString TestPki::keyFile(Signer signer) const {
    return file(baseName(signer) + QStringLiteral(".key"));
}

QString TestPki::certFile(Signer signer) const {
    return file(baseName(signer) + QStringLiteral(".pem"));
}

QStringList TestPki::chainFiles(Signer signer) const {
    // trust() names only the root, so a verifier needs the intermediate from the signature itself
    // to link this signer to it. The others are issued by the root directly or by themselves and
    // have nothing to add.
    return signer == Signer::ChainedPublisher ? QStringList{intermediateFile()} : QStringList{};
}

void TestPki::sign(const QString& in, const QString& out, Signer signer) const {
    // Key, certificate and chain are all looked up from the same signer, which keeps them
    // matching.
    signPackage(in, out, keyFile(signer), certFile(signer), chainFiles(signer));
}

// The -x509 option makes "req" write a self-signed certificate instead of a request. The relative
// names resolve because openssl runs in m_folder.
void TestPki::makeRoot() {
    runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-utf8"),
                           QStringLiteral("-config"), QStringLiteral("pki.cnf"),
                           QStringLiteral("-extensions"), QStringLiteral("root"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=KV Test Root CA"),
                           QStringLiteral("-days"), QStringLiteral("3650"),
                           QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                           QStringLiteral("-out"), QStringLiteral("ca.pem")} +
                   kNewKey,
               m_folder);
}

// Works in two steps: a new key with a request for the name, then a certificate signed by the
// issuer. With name "chained" and issuer "intermediate", the first writes chained.key and
// chained.csr, and the second reads the request with intermediate.pem and intermediate.key and
// writes chained.pem.
void TestPki::makeIssued(const QString& name, const QString& commonName, const QString& extensions,
                         const QString& issuer, const QStringList& dates) {
    // Slashes separate the fields of -subj, so a slash in commonName would begin another field.
    // The -utf8 option is needed for names such as the default publisher's, with its umlaut.
    runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-utf8"),
                           QStringLiteral("-config"), QStringLiteral("pki.cnf"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                           QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                           QStringLiteral("-out"), name + QStringLiteral(".csr")} +
                   kNewKey,
               m_folder);
    // The -batch option suppresses the questions that would otherwise wait for an answer.
    // Extensions come from the named section and not from the request, as copy_extensions is none.
    // With dates empty, the certificate is valid from now for the configured 3650 days.
    runOpenssl(QStringList{QStringLiteral("ca"), QStringLiteral("-batch"),
                           QStringLiteral("-notext"), QStringLiteral("-utf8"),
                           QStringLiteral("-config"), QStringLiteral("pki.cnf"),
                           QStringLiteral("-extensions"), extensions, QStringLiteral("-cert"),
                           issuer + QStringLiteral(".pem"), QStringLiteral("-keyfile"),
                           issuer + QStringLiteral(".key"), QStringLiteral("-in"),
                           name + QStringLiteral(".csr"), QStringLiteral("-out"),
                           name + QStringLiteral(".pem")} +
                   dates,
               m_folder);
}

// Uses the codesign section, unlike makeRoot(), so the result is no CA although it signs itself.
// No issuer or database is involved.
void TestPki::makeSelfSigned(const QString& name, const QString& commonName) {
    runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-utf8"),
                           QStringLiteral("-config"), QStringLiteral("pki.cnf"),
                           QStringLiteral("-extensions"), QStringLiteral("codesign"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                           QStringLiteral("-days"), QStringLiteral("3650"),
                           QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                           QStringLiteral("-out"), name + QStringLiteral(".pem")} +
                   kNewKey,
               m_folder);
}

} // namespace kv::test
