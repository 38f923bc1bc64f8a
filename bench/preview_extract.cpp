// Command-line driver for the preview comparison with exiftool: writes the embedded preview of
// each file named to standard output, as `exiftool -b -<Tag> file...` does, so that the two can
// be timed as whole processes and as one warm batch. Single-threaded.
//
//   preview_extract [-PreviewImage|-JpgFromRaw|-ThumbnailImage] [--read] (file... | -@ argfile)
//
// --read reads each whole file into memory instead of mapping it (the earlier way).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/mapped_file.h"
#include "imaging/preview.h"

namespace {

std::vector<uint8_t> readWhole(const char* path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return out;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (size > 0) {
        out.resize(size_t(size));
        out.resize(std::fread(out.data(), 1, out.size(), f));
    }
    std::fclose(f);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    zq::PreviewPolicy policy = zq::PreviewPolicy::Display;
    bool readAll = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-PreviewImage") {
            policy = zq::PreviewPolicy::Display;
        } else if (a == "-JpgFromRaw") {
            policy = zq::PreviewPolicy::Full;
        } else if (a == "-ThumbnailImage") {
            policy = zq::PreviewPolicy::Thumbnail;
        } else if (a == "--read") {
            readAll = true;
        } else if (a == "-@" && i + 1 < argc) {
            std::ifstream list(argv[++i]);
            for (std::string line; std::getline(list, line);) {
                if (!line.empty())
                    files.push_back(line);
            }
        } else {
            files.push_back(a);
        }
    }
    int missing = 0;
    for (const std::string& path : files) {
        zq::MappedFile mapped;
        std::vector<uint8_t> whole;
        zq::ByteView bytes;
        if (readAll) {
            whole = readWhole(path.c_str());
            bytes = whole;
        } else {
            mapped = zq::MappedFile::open(path);
            bytes = mapped.bytes();
        }
        const zq::EmbeddedPreview p = zq::findEmbeddedPreview(bytes, policy);
        if (!p.found || p.isRgb) {
            ++missing;
            continue;
        }
        std::fwrite(p.bytes.data(), 1, p.bytes.size(), stdout);
    }
    return missing == 0 ? 0 : 1;
}
