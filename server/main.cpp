#include "server/CommandLine.h"

#include <malloc.h>

int main(int argc, char* argv[]) {
    // Request bodies are buffers of up to 16 MB. A fixed threshold keeps every large one mapped
    // on its own and unmapped when freed; glibc's moving threshold would serve the next ones
    // from the heap, which keeps what refused bodies took.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return kv::platform::runCommandLine(arguments);
}
