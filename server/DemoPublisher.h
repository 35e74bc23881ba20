#pragma once

#include "common/Exceptions.h"

#include <QString>

namespace kv::platform {

// The demo publisher could not be made; the message says why.
KV_DECLARE_EXCEPTION(EDemoPublisherError, Exception);

// The files of the demo's applet publisher: a root the agent trusts and the certificate and
// key the demo applets are signed with.
struct DemoPublisher {
    QString rootsFile; // "ca.pem": the self-signed root, the agent's "publisherroots"
    QString certFile;  // "publisher.pem", issued by the root for code signing
    QString keyFile;   // "publisher.key", readable by its owner only
    QString name;      // the certificate's common name, the agent's "publisher"
};

// The common name of the demo publisher's certificate.
extern const QString kDemoPublisherName;

// The demo publisher in folder (created, mode 0700, when missing): kept when its three files
// are there, otherwise made anew with EC P-256 keys, a root "KV Demo Root CA" valid for 10
// years and the publisher's certificate valid for 5. The root's key is not kept, so nothing
// else can ever be issued under it. Throws EDemoPublisherError.
//
//   DemoPublisher publisher = ensureDemoPublisher(dataDir + "/publisher");
//   kv::signPackage(applet, out, publisher.keyFile, publisher.certFile);
DemoPublisher ensureDemoPublisher(const QString& folder);

} // namespace kv::platform
