// The floor of the BMP and TGA outputs: what no glue tool can avoid doing.
//
//   io-floor OUTPUT SIZE FRAME...
//
// Reads every frame file once, each with one read into one reused block (its
// length taken from fstat, as quiltrex-cli does), then creates OUTPUT and
// writes SIZE bytes to it from a reused 1 MiB block of zeros. No decoding, no
// composing, no output-sized buffer: only the kernel's copies in and out.
//
//   io-floor --one-write OUTPUT SIZE FRAME...
//
// The same reads, then SIZE bytes filled into one fresh block (on huge pages
// where the kernel allows) and written with one write: the floor of a tool
// that composes the whole file in memory and writes it at once.
//
// Either way the output is made durable before the program ends, as
// quiltrex-cli makes its outputs: fsync of the file, then of its folder.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "durable.h"

namespace {

bool WriteAll(int out, const char* from, std::size_t left)
{
    while (left > 0) {
        const ssize_t put = write(out, from, left);
        if (put <= 0)
            return false;
        from += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

// size bytes of 1 in a fresh mapping whose pages may be huge.
char* FilledBlock(std::size_t size)
{
    constexpr std::size_t huge = std::size_t{2} << 20;
    const std::size_t length = (size + huge - 1) / huge * huge;
    void* raw = mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto* block = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + huge - 1) / huge * huge);
    madvise(block, length, MADV_HUGEPAGE);
    std::memset(block, 1, size);
    return block;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool oneWrite = argc > 1 && std::string(argv[1]) == "--one-write";
    if (oneWrite) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: io-floor [--one-write] OUTPUT SIZE FRAME...\n");
        return 2;
    }
    std::size_t capacity = 0;
    std::unique_ptr<char[]> block;
    for (int i = 3; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0) {
            std::perror(argv[i]);
            return 1;
        }
        const auto length = static_cast<std::size_t>(info.st_size);
        if (length > capacity) {
            block.reset(new char[length]);
            capacity = length;
        }
        for (std::size_t done = 0; done < length;) {
            const ssize_t got = read(fd, block.get() + done, length - done);
            if (got <= 0) {
                std::perror(argv[i]);
                return 1;
            }
            done += static_cast<std::size_t>(got);
        }
        close(fd);
    }

    const std::size_t size = std::strtoull(argv[2], nullptr, 10);
    const char* whole = oneWrite ? FilledBlock(size) : nullptr;
    if (oneWrite && !whole) {
        std::perror("mmap");
        return 1;
    }
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = true;
    if (oneWrite) {
        written = WriteAll(out, whole, size);
    } else {
        const std::vector<char> zeros(std::size_t{1} << 20);
        for (std::size_t left = size; left > 0 && written;) {
            const std::size_t step = left < zeros.size() ? left : zeros.size();
            written = WriteAll(out, zeros.data(), step);
            left -= step;
        }
    }
    if (!written) {
        std::perror(argv[1]);
        return 1;
    }
    if (fsync(out) != 0 || close(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    if (!SyncFolderOf(argv[1])) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
