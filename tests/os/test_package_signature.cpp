// Signed applet packages: which pass, which are refused and with what words, signing, and the
// signing command. Certificates come from a PKI the openssl command makes for the test run.
#include "common/Exceptions.h"
#include "os/PackageSignature.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sys/stat.h>

namespace kv {

// GoogleTest finds PrintTo by argument lookup, so it has to stand in the namespace of PackageFault
// and not in test. kNames is indexed by the number of the fault: its order has to follow the enum,
// and a seventh value would need a name here before it is printed.
void PrintTo(PackageFault fault, std::ostream* os) {
    constexpr const char* kNames[] = {"Unreadable", "Unsigned",         "Damaged",
                                      "Altered",    "ForeignPublisher", "Untrusted"};
    *os << kNames[static_cast<int>(fault)];
}

namespace test {
namespace {

// The caller's name for the package, which the refusals quote instead of its path.
const QString kName = QStringLiteral("Order Entry");
// The bytes that close a package. Layout measures back from the end by their length.
const QByteArray kMagic(kPackageSignatureMagic);

// An expected or actual refusal. The tests hold it in an optional, where no value means that the
// package passes.
struct Refusal {
    PackageFault fault;
    QString message;
};

// What verifyPackage says about path: nothing when it passes.
std::optional<Refusal> refusalOf(const QString& path, const PackageTrust& trust) {
    try {
        verifyPackage(path, kName, trust);
        return std::nullopt;
    } catch (const EPackageSignatureError& e) {
        // Checked here so that the callers of expectVerdict need not. An exception of an unrelated
        // type is not caught and fails the test.
        EXPECT_EQ(e.className(), QStringLiteral("EPackageSignatureError"));
        return Refusal{e.fault(), e.message()};
    }
}

// The refusal with fault whose message reads "The package "Order Entry" <rest>".
std::optional<Refusal> refused(PackageFault fault, const QString& rest) {
    // Both values go into one arg call. Chained calls would also replace a place marker that
    // happened to stand in the first value.
    return Refusal{fault, QStringLiteral("The package \"%1\" %2").arg(kName, rest)};
}

// Gives the rest for refused() when the certificate chain, its purpose or the trust settings fail,
// all of which share the Untrusted fault.
QString untrustedBecause(const QString& reason) {
    return QStringLiteral("is signed with a certificate that is not trusted: ") + reason;
}

// Compares one verdict with the expected one, fault and full message. A failed ASSERT leaves just
// this function, so a loop around the call goes on with its next case.
void expectVerdict(const QString& path, const PackageTrust& trust,
                   const std::optional<Refusal>& expected) {
    const std::optional<Refusal> actual = refusalOf(path, trust);
    // Has to stop here when the two differ, since actual is dereferenced below whenever a refusal
    // is expected.
    ASSERT_EQ(actual.has_value(), expected.has_value())
        << (actual ? actual->message.toStdString() : std::string("accepted"));
    if (expected) {
        EXPECT_EQ(actual->fault, expected->fault);
        EXPECT_EQ(actual->message, expected->message);
    }
}

// A failed open is noted and the bytes come back empty: the fatal ASSERT forms need a function
// that returns void.
QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Replaces the whole file, so nothing of a longer earlier one stays behind. Without permissions a
// new file gets the default mode and an existing one keeps its own.
void writeAll(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    if (permissions) {
        file.setPermissions(permissions);
    }
}

// Masks off the file type and leaves the permission and special bits. 0 stands for a failed stat
// and matches none of the modes the tests expect.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A program of several read blocks and an odd size, so that the digest must cross blocks.
QByteArray program() {
    QByteArray bytes(200003, Qt::Uninitialized);
    // The fixed start value makes all calls return the same bytes, which the tests rely on when
    // they compare a package's content with a new program().
    quint32 state = 12345;
    for (char& c : bytes) {
        // The product wraps modulo 2^32, which is defined for unsigned numbers. The top byte is
        // used because the low bits of such a generator repeat after few steps.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    bytes.back() = '\n'; // so that one byte more of signature never starts a DER sequence
    return bytes;
}

// Four bytes, highest first: 1500 is 0x05dc and becomes 00 00 05 dc.
QByteArray lengthField(quint32 length) {
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.append(static_cast<char>((length >> shift) & 0xff));
    }
    return bytes;
}

// A package taken apart: content, DER signature, trailer.
struct Layout {
    QByteArray content;
    QByteArray der;

    // Works from the end, where the sizes are known: the magic, four bytes of length before it,
    // then that many bytes of signature. With a 1500-byte signature after the 200003 bytes of
    // program(), the package size less 4, the magic and 1500 is 200003 again. Nothing is checked,
    // so the package needs a whole trailer with a true length.
    static Layout of(const QByteArray& package) {
        const QByteArray size = package.right(4 + kMagic.size()).left(4);
        // quint8 keeps a byte such as 0xdc from being sign-extended over the higher ones, and the
        // cast to qsizetype comes before the shift so that a high first byte does not overflow an
        // int.
        const qsizetype derSize = qsizetype(quint8(size[0])) << 24 |
                                  qsizetype(quint8(size[1])) << 16 |
                                  qsizetype(quint8(size[2])) << 8 | qsizetype(quint8(size[3]));
        const qsizetype contentSize = package.size() - 4 - kMagic.size() - derSize;
        return {package.left(contentSize), package.mid(contentSize, derSize)};
    }
    // content + der + a trailer with length.
    static QByteArray join(const QByteArray& content, const QByteArray& der, quint32 length) {
        // The length is given apart from der so that a test can state a false one.
        return content + der + lengthField(length) + kMagic;
    }
    // States the true length, for cases that damage something other than the trailer.
    QByteArray joined() const { return join(content, der, static_cast<quint32>(der.size())); }
};

// Takes a copy, so the caller's bytes stay as they are. Flipping one bit is certain to change the
// byte, whatever it was.
QByteArray flipped(QByteArray bytes, qsizetype at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Gives a test its own temporary folder beside the PKI that the tests share. GoogleTest makes a
// new fixture object for each test, so files from one are not seen by another, and dir removes the
// folder with its content at the end.
class PackageSignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestPki::shared(); }

    QString path(const QString& name) const { return dir.path() + u'/' + name; }
    // The test program signed by signer, at path(name).
    QString signedProgram(Signer signer = Signer::Publisher,
                          const QString& name = QStringLiteral("package")) const {
        // The program is written anew on each call, and so is the package when the name is the
        // same. A test that needs two packages at once has to pass two names.
        writeAll(path(QStringLiteral("program")), program());
        pki.sign(path(QStringLiteral("program")), path(name), signer);
        return path(name);
    }

    // A reference, so what shared() returns has to outlive the fixture.
    const TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
};

TEST_F(PackageSignatureTest, TheSignersCertificateDecides) {
    // Program and trust settings stay the same; just the signer changes. The certificate has to be
    // trusted as well as bear the right name: the other publisher fails on the name, the stranger
    // on the trust. A certificate without the extended key usage extension is refused in the same
    // words as one whose usage does not include signing code.
    const struct {
        Signer signer;
        std::optional<Refusal> verdict;
    } cases[] = {
        {Signer::Publisher, std::nullopt},
        {Signer::ChainedPublisher, std::nullopt},
        {Signer::OtherPublisher,
         refused(PackageFault::ForeignPublisher,
                 QStringLiteral("is signed by \"KV Other Publisher\", not by \"%1\"")
                     .arg(TestPki::defaultPublisher()))},
        // The right name on a certificate nobody vouches for proves nothing.
        {Signer::Stranger, refused(PackageFault::Untrusted,
                                   untrustedBecause(QStringLiteral("self-signed certificate")))},
        {Signer::Expired, refused(PackageFault::Untrusted,
                                  untrustedBecause(QStringLiteral("certificate has expired")))},
        {Signer::NotYetValid,
         refused(PackageFault::Untrusted,
                 untrustedBecause(QStringLiteral("certificate is not yet valid")))},
        {Signer::NoCodeSigning,
         refused(PackageFault::Untrusted,
                 untrustedBecause(QStringLiteral(
                     "it is not meant for signing code (no extended key usage codeSigning)")))},
        {Signer::NoExtendedKeyUsage,
         refused(PackageFault::Untrusted,
                 untrustedBecause(QStringLiteral(
                     "it is not meant for signing code (no extended key usage codeSigning)")))},
    };
    for (const auto& c : cases) {
        // Names the certificate file in a failure, as these cases have no label.
        SCOPED_TRACE(pki.certFile(c.signer).toStdString());
        expectVerdict(signedProgram(c.signer), pki.trust(), c.verdict);
    }
}

TEST_F(PackageSignatureTest, DamagedPackagesAreRefused) {
    // One good package is taken apart, and the damaged ones below are built from its parts.
    const Layout good = Layout::of(readAll(signedProgram()));
    // The cases prove nothing if the split is wrong, so the test stops here.
    ASSERT_EQ(good.content, program());
    const qsizetype derSize = good.der.size();
    const QString unsignedText = QStringLiteral("is not signed");
    const QString damagedText = QStringLiteral("has a damaged signature");
    const QString alteredText = QStringLiteral("was altered after it was signed");
    // Three faults are told apart. A file that does not end in a trailer is Unsigned, even with
    // half a signature in it. A trailer that leads to no readable signature is Damaged. A readable
    // signature that does not fit the content is Altered. A length one too long starts at the last
    // program byte, 0x0a, and one too short at the second signature byte; content size + derSize +
    // 1 starts at -1, before the file.
    const struct {
        const char* what;
        QByteArray package;
        PackageFault fault;
        QString text;
    } cases[] = {
        {"an empty file", QByteArray(), PackageFault::Unsigned, unsignedText},
        {"the program alone", good.content, PackageFault::Unsigned, unsignedText},
        {"cut inside the trailer", good.joined().chopped(3), PackageFault::Unsigned, unsignedText},
        {"cut inside the signature", good.content + good.der.left(derSize / 2),
         PackageFault::Unsigned, unsignedText},
        {"cut inside the program", good.content.left(1000), PackageFault::Unsigned, unsignedText},
        {"a trailer alone", Layout::join({}, {}, static_cast<quint32>(derSize)),
         PackageFault::Damaged, damagedText},
        {"a piece cut out of the signature",
         Layout::join(good.content, good.der.left(40) + good.der.mid(48),
                      static_cast<quint32>(derSize - 8)),
         PackageFault::Damaged, damagedText},
        {"a signature length of zero", Layout::join(good.content, good.der, 0),
         PackageFault::Damaged, damagedText},
        {"a huge signature length", Layout::join(good.content, good.der, 0xffffffffu),
         PackageFault::Damaged, damagedText},
        {"a signature length past the file's start",
         Layout::join(good.content, good.der,
                      static_cast<quint32>(good.content.size() + derSize + 1)),
         PackageFault::Damaged, damagedText},
        {"a signature length one too long",
         Layout::join(good.content, good.der, static_cast<quint32>(derSize + 1)),
         PackageFault::Damaged, damagedText},
        {"a signature length one too short",
         Layout::join(good.content, good.der, static_cast<quint32>(derSize - 1)),
         PackageFault::Damaged, damagedText},
        {"garbage in place of the signature",
         Layout::join(good.content, QByteArray(derSize, '\x30'), static_cast<quint32>(derSize)),
         PackageFault::Damaged, damagedText},
        {"a piece cut out of the program",
         Layout{good.content.left(100) + good.content.mid(110), good.der}.joined(),
         PackageFault::Altered, alteredText},
        {"a byte added to the program", Layout{good.content + 'x', good.der}.joined(),
         PackageFault::Altered, alteredText},
        {"the first program byte changed", Layout{flipped(good.content, 0), good.der}.joined(),
         PackageFault::Altered, alteredText},
        {"a program byte past the first blocks changed",
         Layout{flipped(good.content, 150001), good.der}.joined(), PackageFault::Altered,
         alteredText},
        {"the signature value changed",
         Layout{good.content, flipped(good.der, derSize - 1)}.joined(), PackageFault::Altered,
         alteredText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file serves all cases; writeAll truncates it, so a short package has no bytes
        // of the one before.
        writeAll(path(QStringLiteral("damaged")), c.package);
        expectVerdict(path(QStringLiteral("damaged")), pki.trust(), refused(c.fault, c.text));
    }
}

// Packages signed by the openssl command instead of signPackage: the format is plain CMS, and
// only its detached, single-signer form with the certificate inside is a package signature.
TEST_F(PackageSignatureTest, SignaturesOfTheOpensslCommand) {
    writeAll(path(QStringLiteral("program")), program());
    // -binary keeps openssl from turning line ends into CRLF, which would give a digest of other
    // bytes than the package holds. The file names without a folder are relative to the folder
    // given to runOpenssl.
    const QStringList sign = {QStringLiteral("cms"),           QStringLiteral("-sign"),
                              QStringLiteral("-binary"),       QStringLiteral("-md"),
                              QStringLiteral("sha256"),        QStringLiteral("-outform"),
                              QStringLiteral("DER"),           QStringLiteral("-in"),
                              QStringLiteral("program"),       QStringLiteral("-out"),
                              QStringLiteral("signature.der"), QStringLiteral("-signer"),
                              pki.certFile(Signer::Publisher), QStringLiteral("-inkey"),
                              pki.keyFile(Signer::Publisher)};
    const std::optional<Refusal> damaged =
        refused(PackageFault::Damaged, QStringLiteral("has a damaged signature"));
    // The options are appended to sign, so another -signer and -inkey pair adds a second signer.
    // Without signed attributes the signature covers the program's digest directly, and that form
    // passes too.
    const struct {
        const char* what;
        QStringList options;
        std::optional<Refusal> verdict;
    } cases[] = {
        {"detached", {}, std::nullopt},
        {"detached without signed attributes", {QStringLiteral("-noattr")}, std::nullopt},
        {"with the program inside", {QStringLiteral("-nodetach")}, damaged},
        {"without the signer's certificate", {QStringLiteral("-nocerts")}, damaged},
        {"by two signers",
         {QStringLiteral("-signer"), pki.certFile(Signer::OtherPublisher), QStringLiteral("-inkey"),
          pki.keyFile(Signer::OtherPublisher)},
         damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runOpenssl(sign + c.options, dir.path());
        const QByteArray der = readAll(path(QStringLiteral("signature.der")));
        // openssl writes just the signature; the program before it and the trailer after it are
        // put on here.
        writeAll(path(QStringLiteral("package")),
                 Layout::join(program(), der, static_cast<quint32>(der.size())));
        expectVerdict(path(QStringLiteral("package")), pki.trust(), c.verdict);
    }
}

TEST_F(PackageSignatureTest, TheTrustSettingsDecideWhomToTrust) {
    // The names differ so that the second package does not replace the first.
    const QString publisherPackage = signedProgram(Signer::Publisher, QStringLiteral("p"));
    const QString chainedPackage = signedProgram(Signer::ChainedPublisher, QStringLiteral("c"));
    const QString both = path(QStringLiteral("both.pem"));
    // The certificate that matters comes second, so a pass shows that reading does not stop at the
    // first one.
    writeAll(both, readAll(pki.certFile(Signer::Stranger)) + readAll(pki.caFile()));
    const QString missing = path(QStringLiteral("missing.pem"));
    // A PEM file that can be read but holds a key, not a certificate.
    const QString keyOnly = pki.keyFile(Signer::Publisher);
    const QString publisher = pki.publisher();
    // A trust value is the anchors file and then the publisher. Leaving either empty refuses the
    // package instead of lifting that check, and the publisher has to match letter for letter: the
    // right name in lower case is foreign.
    const struct {
        const char* what;
        QString package;
        PackageTrust trust;
        std::optional<Refusal> verdict;
    } cases[] = {
        {"several anchors", publisherPackage, {both, publisher}, std::nullopt},
        // An anchor counts as it stands, whether a root or not.
        {"an intermediate as the anchor",
         chainedPackage,
         {pki.intermediateFile(), publisher},
         std::nullopt},
        {"another root",
         publisherPackage,
         {pki.certFile(Signer::Stranger), publisher},
         refused(PackageFault::Untrusted,
                 untrustedBecause(QStringLiteral("unable to get local issuer certificate")))},
        {"an anchors file that is not there",
         publisherPackage,
         {missing, publisher},
         refused(PackageFault::Untrusted,
                 untrustedBecause(QStringLiteral("the trusted certificates \"%1\" cannot be "
                                                 "read: No such file or directory")
                                      .arg(missing)))},
        {"an anchors file without certificates",
         publisherPackage,
         {keyOnly, publisher},
         refused(PackageFault::Untrusted,
                 untrustedBecause(QStringLiteral("the file of trusted certificates \"%1\" holds "
                                                 "no certificate")
                                      .arg(keyOnly)))},
        {"no anchors file",
         publisherPackage,
         {QString(), publisher},
         refused(PackageFault::Untrusted,
                 untrustedBecause(QStringLiteral("no file of trusted certificates is set")))},
        {"the publisher in other letter case",
         publisherPackage,
         {pki.caFile(), publisher.toLower()},
         refused(PackageFault::ForeignPublisher,
                 QStringLiteral("is signed by \"%1\", not by \"%2\"")
                     .arg(publisher, publisher.toLower()))},
        {"no publisher",
         publisherPackage,
         {pki.caFile(), QString()},
         refused(PackageFault::Untrusted,
                 untrustedBecause(QStringLiteral("no publisher to trust is set")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectVerdict(c.package, c.trust, c.verdict);
    }
}

// The certificates a signature carries help reach an anchor; without them the way is lost.
TEST_F(PackageSignatureTest, ASignatureWithoutItsIntermediateReachesNoAnchor) {
    writeAll(path(QStringLiteral("program")), program());
    // No chain is passed, so the package carries the signer's certificate alone. The same signer
    // passes in TheSignersCertificateDecides, where pki.sign makes the package.
    signPackage(path(QStringLiteral("program")), path(QStringLiteral("package")),
                pki.keyFile(Signer::ChainedPublisher), pki.certFile(Signer::ChainedPublisher));
    // The issuer of the signer's certificate is found neither in the package nor among the
    // anchors.
    expectVerdict(path(QStringLiteral("package")), pki.trust(),
                  refused(PackageFault::Untrusted,
                          untrustedBecause(QStringLiteral("unable to get local issuer "
                                                          "certificate"))));
}

TEST_F(PackageSignatureTest, APackageThatCannotBeReadSaysWhy) {
    // A missing file gives the system's words; a folder, which does exist, gets a reason of its
    // own.
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {path(QStringLiteral("missing")), QStringLiteral("No such file or directory")},
        {dir.path(), QStringLiteral("it is not a file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        expectVerdict(
            c.path, pki.trust(),
            refused(PackageFault::Unreadable, QStringLiteral("cannot be read: ") + c.reason));
    }
}

// The loader stops at the program's end, so a signed program runs as it did; a shell script
// reads on line by line, and so ends with "exit" before the signature.
TEST_F(PackageSignatureTest, SignedProgramsStillRun) {
    // Needs echo as a file and not as a shell builtin, since its bytes are read and signed.
    const QString echo = QStandardPaths::findExecutable(QStringLiteral("echo"));
    ASSERT_FALSE(echo.isEmpty());
    // The run passes ok as an argument. echo prints it, while the script ignores it and prints its
    // own ok, so both cases expect the same output.
    const struct {
        const char* what;
        QByteArray program;
    } cases[] = {
        {"a compiled program", readAll(echo)},
        {"a shell script", QByteArray("#!/bin/sh\necho ok\nexit 0\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(path(QStringLiteral("program")), c.program);
        pki.sign(path(QStringLiteral("program")), path(QStringLiteral("signed")));
        expectVerdict(path(QStringLiteral("signed")), pki.trust(), std::nullopt);
        // The program was written without execute rights, so its package has none either and could
        // not be started.
        QFile::setPermissions(path(QStringLiteral("signed")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess run;
        run.start(path(QStringLiteral("signed")), {QStringLiteral("ok")});
        // False also when the program could not be started or took over 30 seconds; exit code and
        // output mean something just after a real end.
        ASSERT_TRUE(run.waitForFinished(30000)) << run.errorString().toStdString();
        EXPECT_EQ(run.exitCode(), 0);
        EXPECT_EQ(run.readAllStandardOutput(), QByteArray("ok\n"));
    }
}

TEST_F(PackageSignatureTest, SigningKeepsTheProgramAndGivesThePackageItsMode) {
    // The owner's execute bit decides: 0640 gives 0644 and 0700 gives 0755. The rest of the
    // input's mode is not copied.
    const struct {
        QFile::Permissions input;
        unsigned packageMode;
    } cases[] = {
        {QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup, 0644},
        {QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packageMode);
        // The mode is set after writing, as the second round opens the existing file and would
        // otherwise keep the mode of the first.
        writeAll(path(QStringLiteral("program")), program(), c.input);
        pki.sign(path(QStringLiteral("program")), path(QStringLiteral("package")));
        EXPECT_EQ(Layout::of(readAll(path(QStringLiteral("package")))).content, program());
        // Signing must not touch its input when the output has another name.
        EXPECT_EQ(readAll(path(QStringLiteral("program"))), program());
        // In the second round the package is already there with 0644 and has to come out as 0755,
        // so the mode of the replaced file must not be kept.
        EXPECT_EQ(modeOf(path(QStringLiteral("package"))), c.packageMode);
    }
    // In place: the program becomes its own package.
    pki.sign(path(QStringLiteral("program")), path(QStringLiteral("program")));
    expectVerdict(path(QStringLiteral("program")), pki.trust(), std::nullopt);
    // The list comes sorted by name. Anything further, such as a visible temporary file, would
    // break the match.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("package"), QStringLiteral("program")}));
}

TEST_F(PackageSignatureTest, SigningRefusesWhatItCannotUseAndLeavesNothingBehind) {
    const QString in = path(QStringLiteral("program"));
    writeAll(in, program());
    const QString encryptedKey = path(QStringLiteral("encrypted.key"));
    // Stores the same key again under a passphrase. signPackage is given none, so it has to refuse
    // this file.
    runOpenssl({QStringLiteral("pkey"), QStringLiteral("-in"), pki.keyFile(Signer::Publisher),
                QStringLiteral("-aes256"), QStringLiteral("-passout"), QStringLiteral("pass:x"),
                QStringLiteral("-out"), encryptedKey},
               dir.path());
    const QString key = pki.keyFile(Signer::Publisher);
    const QString cert = pki.certFile(Signer::Publisher);
    const QString missing = path(QStringLiteral("missing"));
    const QString out = path(QStringLiteral("package"));
    // The class name expected by the cases with a wrong input; the case with a wrong output folder
    // expects EFCreateError.
    const QString unreadable = QStringLiteral("EPackageSignatureError");
    // Each case starts from valid values and puts one wrong one in their place. Where the key path
    // stands as cert too, the file is PEM but holds no certificate. A key that does not fit its
    // certificate also counts as Unreadable, though both files can be read. The 2 in the last
    // message is ENOENT, the system's number for a missing file or folder.
    const struct {
        const char* what;
        QString in, out, key, cert;
        QStringList chain;
        QString className;
        QString message;
    } cases[] = {
        {"a key file that is not there",
         in,
         out,
         missing,
         cert,
         {},
         unreadable,
         QStringLiteral("The key file \"%1\" cannot be read: No such file or directory")
             .arg(missing)},
        {"an encrypted key",
         in,
         out,
         encryptedKey,
         cert,
         {},
         unreadable,
         QStringLiteral("The key file \"%1\" holds no unencrypted PEM private key")
             .arg(encryptedKey)},
        {"a certificate file without a certificate",
         in,
         out,
         key,
         key,
         {},
         unreadable,
         QStringLiteral("The certificate file \"%1\" holds no PEM certificate").arg(key)},
        {"a chain file that is not there",
         in,
         out,
         key,
         cert,
         {missing},
         unreadable,
         QStringLiteral("The certificate file \"%1\" cannot be read: No such file or directory")
             .arg(missing)},
        {"the key of another certificate",
         in,
         out,
         pki.keyFile(Signer::OtherPublisher),
         cert,
         {},
         unreadable,
         QStringLiteral("The key \"%1\" does not belong to the certificate \"%2\"")
             .arg(pki.keyFile(Signer::OtherPublisher), cert)},
        {"a program that is not there",
         missing,
         out,
         key,
         cert,
         {},
         unreadable,
         QStringLiteral("The file \"%1\" cannot be read: No such file or directory").arg(missing)},
        {"a folder as the program",
         dir.path(),
         out,
         key,
         cert,
         {},
         unreadable,
         QStringLiteral("The file \"%1\" cannot be read: it is not a file").arg(dir.path())},
        {"a package in a folder that is not there",
         in,
         missing + QStringLiteral("/package"),
         key,
         cert,
         {},
         QStringLiteral("EFCreateError"),
         QStringLiteral("Cannot create file \"%1/package\". 2, No such file or directory")
             .arg(missing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            signPackage(c.in, c.out, c.key, c.cert, c.chain);
            ADD_FAILURE() << "signed";
        } catch (const EPackageSignatureError& e) {
            // Caught apart because it has a fault to check. The class name is compared in both
            // handlers, so an error of the wrong kind fails whichever one takes it.
            EXPECT_EQ(e.fault(), PackageFault::Unreadable);
            EXPECT_EQ(e.className(), c.className);
            EXPECT_EQ(e.message(), c.message);
        } catch (const Exception& e) {
            EXPECT_EQ(e.className(), c.className);
            EXPECT_EQ(e.message(), c.message);
        }
        // Checked after each case: no package has appeared, and the two inputs made above are
        // still there.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                  (QStringList{QStringLiteral("encrypted.key"), QStringLiteral("program")}));
    }
}

// --- the signing command ---

struct CommandResult {
    // Stays -1 when the command does not end normally, which differs from the 0, 1 and 2 that the
    // tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the command to its end and collects both outputs as text. KVSIGN_EXECUTABLE is a macro that
// has to be defined as a string literal, since QStringLiteral takes nothing else.
CommandResult kvsign(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(KVSIGN_EXECUTABLE), arguments);
    // Closes standard input, so that a command that reads it meets the end of input instead of
    // waiting.
    process.closeWriteChannel();
    CommandResult run;
    // A command that cannot start, runs over 60 seconds or crashes ends up here. The failure is
    // added without stopping, as the function returns a value, and the -1 then fails the caller's
    // check as well.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "kvsign did not end normally: " << process.errorString().toStdString();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

using KvsignTest = PackageSignatureTest;

TEST_F(KvsignTest, SignsAndChecksPackages) {
    writeAll(path(QStringLiteral("applet")), program());
    const QString package = path(QStringLiteral("applet.signed"));
    // The second case uses the --key=FILE form and passes the intermediate certificate, without
    // which the anchor given to --trust could not be reached.
    const struct {
        const char* what;
        QStringList arguments;
    } cases[] = {
        {"signed by the publisher",
         {QStringLiteral("--key"), pki.keyFile(Signer::Publisher), QStringLiteral("--cert"),
          pki.certFile(Signer::Publisher)}},
        {"signed through an intermediate",
         {QStringLiteral("--key=") + pki.keyFile(Signer::ChainedPublisher),
          QStringLiteral("--cert=") + pki.certFile(Signer::ChainedPublisher),
          QStringLiteral("--chain"), pki.intermediateFile()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The program to read and the package to write come last, after the options.
        const CommandResult signing =
            kvsign(c.arguments + QStringList{path(QStringLiteral("applet")), package});
        EXPECT_EQ(signing.exitCode, 0) << signing.err.toStdString();
        // Success is silent on both outputs.
        EXPECT_EQ(signing.out + signing.err, QString());

        // Ends with an option that still lacks its value: the two calls below append the
        // publisher's name first and then the package.
        const QStringList verify = {QStringLiteral("--verify"), QStringLiteral("--trust"),
                                    pki.caFile(), QStringLiteral("--publisher")};
        const CommandResult passed = kvsign(verify + QStringList{pki.publisher(), package});
        EXPECT_EQ(passed.exitCode, 0) << passed.err.toStdString();
        // The command is given no display name for the package, so it shows the path, here and in
        // the refusal below.
        EXPECT_EQ(passed.out, QStringLiteral("%1: signed by %2\n").arg(package, pki.publisher()));
        EXPECT_EQ(passed.err, QString());

        const CommandResult rejected =
            kvsign(verify + QStringList{QStringLiteral("Someone Else"), package});
        // 1 stands for a refused package, while wrong usage gives 2.
        EXPECT_EQ(rejected.exitCode, 1);
        EXPECT_EQ(rejected.out, QString());
        EXPECT_EQ(rejected.err,
                  QStringLiteral("kvsign: The package \"%1\" is signed by \"%2\", not by "
                                 "\"Someone Else\"\n")
                      .arg(package, pki.publisher()));
    }
}

TEST_F(KvsignTest, HelpExplainsTheFormatAndTheOptions) {
    const CommandResult help = kvsign({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // Fragments rather than the whole text, so that the wording around them can change without
    // breaking the test.
    for (const char* text : {"Usage: kvsign --key KEY --cert CERT", "--verify", "--chain FILE",
                             "~Package signature appended~", "openssl req"}) {
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(text))) << text;
    }
    // Help that was asked for goes to standard output; the usage shown after an error goes to
    // standard error.
    EXPECT_EQ(help.err, QString());
}

TEST_F(KvsignTest, WrongUsageShowsTheUsage) {
    const QString key = pki.keyFile(Signer::Publisher);
    const QString cert = pki.certFile(Signer::Publisher);
    // In order: no arguments, an unknown option, an option without its value, one file where two
    // are needed, --key given twice, --verify without --publisher, and --verify together with
    // --key. The test makes no files named in, out or package; the arguments alone have to be
    // enough for the refusal.
    const QStringList cases[] = {
        {},
        {QStringLiteral("--bogus")},
        {QStringLiteral("--key")},
        {QStringLiteral("--key"), key, QStringLiteral("--cert"), cert, QStringLiteral("in")},
        {QStringLiteral("--key"), key, QStringLiteral("--key"), key, QStringLiteral("--cert"), cert,
         QStringLiteral("in"), QStringLiteral("out")},
        {QStringLiteral("--verify"), QStringLiteral("--trust"), pki.caFile(),
         QStringLiteral("package")},
        {QStringLiteral("--verify"), QStringLiteral("--trust"), pki.caFile(),
         QStringLiteral("--publisher"), pki.publisher(), QStringLiteral("--key"), key,
         QStringLiteral("package")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const CommandResult run = kvsign(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("kvsign: "))) << run.err.toStdString();
        // The leading line break shows that the usage starts on a line of its own after the
        // message.
        EXPECT_TRUE(run.err.contains(QStringLiteral("\nUsage: kvsign "))) << run.err.toStdString();
        EXPECT_EQ(run.out, QString());
    }
}

TEST_F(KvsignTest, AKeyOfAnotherCertificateLeavesNoPackage) {
    writeAll(path(QStringLiteral("applet")), program());
    const QString key = pki.keyFile(Signer::OtherPublisher);
    const QString cert = pki.certFile(Signer::Publisher);
    const CommandResult run =
        kvsign({QStringLiteral("--key"), key, QStringLiteral("--cert"), cert,
                path(QStringLiteral("applet")), path(QStringLiteral("applet.signed"))});
    // 1 and not 2: the arguments are well formed, but the files they name do not belong together.
    EXPECT_EQ(run.exitCode, 1);
    // The words of signPackage, with the command's name before them and a line break after.
    EXPECT_EQ(run.err, QStringLiteral("kvsign: The key \"%1\" does not belong to the certificate "
                                      "\"%2\"\n")
                           .arg(key, cert));
    // applet was written by the test itself, so neither the package nor a visible temporary file
    // was left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("applet")});
}

} // namespace
} // namespace test
} // namespace kv
