/*
 * Writes one captured frame to disk as PNG or PPM. The ending of the file name picks the writer
 * before anything is opened, and both writers fetch rows through the same helper, so the order of
 * rows in memory matters in one place. Pixels are read as four bytes each; PNG keeps all four, PPM
 * the first three.
 */
#include "ImageFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// Only text is lowercased, so end must already be lower case: "a.PNG" matches ".png".
bool endsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i]) return false;
    return true;
}

// Row y of the picture as seen upright.
const uint8_t* uprightRow(const frameshare::Frame& frame, int y) {
    // A frame that is not flipped is stored bottom row first: with height 480, upright row 0 is
    // stored row 479.
    const int stored = frame.flipped ? y : frame.height - 1 - y;
    return frame.pixels.data() + static_cast<std::size_t>(frame.rowBytes) * stored;
}

bool writePpm(const frameshare::Frame& frame, FILE* out) {
    std::fprintf(out, "P6\n%d %d\n255\n", frame.width, frame.height);
    std::vector<uint8_t> rgb(static_cast<std::size_t>(frame.width) * 3);
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* in = uprightRow(frame, y);
        for (int x = 0; x < frame.width; ++x) std::memcpy(&rgb[x * 3], in + x * 4, 3);
        if (std::fwrite(rgb.data(), 1, rgb.size(), out) != rgb.size()) return false;
    }
    return true;
}

bool writePng(const frameshare::Frame& frame, FILE* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        // Also reached when png itself is null, which libpng's destroy call accepts.
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Built before setjmp, so after a jump it is still intact and the return frees it.
    std::vector<png_bytep> rows(frame.height);
    for (int y = 0; y < frame.height; ++y) rows[y] = const_cast<png_bytep>(uprightRow(frame, y));
    // libpng reports errors by longjmp; nothing here needs unwinding.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool saveFrame(const frameshare::Frame& frame, const std::string& path, std::string& error) {
    const bool png = endsWith(path, ".png");
    // Checked before fopen, whose "wb" mode would create or empty a file under an unusable name.
    if (!png && !endsWith(path, ".ppm")) {
        error = "cannot tell the image format of \"" + path + "\": use .png or .ppm";
        return false;
    }
    File out(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!out) {
        error = "cannot write \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    const bool written = png ? writePng(frame, out.get()) : writePpm(frame, out.get());
    // stdio may still hold the last bytes, so an error such as a full disk can first show at the
    // flush.
    if (!written || std::fflush(out.get()) != 0) {
        error = "writing \"" + path + "\" failed";
        return false;
    }
    return true;
}
