/*
 * replay_main.cpp - runs a fuzz target over files and folders of inputs, in the host trees that
 * do not link libFuzzer: each target's seed corpus is a regression test there.
 * Usage: fuzz_<target> <file or folder>...
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData);

int main(int argc, char** argv)
{
    size_t cInputs = 0;
    for (int i = 1; i < argc; i++)
    {
        std::vector<std::filesystem::path> Files;
        if (std::filesystem::is_directory(argv[i]))
        {
            for (const auto& Entry : std::filesystem::directory_iterator(argv[i]))
            {
                Files.push_back(Entry.path());
            }
        }
        else
        {
            Files.emplace_back(argv[i]);
        }
        for (const auto& File : Files)
        {
            std::ifstream Stream(File, std::ios::binary);
            std::vector<uint8_t> Data((std::istreambuf_iterator<char>(Stream)), {});
            LLVMFuzzerTestOneInput(Data.data(), Data.size());
            cInputs++;
        }
    }
    printf("replayed %zu inputs\n", cInputs);
    return cInputs > 0 ? 0 : 1;
}
