// Runs a fuzz target over files (or every file of the folders) named on
// the command line, for builds without libFuzzer. Fails when an input
// cannot be read; a fault in the target ends the run as it would a fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool RunFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

// Named objects (the logs' mutexes) in a runtime folder of this run, not in
// the machine's; removed at exit, after what the inputs left behind.
static void OwnRuntimeFolder()
{
    const char* set = std::getenv("TARVENIX_RUNTIME_DIR");
    if (set && *set) return;
    const char* base = std::getenv("TMPDIR");
    static std::string folder = std::string(base && *base ? base : "/tmp") + "/tvx-fuzz-runtime-XXXXXX";
    if (!mkdtemp(folder.data())) return;
    setenv("TARVENIX_RUNTIME_DIR", folder.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

int main(int argc, char** argv)
{
    OwnRuntimeFolder();
    int runs = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) ok = RunFile(entry.path()) && ok, ++runs;
        } else {
            ok = RunFile(arg) && ok;
            ++runs;
        }
    }
    std::printf("%d inputs\n", runs);
    return ok ? 0 : 1;
}
