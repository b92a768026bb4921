/*
 * Stores an image as one block of samples with its size and format beside it. The channel count
 * comes from the format alone, and both the buffer size and the byte figures build on it.
 */
#pragma once

#include <cstddef>
#include <vector>

#include "ofConstants.h"

// A tightly packed image in memory: rows of width x channels samples, one
// after another. The buffer is allocated once and reused until the size or
// format changes.
template <class T>
class ofPixels_ {
public:
    void allocate(size_t width, size_t height, ofPixelFormat format) {
        const size_t channels = channelsOf(format);
        const size_t n = width * height * channels;
        // Only the sample count decides: 4 x 2 and 2 x 4 in RGB both need 24, so switching between
        // them keeps the buffer and its old samples. A different count refills it with T() and may
        // move it, so fetch getData() again.
        if (data.size() != n) data.assign(n, T());
        w = width;
        h = height;
        pixelFormat = format;
        allocated = channels > 0;
    }

    void clear() {
        // Swapping with a temporary releases the memory, which data.clear() need not do.
        std::vector<T>().swap(data);
        w = h = 0;
        pixelFormat = OF_PIXELS_UNKNOWN;
        allocated = false;
    }

    bool isAllocated() const { return allocated; }
    T* getData() { return data.data(); }
    const T* getData() const { return data.data(); }
    size_t getWidth() const { return w; }
    size_t getHeight() const { return h; }
    size_t getNumChannels() const { return channelsOf(pixelFormat); }
    size_t getBytesPerPixel() const { return getNumChannels() * sizeof(T); }
    size_t getBytesStride() const { return w * getBytesPerPixel(); }
    size_t getTotalBytes() const { return data.size() * sizeof(T); }
    size_t size() const { return data.size(); }
    ofPixelFormat getPixelFormat() const { return pixelFormat; }

    static size_t channelsOf(ofPixelFormat format) {
        switch (format) {
            case OF_PIXELS_GRAY: return 1;
            case OF_PIXELS_GRAY_ALPHA: return 2;
            case OF_PIXELS_RGB:
            case OF_PIXELS_BGR: return 3;
            case OF_PIXELS_RGBA:
            case OF_PIXELS_BGRA: return 4;
            // Formats not listed count as zero channels, so allocate leaves an empty buffer and
            // isAllocated() false.
            default: return 0;
        }
    }

private:
    std::vector<T> data;
    size_t w = 0;
    size_t h = 0;
    ofPixelFormat pixelFormat = OF_PIXELS_UNKNOWN;
    bool allocated = false;
};

using ofPixels = ofPixels_<unsigned char>;
