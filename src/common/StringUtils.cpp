#include "StringUtils.h"

namespace kv {

QString replaceAllText(const QString& text, const QString& find, const QString& replacement) {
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

QStringList splitLines(const QByteArray& utf8) {
    if (utf8.isEmpty()) {
        return {};
    }
    QStringList lines = QString::fromUtf8(utf8).split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
    }
    if (lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QByteArray joinLines(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

} // namespace kv
