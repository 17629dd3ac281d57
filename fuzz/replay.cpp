// Runs a fuzz target over files and directories of inputs without libFuzzer,
// so that the committed corpus runs as an ordinary test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Defined by the fuzz target this is linked with, so each target gets its own replay program.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            // The iterator's order is unspecified, so nothing may depend on which input runs
            // first.
            for (const auto& entry : std::filesystem::directory_iterator(path))
                inputs.push_back(entry.path());
        } else {
            inputs.push_back(path);
        }
    }
    for (const auto& path : inputs) {
        // Binary mode keeps line endings as they are, so that the target gets the file's exact
        // bytes.
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "replay: cannot open %s\n", path.c_str());
            return 1;
        }
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    // No inputs counts as failure, so that an empty corpus directory cannot pass as a test.
    return inputs.empty() ? 1 : 0;
}
