#include "CatalogueDownload.h"

#include "net/ResumableDownload.h"
#include "os/InflatingFile.h"

#include <memory>

namespace kv {

namespace {

// The compressed catalogue inflating into its file. A resumed download goes on feeding the same
// inflater: it holds the state of every compressed byte received so far, so the bytes that
// follow need nothing else kept, and memory stays as flat as without resuming. Starting over
// starts a new file and inflater.
class CatalogueTarget : public net::DownloadTarget {
public:
    explicit CatalogueTarget(const QString& path)
        : m_path(path), m_file(std::make_unique<InflatingFile>(path)) {}
    void write(const char* data, qint64 size) override { m_file->write(data, size); }
    void restart() override {
        m_file.reset(); // its temporary file goes before the next one is made
        m_file = std::make_unique<InflatingFile>(m_path);
    }
    void commit() { m_file->commit(); }

private:
    QString m_path;
    std::unique_ptr<InflatingFile> m_file;
};

} // namespace

void downloadCatalogue(const net::HttpClient& http, const QString& url, const QString& path,
                       const net::TransferEvents& events) {
    CatalogueTarget target(path);
    net::downloadResuming(http, url, target, events);
    target.commit();
}

} // namespace kv
