/*
 * Encodes a kept RGBA picture as a PNG at full size or as a JPEG reduced for preview. Both
 * functions first check that the pixel buffer covers the stated size, then read rows through
 * rowFromTop, and both report failure as an empty string.
 */
#include "webImages.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <vector>

namespace {
// Row r of the picture counted from its top.
const uint8_t* rowFromTop(const webPicture& picture, int r) {
    return picture.rgba.data() + static_cast<size_t>(r) * picture.width * 4;
}

// Uses >=, so a buffer longer than needed passes; a zero size or a short buffer does not, which
// keeps the encoders from reading past its end.
bool whole(const webPicture& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.rgba.size() >= static_cast<size_t>(picture.width) * 4 * picture.height;
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
}  // namespace

std::string webPng(const webPicture& frame) {
    if (!whole(frame)) return "";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return "";
    png_infop info = png_create_info_struct(png);
    std::string out;
    // libpng reports an error in any later call by jumping back here, where the half-written PNG
    // is dropped. out is declared above so that the jump passes no constructor.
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

std::string webPreviewJpeg(const webPicture& frame, int maxWidth) {
    const int width = frame.width, height = frame.height;
    if (!whole(frame)) return "";
    // The step doubles, so the result can be well under maxWidth: 1920 wide with a limit of 640
    // goes 1920, 960, 480 and ends at step 4.
    int step = 1;
    while (width / step > maxWidth) step *= 2;
    const int outWidth = width / step, outHeight = height / step;
    // Integer division can leave nothing of a very flat picture: 1280 by 1 at step 2 has height 0.
    if (outWidth <= 0 || outHeight <= 0) return "";
    std::vector<uint8_t> scaled(static_cast<size_t>(outWidth) * outHeight * 4);
    for (int y = 0; y < outHeight; ++y) {
        // Takes the top left pixel of each step by step block, with no averaging.
        const uint8_t* row = rowFromTop(frame, y * step);
        uint8_t* out = scaled.data() + static_cast<size_t>(y) * outWidth * 4;
        for (int x = 0; x < outWidth; ++x) std::copy_n(row + static_cast<size_t>(x) * step * 4, 4, out + x * 4);
    }
    tjhandle encoder = tjInitCompress();
    if (!encoder) return "";
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::string out;
    if (tjCompress2(encoder, scaled.data(), outWidth, outWidth * 4, outHeight, TJPF_RGBA, &jpeg, &size, TJSAMP_420,
                    80, TJFLAG_FASTDCT) == 0)
        out.assign(reinterpret_cast<const char*>(jpeg), size);
    // jpeg started as null, so TurboJPEG allocated the buffer and its own tjFree must release it.
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}
