#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// The request file of proxy mode: name=value lines written by another program. Names ignore
// letter case, a value is everything after the first "=", the first line of a name counts, and
// every line is kept so that a failure can be appended to the file as it was.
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

    // Throws EFOpenError "Cannot open file "<path>". <reason>" when the file cannot be read.
    static ProxyRequestFile read(const QString& path);
    static ProxyRequestFile parse(const QByteArray& content);

    // The value of the first line named name; empty when there is none.
    QString value(const QString& name) const;
    void appendException(const QString& message);
    const QStringList& lines() const { return m_lines; }
    // Every line ended by CR LF.
    QByteArray toBytes() const;
    // Replaces the file at path, keeping its permission bits. Throws EFCreateError.
    void write(const QString& path) const;

private:
    QStringList m_lines;
};

} // namespace kv
