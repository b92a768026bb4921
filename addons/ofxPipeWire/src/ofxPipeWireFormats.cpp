/*
 * Describes the raw video formats a source can send and writes camera frames in the one agreed on.
 * buildOffers lists the choices, and parseFormat reduces the chosen pod to a layout, a size and a
 * stride. That result then drives both buildBufferParams, which asks for buffers of that size, and
 * write, which fills one. Both rely on the same stride, so a change to how it is computed moves
 * the buffer size and the row spacing together.
 */
#include "ofxPipeWireFormats.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <spa/param/video/format-utils.h>
#include <spa/param/buffers.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

namespace ofxPipeWireFormats {

namespace {

constexpr int minBuffers = 8;
constexpr int preferredBuffers = 16;
constexpr int maxBuffers = 32;

// None counts as 4 bytes too, so a non-zero stride does not prove a usable format; the layout has
// to be checked.
int bytesPerPixel(Layout layout) { return layout == Layout::Yuy2 ? 2 : 4; }

Layout layoutOf(uint32_t videoFormat) {
    switch (videoFormat) {
        case SPA_VIDEO_FORMAT_YUY2: return Layout::Yuy2;
        case SPA_VIDEO_FORMAT_RGBA: return Layout::Rgba;
        case SPA_VIDEO_FORMAT_BGRx: return Layout::Bgrx;
        default: return Layout::None;
    }
}

void copyRows(const uint8_t* source, int sourceStride, uint8_t* destination, int destinationStride, int rowBytes,
              int rows) {
    // Without padding on either side the picture is one block: 640x480 in YUY2 is a single copy of
    // 1280 * 480 = 614400 bytes. Otherwise each row is copied alone, which leaves the padding out.
    if (sourceStride == rowBytes && destinationStride == rowBytes) {
        std::memcpy(destination, source, static_cast<size_t>(rowBytes) * rows);
        return;
    }
    for (int y = 0; y < rows; ++y)
        std::memcpy(destination + static_cast<size_t>(y) * destinationStride,
                    source + static_cast<size_t>(y) * sourceStride, rowBytes);
}

}  // namespace

int buildOffers(spa_pod_builder& builder, int width, int height, int frameRate, const spa_pod* offers[], int capacity) {
    // Named values: the SPA_RECTANGLE/SPA_FRACTION macros make temporaries,
    // whose address C++ will not take.
    const spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    const spa_fraction rate{static_cast<uint32_t>(frameRate), 1};
    int count = 0;
    for (const uint32_t videoFormat : {SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_BGRx}) {
        // A smaller capacity cuts the list from the end, so YUY2 is the last to go.
        if (count == capacity) break;
        offers[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder,
            SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
            SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(videoFormat),
            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
    }
    return count;
}

Negotiated parseFormat(const spa_pod* format) {
    Negotiated result;
    uint32_t mediaType = 0, mediaSubtype = 0;
    // Null, unparsable or non-raw formats return the result as it was constructed, with no field
    // filled in.
    if (!format || spa_format_parse(format, &mediaType, &mediaSubtype) < 0) return result;
    if (mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) return result;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0) return result;
    result.layout = layoutOf(info.format);
    result.width = static_cast<int>(info.size.width);
    result.height = static_cast<int>(info.size.height);
    // Rows are packed without padding: a width of 640 gives 1280 bytes in YUY2 and 2560 in the
    // other two layouts.
    result.stride = result.width * bytesPerPixel(result.layout);
    return result;
}

int buildBufferParams(spa_pod_builder& builder, const Negotiated& format, const spa_pod* params[], int capacity) {
    // Both params or none: with less room the array is left untouched.
    if (capacity < 2) return 0;
    // A range choice lists its default first, then minimum and maximum: 16 buffers, within 8 to
    // 32. The single block holds the whole picture, 2560 * 480 = 1228800 bytes for 640x480 RGBA.
    // The data type is a bit mask, hence the shift, and admits only MemFd.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder,
        SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(preferredBuffers, minBuffers, maxBuffers),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(format.stride * format.height),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(format.stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    // Asks for a header beside each buffer's pixels, the place SPA has for a frame's timestamp and
    // sequence number.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder,
        SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
        SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    return 2;
}

void rgbaToBgrx(const uint8_t* source, uint8_t* destination, int pixels) {
    // Whole pixels as 32-bit words (byte 0 is R on a little-endian machine):
    // keep G and the fourth byte, move R up and B down.
    int i = 0;
#if defined(__SSE2__)
    // Four pixels at a time; SSE2 is in every x86-64, so no CPU check is needed.
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
    const __m128i low = _mm_set1_epi32(0xff);
    // Stops while fewer than four pixels remain, so no load or store passes the end of the row: of
    // 642 pixels the last 2 go to the loop below. The unaligned load and store accept any row
    // address.
    for (; i + 4 <= pixels; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
        const __m128i swapped = _mm_or_si128(_mm_and_si128(v, keep),
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i), swapped);
    }
#endif
    for (; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, source + 4 * i, 4);
        // Bytes 11 22 33 44 load as 0x44332211. The mask keeps 0x44002200, the shifts add 0x33 and
        // 0x110000, and 0x44112233 is stored as 33 22 11 44.
        v = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
        std::memcpy(destination + 4 * i, &v, 4);
    }
}

bool write(const ofxPS3EyeFrame& frame, const Negotiated& format, uint8_t* destination) {
    // The destination was sized for the negotiated picture, so a larger frame would run past its
    // end.
    if (frame.width != format.width || frame.height != format.height) return false;
    switch (format.layout) {
        case Layout::Yuy2:
            // A frame without the picture this layout needs is refused before a byte is written.
            if (!frame.yuyv) return false;
            copyRows(frame.yuyv, frame.yuyvStride, destination, format.stride, frame.width * 2, frame.height);
            return true;
        case Layout::Rgba:
            if (!frame.rgba) return false;
            copyRows(frame.rgba, frame.rgbaStride, destination, format.stride, frame.width * 4, frame.height);
            return true;
        case Layout::Bgrx:
            if (!frame.rgba) return false;
            // Converted row by row because the frame's stride may include padding that the
            // destination's does not.
            for (int y = 0; y < frame.height; ++y)
                rgbaToBgrx(frame.rgba + static_cast<size_t>(y) * frame.rgbaStride,
                           destination + static_cast<size_t>(y) * format.stride, frame.width);
            return true;
        case Layout::None: break;
    }
    return false;
}

}  // namespace ofxPipeWireFormats
