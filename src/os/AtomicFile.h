#pragma once

#include <QByteArray>
#include <QString>

namespace kv {

// A new file in the folder of path that takes the place of path's directory entry when
// committed; a link at path is replaced, never followed. Without commit() the new file is
// removed, so path stays as it was after any failure. Errors throw EOSError "<errno>, <text>".
//
//   AtomicFileWriter out(folder + "KVEANPRICAT.TXT", 0644);
//   out.write(data, size);                 // as often as needed
//   out.commit();                          // flushed to disk, then renamed over the old file
class AtomicFileWriter {
public:
    // Creates the new file with exactly the permission bits mode, whatever the umask.
    AtomicFileWriter(const QString& path, unsigned mode);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Appends size bytes; a short write (a full disk) throws at once.
    void write(const char* data, qint64 size);
    // Drops what was written: the new file is empty again, for a download that starts over.
    void rewind();
    // Whether commit() waits for the new file to reach the disk: No for files that are
    // fetched again whenever they are used, where the wait buys nothing.
    enum class Sync { ToDisk, No };
    // Flushes the new file (to disk unless told otherwise) and renames it over path.
    void commit(Sync sync = Sync::ToDisk);
    // Gives the new file the permission bits mode.
    void setMode(unsigned mode);

    // The descriptor of the new file, for hints to the kernel (writeback).
    int handle() const { return m_fd; }
    const QString& path() const { return m_path; }
    // Where the new file is until commit(): to check it before it takes path's place.
    QString temporaryPath() const;

private:
    QString m_path;
    QByteArray m_temp;
    int m_fd = -1;
};

// Replaces the file at path with bytes in one step (see AtomicFileWriter).
void writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode = 0600);

// Gives the file a caller named at path the content bytes, for files other programs hand the
// agent: a link is followed to the file it names, and an existing file keeps its permission
// bits (a new one gets newFileMode). The new content replaces the file in one step where its
// folder can take a new file; where it cannot (a writable file in a read-only folder), the
// file is rewritten in place: the space the longer content needs is taken first, and any
// failure puts the old bytes back, so the file never stays half-written. Throws EOSError.
void rewriteFile(const QString& path, const QByteArray& bytes, unsigned newFileMode);

} // namespace kv
