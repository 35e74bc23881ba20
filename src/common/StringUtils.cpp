/*
 * Helpers for replacing, padding, splitting and decoding text. The larger ones rest on the
 * smaller: collapseDoubleSlashes on replaceAllText, both pads on charString, splitLines on
 * splitLineBytes.
 */
#include "StringUtils.h"

#include <QStringDecoder>

namespace kv {

QString replaceAllText(const QString& text, const QString& find, const QString& replacement) {
    // An empty find would match at the same position forever.
    if (find.isEmpty()) {
        return text;
    }
    QString result;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(find, from, Qt::CaseInsensitive);
        if (at < 0) {
            break;
        }
        result += QStringView(text).mid(from, at - from);
        result += replacement;
        from = at + find.size();
    }
    // Each match moves from forward by at least one, so 0 means that nothing was found.
    if (from == 0) {
        return text;
    }
    result += QStringView(text).mid(from);
    return result;
}

QString charString(QChar ch, int count) {
    return count > 0 ? QString(count, ch) : QString();
}

QString padLeft(QChar ch, const QString& text, int width) {
    return charString(ch, width - static_cast<int>(text.size())) + text;
}

QString padRight(QChar ch, const QString& text, int width) {
    return text + charString(ch, width - static_cast<int>(text.size()));
}

QList<QByteArray> splitLineBytes(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        if (end < 0) {
            end = text.size();
        }
        // Just one CR is dropped, also from a last line without LF. The comparison with from keeps
        // an empty line from looking at the byte before it.
        if (end > from && text[end - 1] == '\r') {
            --end;
        }
        lines.append(text.mid(from, end - from));
        from = next;
    }
    return lines;
}

QStringList splitLines(const QByteArray& utf8) {
    QStringList lines;
    for (const QByteArray& line : splitLineBytes(utf8)) {
        lines.append(QString::fromUtf8(line));
    }
    return lines;
}

QString decodeCallerText(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error, instead of being held back
    // for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QByteArray joinLines(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

QString collapseDoubleSlashes(const QString& address) {
    const QString schemeMark = QStringLiteral(":\\\\");
    QString result = replaceAllText(address, QStringLiteral("://"), schemeMark);
    result = replaceAllText(result, QStringLiteral("//"), QStringLiteral("/"));
    return replaceAllText(result, schemeMark, QStringLiteral("://"));
}

} // namespace kv
