// Runs a fuzz target over the empty input and every file of the folders or files given, as
// libFuzzer does when it replays a corpus, for builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void runOne(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char* argv[]) {
    // libFuzzer always tries the empty input first, in a buffer of its own; no seed holds it.
    const std::unique_ptr<std::uint8_t[]> empty(new std::uint8_t[0]);
    LLVMFuzzerTestOneInput(empty.get(), 0);
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    runOne(entry.path());
                    ++count;
                }
            }
        } else {
            runOne(path);
            ++count;
        }
    }
    std::printf("replayed the empty input and %d more\n", count);
    return count > 0 ? 0 : 1;
}
