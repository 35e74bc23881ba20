// The package signature check: any bytes must end in a verdict, never a crash or another
// exception. The anchor is the root of the seed packages (valid 2000 to 2126), so a seed that
// is well signed goes all the way through the chain to the digest of its content.
#include "os/PackageSignature.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr char kAnchor[] = R"(-----BEGIN CERTIFICATE-----
MIIBdDCCARqgAwIBAgIUbOSntIDU7DXQBPZ3rd0G6X/MNGgwCgYIKoZIzj0EAwIw
FzEVMBMGA1UEAwwMS1YgRnV6eiBSb290MCAXDTAwMDEwMTAwMDAwMFoYDzIxMjYw
MTAxMDAwMDAwWjAXMRUwEwYDVQQDDAxLViBGdXp6IFJvb3QwWTATBgcqhkjOPQIB
BggqhkjOPQMBBwNCAAQpD90GXXD319ACTPSogUzFZUivHxSHGJYhw//P3LHHcYnH
SEG22F688A7bkBZ+biUeAiwpdLW0CP7Wy4IV6CgPo0IwQDAPBgNVHRMBAf8EBTAD
AQH/MA4GA1UdDwEB/wQEAwICBDAdBgNVHQ4EFgQU06doDlR++Gvr43/7idNctZGs
xp0wCgYIKoZIzj0EAwIDSAAwRQIhALTz2zPWiL58QU5UOhAZR2CviDP3J6MHxa7z
gLQGk6n1AiAlY6cPhqXNhIKIp+9XTjf3aZRr2rHABMNMQRo3X5RgFg==
-----END CERTIFICATE-----
)";

// A file that lives in memory and goes with its descriptor: nothing is left on disk, whatever
// happens to the run.
int memoryFile(const char* name, const void* data, std::size_t size) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) {
            std::abort();
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return fd;
}

QString pathOf(int fd) {
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int anchors = memoryFile("anchors", kAnchor, sizeof kAnchor - 1);
    const int package = memoryFile("package", data, size);
    try {
        kv::verifyPackage(pathOf(package), QStringLiteral("fuzz"),
                          {pathOf(anchors), QStringLiteral("KV Fuzz Publisher")});
    } catch (const kv::EPackageSignatureError&) {
        // a verdict
    }
    ::close(package);
    return 0;
}
