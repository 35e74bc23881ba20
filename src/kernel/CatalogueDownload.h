#pragma once

#include "net/HttpClient.h"

#include <QString>

namespace kv {

// Downloads the compressed catalogue at url and inflates it into path as it arrives; a download
// that breaks off is resumed where it stopped (see net::downloadResuming). path is replaced only
// by a complete catalogue whose stream and check value hold; after any failure it stays as it
// was. Throws what the download or the inflater throws.
//
//   downloadCatalogue(http, address, folder + "KVEANPRICAT.TXT", events);
void downloadCatalogue(const net::HttpClient& http, const QString& url, const QString& path,
                       const net::TransferEvents& events = {});

} // namespace kv
