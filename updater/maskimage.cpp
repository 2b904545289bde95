// Build step: turns the built updater into the image that the tool carries:
// the program padded with zero bytes to UpdaterImageSize, its head masked.
//
//   quorvell-updater-image <built updater> <image file>

#include "updater/updatermask.h"

#include <cstdio>
#include <fstream>
#include <vector>

// Returns 0 when the image is written, 1 when a file cannot be read or written or the program is
// too large, and 2 for a wrong command line.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: quorvell-updater-image <built updater> <image file>\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so the position is the file size; -1 stands for a failed
    // open. An empty file is refused below like an unreadable one.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    std::vector<unsigned char> image(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (size <= 0 || !in.seekg(0) || !in.read(reinterpret_cast<char*>(image.data()), size)) {
        std::fprintf(stderr, "quorvell-updater-image: cannot read %s\n", argv[1]);
        return 1;
    }
    // Checked before the resize, which would otherwise cut a larger program short without a word.
    if (image.size() > UpdaterImageSize) {
        std::fprintf(stderr,
                     "quorvell-updater-image: the updater %s is %zu bytes, larger than its %zu-byte image; "
                     "make it smaller\n",
                     argv[1], image.size(), UpdaterImageSize);
        return 1;
    }
    image.resize(UpdaterImageSize, 0);
    ToggleUpdaterMask(image.data(), image.size());

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Closing flushes the buffer, so the test below also catches write errors that show up only
    // then.
    out.close();
    if (!out) {
        std::fprintf(stderr, "quorvell-updater-image: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
