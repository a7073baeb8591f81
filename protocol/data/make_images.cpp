// Writes the four built-in model images into a folder.
//
// We carry no receiver firmware, so the images are deterministic stand-ins:
// each begins with ImagePrefix; byte i after it is the low byte of the i-th
// step of xorshift32 seeded with 0x9E3779B9 * (model index + 1). That gives
// every byte value, so the whole 8-bit path is exercised.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "data/image_prefix.h"
#include "data/images.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images OUTPUT-FOLDER\n");
        return 2;
    }
    for (int model = 0; model < protocol::ModelCount; ++model) {
        const std::size_t length = protocol::ImageLengths[model];
        if (length % 4 != 0 || length < protocol::ImagePrefix.size()) {
            std::fprintf(stderr, "model %d: length %zu is not whole words\n", model, length);
            return 1;
        }
        std::vector<char> image(protocol::ImagePrefix.begin(), protocol::ImagePrefix.end());
        std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(model + 1);
        while (image.size() < length) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            image.push_back(static_cast<char>(x & 0xFF));
        }
        const std::string path = std::string(argv[1]) + "/model" + std::to_string(model) + ".bin";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
