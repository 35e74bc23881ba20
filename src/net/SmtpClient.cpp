/*
 * Builds a plain-text mail in memory and hands it to an SMTP server through libcurl. send checks
 * the host and both addresses, lets formatMailMessage produce the header and the encoded body, and
 * runs one blocking transfer during which onRead copies the bytes out of an Upload. The text
 * helpers keep a line break in the subject or an address from starting a header line of its own.
 * What the library, the checks or the server refuse ends in an ESMTPException.
 */
#include "SmtpClient.h"

#include "common/Exceptions.h"
#include "net/CurlLibrary.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kv::net {

namespace {

// unique_ptr does not call its deleter for a null handle, so a failed easyInit needs no special
// case.
struct EasyCleanup {
    void operator()(CURL* handle) const { curlLibrary().easyCleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using List = std::unique_ptr<curl_slist, CurlListFree>;

// CR LF stands first among the alternatives so that it counts as one break, not as two with an
// empty line between.
const QRegularExpression& lineBreaks() {
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    return breaks;
}

// Header fields stay within 78 characters: "Subject: " plus one encoded word, or a folded line.
constexpr qsizetype kPlainSubjectLimit = 69;
// 42 bytes become 56 base64 characters; with the 12 of "=?UTF-8?B?" and "?=" that is 68, and 77
// after "Subject: ".
constexpr qsizetype kEncodedWordBytes = 42;
// Quoted-printable lines are at most 76 characters, the soft break "=" included.
constexpr qsizetype kQuotedLineLimit = 75;

// Text containing "=?" could be taken for an encoded word by the reader, so it is encoded even
// when it is ASCII.
bool isPlainHeaderText(const QString& text) {
    if (text.size() > kPlainSubjectLimit || text.contains(QStringLiteral("=?"))) {
        return false;
    }
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

// RFC 2047 encoded words of whole UTF-8 characters, one per folded line.
QByteArray encodedWords(const QByteArray& utf8) {
    QByteArray result;
    qsizetype start = 0;
    while (start < utf8.size()) {
        // If a two-byte character sits at bytes 41 and 42, the cut at 42 would split it; end steps
        // back to 41 and the character opens the next word. Keeping at least one byte per word
        // makes the loop end even on malformed input.
        qsizetype end = std::min(start + kEncodedWordBytes, utf8.size());
        // Continuation bytes (10xxxxxx) belong to the character before them.
        while (end < utf8.size() && end > start + 1 &&
               (static_cast<unsigned char>(utf8.at(end)) & 0xc0) == 0x80) {
            --end;
        }
        // Readers drop the white space between adjacent encoded words, so the fold adds no blank
        // to the subject.
        if (!result.isEmpty()) {
            result += "\r\n ";
        }
        result += "=?UTF-8?B?" + utf8.mid(start, end - start).toBase64() + "?=";
        start = end;
    }
    return result;
}

QByteArray subjectField(const QString& subject) {
    const QString oneLine = subject.split(lineBreaks()).join(u' ');
    if (isPlainHeaderText(oneLine)) {
        return oneLine.toLatin1();
    }
    return encodedWords(oneLine.toUtf8());
}

// Encodes one line without its line end: "a=b " becomes "a=3Db=20". A blank at the end is encoded
// because mail systems may strip it there.
QByteArray quotedPrintableLine(const QByteArray& line) {
    QByteArray result;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line.at(i));
        const bool last = i + 1 == line.size();
        // A leading dot is encoded so no SMTP end-of-data or dot-stuffing question arises.
        const bool literal =
            (byte >= 33 && byte <= 126 && byte != '=' && !(byte == '.' && i == 0)) ||
            ((byte == ' ' || byte == '\t') && !last);
        const QByteArray token =
            literal ? QByteArray(1, static_cast<char>(byte))
                    : '=' + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
        // Tested before the token is added, so a "=XX" is never torn apart: after 73 characters a
        // three-character token moves to the next line.
        if (result.size() - lineStart + token.size() > kQuotedLineLimit) {
            result += "=\r\n";
            lineStart = result.size();
        }
        result += token;
    }
    return result;
}

QByteArray quotedPrintable(const QString& body) {
    QStringList lines = body.split(lineBreaks());
    // "a\n" splits into "a" and an empty string, which would go out as an extra blank line. An
    // empty body gives no lines at all.
    if (lines.last().isEmpty()) {
        lines.removeLast(); // the body's own last line end
    }
    QByteArray result;
    for (const QString& line : lines) {
        result += quotedPrintableLine(line.toUtf8());
        result += "\r\n";
    }
    return result;
}

// An address goes into the SMTP envelope as it stands: nothing that could end or extend it.
QByteArray envelopeAddress(const QString& address, const char* role) {
    // Blanks and control characters up to 0x20 include CR and LF, which would also break the From
    // and To fields. Characters beyond ASCII pass and go out as UTF-8.
    const bool sendable =
        !address.isEmpty() && std::none_of(address.begin(), address.end(), [](QChar c) {
            return c.unicode() <= 0x20 || c.unicode() == 0x7f || c == u'<' || c == u'>' ||
                   c == u',';
        });
    if (!sendable) {
        throw ESMTPException(
            QStringLiteral("The %1 address \"%2\" cannot be sent to")
                .arg(QString::fromLatin1(role), address.split(lineBreaks()).join(u' ')));
    }
    return address.toUtf8();
}

struct Upload {
    QByteArray data;
    qsizetype sent = 0;
};

// libcurl calls this until it returns 0, the end of the mail. With a 16384-byte buffer, 20000
// bytes go out as 16384, 3616 and then 0.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const size_t n =
        std::min(size * count, static_cast<size_t>(upload->data.size() - upload->sent));
    std::memcpy(buffer, upload->data.constData() + upload->sent, n);
    upload->sent += static_cast<qsizetype>(n);
    return n;
}

} // namespace

// Checks the addresses itself, since it can be called without send; a bad one throws
// ESMTPException.
QByteArray formatMailMessage(const MailMessage& message, const QDateTime& date) {
    QByteArray mail;
    mail += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    mail += "From: " + envelopeAddress(message.sender, "sender") + "\r\n";
    mail += "To: " + envelopeAddress(message.recipient, "recipient") + "\r\n";
    mail += "Subject: " + subjectField(message.subject) + "\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: quoted-printable\r\n";
    mail += "\r\n";
    mail += quotedPrintable(message.body);
    return mail;
}

SmtpClient::SmtpClient(QString host, quint16 port) : m_host(std::move(host)), m_port(port) {}

void SmtpClient::send(const MailMessage& message) const {
    const QString server = QStringLiteral("%1:%2").arg(m_host).arg(m_port);
    const CurlLibrary* loaded = nullptr;
    // A library that cannot be loaded is reported as a mail error, so callers have one exception
    // type to handle.
    try {
        loaded = &curlLibrary();
    } catch (const EOSError& e) {
        throw ESMTPException(QStringLiteral("%1 - SMTP:%2").arg(e.message(), server));
    }
    const CurlLibrary& curl = *loaded;
    QUrl url;
    url.setScheme(QStringLiteral("smtp"));
    url.setHost(m_host, QUrl::StrictMode);
    url.setPort(m_port);
    if (m_host.isEmpty() || !url.isValid()) {
        throw ESMTPException(
            QStringLiteral("The mail server \"%1\" is not a host name").arg(m_host));
    }
    const QByteArray from = '<' + envelopeAddress(message.sender, "sender") + '>';
    // libcurl copies the string into the list, so the temporary may go, but it does not copy the
    // list for the transfer. Being declared before easy, the list is freed after the handle.
    List recipients(curl.slistAppend(
        nullptr, ('<' + envelopeAddress(message.recipient, "recipient") + '>').constData()));
    Upload upload{formatMailMessage(message, QDateTime::currentDateTime()), 0};

    Easy easy(curl.easyInit());
    if (!easy || !recipients) {
        throw ESMTPException(
            QStringLiteral("The mail library could not start a transfer - SMTP:%1").arg(server));
    }
    CURL* h = easy.get();
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toEncoded();
    curl.easySetopt(h, CURLOPT_URL, urlBytes.constData());
    curl.easySetopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    // Straight to the server: the mail server is chosen for where the workstation is.
    curl.easySetopt(h, CURLOPT_PROXY, "");
    curl.easySetopt(h, CURLOPT_MAIL_FROM, from.constData());
    curl.easySetopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    // With a recipient set, this makes libcurl send a mail rather than a command such as VRFY.
    curl.easySetopt(h, CURLOPT_UPLOAD, 1L);
    curl.easySetopt(h, CURLOPT_READFUNCTION, &onRead);
    curl.easySetopt(h, CURLOPT_READDATA, &upload);
    curl.easySetopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
    curl.easySetopt(h, CURLOPT_ERRORBUFFER, error);
    curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easySetopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // Gives up after 120 seconds below one byte per second; a slow transfer that keeps moving has
    // no overall limit.
    curl.easySetopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easySetopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
    // One connection per mail, closed (QUIT) when the handle goes, whatever happened.
    curl.easySetopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl.easySetopt(h, CURLOPT_FORBID_REUSE, 1L);
    const CURLcode code = curl.easyPerform(h);
    if (code != CURLE_OK) {
        // libcurl may leave the buffer empty; the general text for the code is used then.
        const QString detail = error[0] != '\0' ? QString::fromUtf8(error)
                                                : QString::fromUtf8(curl.easyStrerror(code));
        throw ESMTPException(QStringLiteral("%1 - SMTP:%2").arg(detail, server));
    }
}

} // namespace kv::net
