// The physical read-modify-write pass: the floor for any per-sample operation.
// Reads a 16-bit WAV file in 1 MiB blocks, halves every sample and writes a new
// file (the 44-byte header is copied as it is).
//   physical_pass_bench INPUT.wav OUTPUT.wav
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT.wav OUTPUT.wav\n", argv[0]);
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY);
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    std::vector<uint8_t> buf(1u << 20);
    char header[44];
    if (::read(in, header, sizeof header) != sizeof header || ::write(out, header, sizeof header) != sizeof header) {
        std::perror("header");
        return 1;
    }
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            std::perror("read");
            return 1;
        }
        if (n == 0) break;
        const size_t samples = static_cast<size_t>(n) / 2;
        for (size_t i = 0; i < samples; ++i) {
            int16_t s;
            std::memcpy(&s, buf.data() + 2 * i, 2);
            s = static_cast<int16_t>(s / 2);
            std::memcpy(buf.data() + 2 * i, &s, 2);
        }
        if (::write(out, buf.data(), static_cast<size_t>(n)) != n) {
            std::perror("write");
            return 1;
        }
    }
    ::close(in);
    return ::close(out) == 0 ? 0 : 1;
}
