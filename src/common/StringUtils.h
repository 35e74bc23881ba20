#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

// Replaces every occurrence of find, ignoring letter case. Matches are taken from left to right
// without overlapping and inserted text is not searched again; an empty find changes nothing.
// replaceAllText(u"a(TMP)b(tmp)"_s, u"(TMP)"_s, u"/"_s) == u"a/b/"_s
QString replaceAllText(const QString& text, const QString& find, const QString& replacement);

// address with "//" made "/" in one pass, except the two after a scheme's colon ("://").
// collapseDoubleSlashes(u"http://h//a///b"_s) == u"http://h/a//b"_s
QString collapseDoubleSlashes(const QString& address);

// count copies of ch; empty for a count of 0 or less.
QString charString(QChar ch, int count);

// text with copies of ch in front up to width; a text of width or longer is returned whole.
QString padLeft(QChar ch, const QString& text, int width);

// text with copies of ch behind up to width; a text of width or longer is returned whole.
QString padRight(QChar ch, const QString& text, int width);

// The lines of text whose lines end with CR LF or LF alone, as the bytes they hold; the end of
// the last line does not start another one. splitLineBytes("a\r\nb\n") == {"a", "b"}
QList<QByteArray> splitLineBytes(const QByteArray& text);

// splitLineBytes, each line decoded as UTF-8.
QStringList splitLines(const QByteArray& utf8);

// Text another program wrote: UTF-8 where the bytes are valid UTF-8, otherwise Latin-1, the
// code page Windows programs write in. Nothing is replaced, so no byte is lost.
QString decodeCallerText(const QByteArray& bytes);

// The lines as UTF-8 text, each ended by CR LF: the form of the files the agent writes.
QByteArray joinLines(const QStringList& lines);

} // namespace kv
