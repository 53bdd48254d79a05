// Feeds saved fuzz inputs to a fuzz target's entry point, once each, where libFuzzer is not at
// hand (the GCC build): the files named on the command line and every file in the folders named
// there, in name order. A crash fails the test that runs it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{

namespace fs = std::filesystem;

// The inputs a path names: itself, or the regular files in it.
std::vector<fs::path> InputsOf(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_directory(path, error))
        return {path};
    std::vector<fs::path> inputs;
    for (fs::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error))
    {
        if (entry->is_regular_file(error))
            inputs.push_back(entry->path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// Returns 0 when the file cannot be read.
int Replay(const fs::path& input)
{
    std::ifstream file(input, std::ios::binary);
    if (!file)
        return 0;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    // An input of its own allocation and size, as libFuzzer gives it, so that a read past its
    // end is caught where a sanitizer is built in.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    data.shrink_to_fit();
    static const uint8_t NOTHING = 0; // an empty input still has an address
    LLVMFuzzerTestOneInput(data.empty() ? &NOTHING : data.data(), data.size());
    return 1;
}

} // namespace

int main(int argumentCount, char** arguments)
{
    size_t replayed = 0;
    for (int i = 1; i < argumentCount; ++i)
    {
        for (const fs::path& input : InputsOf(arguments[i]))
        {
            if (!Replay(input))
            {
                fprintf(stderr, "cannot read %s\n", input.string().c_str());
                return 1;
            }
            ++replayed;
        }
    }
    fprintf(stderr, "replayed %zu inputs\n", replayed);
    return replayed != 0 ? 0 : 1;
}
