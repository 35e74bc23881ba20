// kvsign: signs applet packages for the platform to offer, and checks signed ones.
#include "common/Exceptions.h"
#include "os/PackageSignature.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

// Goes to stderr after a usage error and to stdout for --help. The text starts right after the
// opening parenthesis, so no blank line comes first; kHelp does start with a line break, which
// sets it apart when both are printed.
constexpr char kUsage[] = R"(Usage: kvsign --key KEY --cert CERT [--chain FILE]... IN OUT
       kvsign --verify --trust ANCHORS --publisher NAME FILE
       kvsign --help
)";

// Describes the options parse accepts and the statuses main returns, so a change to either has to
// be made here too.
constexpr char kHelp[] = R"(
Signs an applet package for the platform to offer, or checks a signed one as the agent does
before it runs it.

A signed package is the program's bytes, then its publisher's signature: a CMS (PKCS#7)
SignedData in DER form, detached, SHA-256, over exactly those bytes; then the signature's
length as 4 bytes big-endian and the line "~Package signature appended~". A program's loader
ignores the bytes after the program, so a signed program still runs; a shell script must end
with "exit", or the shell reads on into the signature.

Signing:
  --key KEY          the publisher's private key (PEM, not encrypted)
  --cert CERT        the publisher's certificate (PEM): its common name is the publisher's
                     name, and it must carry the extended key usage codeSigning; further
                     certificates in the file travel with the signature
  --chain FILE       intermediate CA certificates (PEM) to carry in the signature; repeatable
  IN OUT             the program, and the signed package to write (OUT may be IN); OUT is
                     replaced only once complete, mode 0755 when IN is executable, else 0644

Checking:
  --verify           check FILE instead of signing
  --trust ANCHORS    the certificates trusted as anchors (PEM, one or more)
  --publisher NAME   the common name the signer's certificate must carry
  FILE passes when its bytes are the ones signed, the signer is NAME, and the signer's
  certificate leads to one of ANCHORS (with the certificates the signature carries), is valid
  now and carries codeSigning.

Exit status: 0 done, 1 the package or a file was refused, 2 wrong usage.

Example, a publisher with a root of its own:
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
      -subj "/CN=Example Root" -keyout root.key -out root.pem
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -subj "/CN=Example Publisher" -keyout publisher.key -out publisher.csr
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >codesign.ext
  openssl x509 -req -in publisher.csr -CA root.pem -CAkey root.key -CAcreateserial \
      -days 365 -extfile codesign.ext -out publisher.pem
  kvsign --key publisher.key --cert publisher.pem myapplet myapplet.signed
  kvsign --verify --trust root.pem --publisher "Example Publisher" myapplet.signed
)";

// Converts to the locale's encoding, the reverse of how main reads the arguments, so file names
// are printed as they were typed.
void print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
}

// Returns the exit status for wrong usage, so that main can pass it straight on.
int usageError(const QString& problem) {
    print(stderr, QStringLiteral("kvsign: %1\n").arg(problem));
    std::fputs(kUsage, stderr);
    return 2;
}

// The optional fields tell an option that was not given from one with an empty value: "--key="
// counts as given.
struct Options {
    bool help = false;
    bool verify = false;
    std::optional<QString> key;
    std::optional<QString> cert;
    QStringList chain;
    std::optional<QString> trust;
    std::optional<QString> publisher;
    QStringList files;
};

// Reads the arguments into options; returns what is wrong with them, or nothing.
std::optional<QString> parse(const QStringList& arguments, Options& options) {
    bool optionsEnd = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        // Files and options may be mixed in any order. A lone "-" counts as a file, and so does
        // everything after the first "--", even a name that starts with a dash.
        if (optionsEnd || !argument.startsWith(u'-') || argument == QStringLiteral("-")) {
            options.files.append(argument);
            continue;
        }
        if (argument == QStringLiteral("--")) {
            optionsEnd = true;
            continue;
        }
        // Reading goes on after --help, so an unknown option later in the line is still an error.
        if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            options.help = true;
            continue;
        }
        if (argument == QStringLiteral("--verify")) {
            options.verify = true;
            continue;
        }
        // "--name VALUE" or "--name=VALUE".
        std::optional<QString> value;
        // Splits at the first "=", so "--key=a=b" gives the option "--key" and the value "a=b".
        // The value is copied before truncate cuts it off. The flags were matched whole above, so
        // "--verify=1" gets this far and is refused as unknown.
        if (const qsizetype eq = argument.indexOf(u'='); eq > 0) {
            value = argument.mid(eq + 1);
            argument.truncate(eq);
        }
        // Points at the field for an option that may be given once. It stays null for --chain, the
        // one that may be repeated.
        std::optional<QString>* single = nullptr;
        if (argument == QStringLiteral("--key")) {
            single = &options.key;
        } else if (argument == QStringLiteral("--cert")) {
            single = &options.cert;
        } else if (argument == QStringLiteral("--trust")) {
            single = &options.trust;
        } else if (argument == QStringLiteral("--publisher")) {
            single = &options.publisher;
        } else if (argument != QStringLiteral("--chain")) {
            return QStringLiteral("unknown option \"%1\"").arg(argument);
        }
        // Without "=", the next argument is the value even if it starts with a dash. Advancing i
        // here keeps it from being read again as an option or a file.
        if (!value) {
            if (i + 1 >= arguments.size()) {
                return QStringLiteral("%1 needs a value").arg(argument);
            }
            value = arguments.at(++i);
        }
        if (single == nullptr) {
            options.chain.append(*value);
        } else if (*single) {
            return QStringLiteral("%1 is given twice").arg(argument);
        } else {
            *single = *value;
        }
    }
    // Help needs no other options, so it returns before the checks on which of them belong
    // together.
    if (options.help) {
        return std::nullopt;
    }
    if (options.verify) {
        // The two modes share no options. One from the other mode is refused and not ignored, so a
        // mistyped command does not run as something else.
        if (options.key || options.cert || !options.chain.isEmpty()) {
            return QStringLiteral("--key, --cert and --chain are for signing, not --verify");
        }
        if (!options.trust || !options.publisher) {
            return QStringLiteral("--verify needs --trust and --publisher");
        }
        if (options.files.size() != 1) {
            return QStringLiteral("--verify checks one FILE");
        }
        return std::nullopt;
    }
    if (options.trust || options.publisher) {
        return QStringLiteral("--trust and --publisher are for --verify");
    }
    if (!options.key || !options.cert) {
        return QStringLiteral("signing needs --key and --cert");
    }
    // Main takes the files by position, the first as IN and the second as OUT, so the count must
    // be exact.
    if (options.files.size() != 2) {
        return QStringLiteral("signing needs IN and OUT");
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    Options options;
    // After this, the optionals that the chosen mode needs are known to be set, which is why they
    // are dereferenced below without a test.
    if (const std::optional<QString> problem = parse(arguments, options)) {
        return usageError(*problem);
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    try {
        if (options.verify) {
            const QString& file = options.files.front();
            // A refused package is reported by an exception, so the "signed by" line is reached
            // only when the check has passed.
            kv::verifyPackage(file, file, {*options.trust, *options.publisher});
            print(stdout, QStringLiteral("%1: signed by %2\n").arg(file, *options.publisher));
        } else {
            kv::signPackage(options.files.at(0), options.files.at(1), *options.key, *options.cert,
                            options.chain);
        }
    } catch (const kv::Exception& e) {
        // A refusal ends with status 1, which lets a script tell it from wrong usage, status 2.
        print(stderr, QStringLiteral("kvsign: %1\n").arg(e.message()));
        return 1;
    }
    return 0;
}
