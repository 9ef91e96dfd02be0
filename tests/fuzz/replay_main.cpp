// Corpus replay for a fuzz target built without libFuzzer: feeds every file
// of the given directories (and any files named directly) to
// LLVMFuzzerTestOneInput, in name order, so ctest runs the seed corpus on
// every build. A crash, a sanitizer report or a hang fails the test.
// Host code.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

// The input files named by argv: directories give their regular files.
bool collect(int argc, char **argv, std::vector<fs::path> *out) {
    for (int i = 1; i < argc; i++) {
        fs::path p(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry &e : fs::directory_iterator(p, ec)) {
                if (e.is_regular_file()) {
                    files.push_back(e.path());
                }
            }
            std::sort(files.begin(), files.end());
            out->insert(out->end(), files.begin(), files.end());
        } else if (fs::is_regular_file(p, ec)) {
            out->push_back(p);
        } else {
            fprintf(stderr, "replay: no such file or directory: %s\n", argv[i]);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    if (!collect(argc, argv, &inputs)) {
        return 2;
    }
    if (inputs.empty()) {
        fprintf(stderr, "replay: the corpus is empty\n");
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    for (const fs::path &p : inputs) {
        std::ifstream in(p, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            fprintf(stderr, "replay: cannot read %s\n", p.c_str());
            return 2;
        }
        // An empty input still gets a valid pointer, as libFuzzer gives one.
        static const uint8_t empty = 0;
        LLVMFuzzerTestOneInput(data.empty() ? &empty : data.data(), data.size());
    }
    printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
