#pragma once

#include "net/ResumableDownload.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kv {

// What a verified package in the object folder was downloaded as: its address and the
// validators the platform sent with it, kept in a small file beside it ("<name>.validators",
// 0600), so that the next start asks whether it changed instead of downloading it again. The
// file is outside input like any other: read strictly, and anything odd means "download it".
//
//   writeKeptPackage(path, {url, {etag, lastModified}});
//   std::optional<KeptPackage> kept = readKeptPackage(path, url);
struct KeptPackage {
    QString url;
    net::Validators validators;
};

// The record's file for the package at packagePath.
QString keptPackageRecordPath(const QString& packagePath);

// The record's text: four lines, "kvebizcc-kept-package 1", "url <url>", "etag <tag>",
// "last-modified <HTTP date>" (a validator may be empty, not both); none when the address is
// no printable ASCII or the validators cannot be kept.
std::optional<QByteArray> formatKeptPackage(const KeptPackage& kept);
// The record read back; none for anything that is not exactly such a record.
std::optional<KeptPackage> parseKeptPackage(const QByteArray& text);

// The record of the package at packagePath when both exist, the record is readable and it was
// made for url; none otherwise.
std::optional<KeptPackage> readKeptPackage(const QString& packagePath, const QString& url);
// Writes the record beside the package in one step (0600); a package the record cannot
// describe gets none. Throws EFCreateError.
void writeKeptPackage(const QString& packagePath, const KeptPackage& kept);
// Removes the record, so that the package is downloaded whole next time. Throws EFCreateError
// when it exists and cannot be removed.
void forgetKeptPackage(const QString& packagePath);

} // namespace kv
