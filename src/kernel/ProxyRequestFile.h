#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace kv {

// The request file of proxy mode: name=value lines written by another program. Names ignore
// letter case, a value is everything after the first "=", the first line of a name counts, and
// every line is kept byte for byte, whatever its encoding, so that a failure can be appended to
// the file as it was. Values are read as UTF-8, or as Latin-1 where a line is not UTF-8.
//
//   ProxyRequestFile request = ProxyRequestFile::read(path);
//   if (request.value(u"command"_s) == u"sndord_edi_ih") ...
//   request.appendException(message);
//   request.write(path);                      // all lines, then "exception=...", CR LF each
class ProxyRequestFile {
public:
    // Larger request files are refused: no program writes one, and reading it would only
    // cost memory.
    static constexpr qint64 kMaxSize = 16 * 1024 * 1024;

    // Throws EFOpenError "Cannot open file "<path>". <reason>" when the file cannot be read or is
    // not a regular file.
    static ProxyRequestFile read(const QString& path);
    static ProxyRequestFile parse(const QByteArray& content);

    // The value of the first line named name; empty when there is none.
    QString value(const QString& name) const;
    void appendException(const QString& message);
    // Every line ended by CR LF.
    QByteArray toBytes() const;
    // Gives the file at path (or the file a link there names) these lines, keeping its
    // permission bits; never leaves it half-written. Throws EFCreateError.
    void write(const QString& path) const;

private:
    QList<QByteArray> m_lines;
};

} // namespace kv
