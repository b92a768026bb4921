/*
 * Encodes a frame in memory, as a full-size PNG or a reduced JPEG. Both first check that the pixel
 * buffer covers the rows they will read, and both fetch rows through one helper that settles which
 * way up the frame is stored.
 */
#include "webImages.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <vector>

namespace {
// Row r of the picture counted from its top.
const uint8_t* rowFromTop(const frameshare::Frame& frame, int r) {
    // A frame that is not flipped is stored bottom row first: at height 480, row 0 from the top is
    // stored row 479.
    const int stored = frame.flipped ? r : frame.height - 1 - r;
    return frame.pixels.data() + static_cast<size_t>(stored) * frame.rowBytes;
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
}  // namespace

std::string webPng(const frameshare::Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() < static_cast<size_t>(frame.rowBytes) * frame.height)
        return "";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return "";
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to the setjmp below, which skips destructors. So out
    // is declared before it, and nothing with a destructor may be created between there and the
    // last libpng call.
    std::string out;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    // A snapshot is wanted now, not small: the fastest compression.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int r = 0; r < frame.height; ++r) png_write_row(png, const_cast<png_bytep>(rowFromTop(frame, r)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string webPreviewJpeg(const frameshare::Frame& frame, int maxWidth) {
    const int width = frame.width, height = frame.height;
    if (width <= 0 || height <= 0 || frame.pixels.size() < static_cast<size_t>(frame.rowBytes) * frame.height)
        return "";
    // Whole steps pick pixels without blending. A 1920 x 1080 frame with a limit of 640 goes 1920,
    // 960, 480: step 4, giving 480 x 270.
    int step = 1;
    while (width / step > maxWidth) step *= 2;
    const int outWidth = width / step, outHeight = height / step;
    // A very flat picture can lose all its height to the step, e.g. 2 rows at step 4.
    if (outWidth <= 0 || outHeight <= 0) return "";
    std::vector<uint8_t> scaled(static_cast<size_t>(outWidth) * outHeight * 4);
    for (int y = 0; y < outHeight; ++y) {
        const uint8_t* row = rowFromTop(frame, y * step);
        uint8_t* out = scaled.data() + static_cast<size_t>(y) * outWidth * 4;
        for (int x = 0; x < outWidth; ++x) std::copy_n(row + static_cast<size_t>(x) * step * 4, 4, out + x * 4);
    }
    tjhandle encoder = tjInitCompress();
    if (!encoder) return "";
    // Null lets TurboJPEG allocate the buffer; tjFree then releases it whether or not the
    // compression worked.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::string out;
    if (tjCompress2(encoder, scaled.data(), outWidth, outWidth * 4, outHeight, TJPF_RGBA, &jpeg, &size, TJSAMP_420,
                    80, TJFLAG_FASTDCT) == 0)
        out.assign(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}
