// One line for a bench record: the machine's load and how fast it touches fresh memory. Virtual
// machines and containers can fault fresh pages at a few hundred MB/s while warm memory runs at
// gigabytes a second; every figure that allocates per photo moves with that, so print it beside them.
//
//     fresh_pages [megabytes]    (default 256)
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

double secondsOf(void (*work)(unsigned char*, size_t), unsigned char* bytes, size_t size)
{
    const auto start = std::chrono::steady_clock::now();
    work(bytes, size);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fill(unsigned char* bytes, size_t size)
{
    std::memset(bytes, 0x5A, size);
    // Keep the stores from being dropped as dead.
    asm volatile("" : : "r"(bytes) : "memory");
}

} // namespace

int main(int argc, char** argv)
{
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 256;
    if (megabytes <= 0 || megabytes > 16384) {
        std::fprintf(stderr, "usage: fresh_pages [megabytes 1-16384]\n");
        return 2;
    }
    const size_t size = static_cast<size_t>(megabytes) << 20;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    auto* bytes = static_cast<unsigned char*>(mapped);
    const double fresh = secondsOf(fill, bytes, size);
    const double warm = secondsOf(fill, bytes, size);
    munmap(mapped, size);

    std::string load = "?";
    std::ifstream("/proc/loadavg") >> load;
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("load %s; fresh pages %.0f MB/s, warm %.0f MB/s (%ld MB memset)\n", load.c_str(), mb / fresh, mb / warm,
                megabytes);
    return 0;
}
