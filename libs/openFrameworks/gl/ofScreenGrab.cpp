/*
 * Reads the back buffer into RGBA pixels, flips them to top row first and writes them as a PNG.
 * ofSaveScreen chains the two steps through a local pixel buffer, and each step reports failure by
 * returning false.
 */
#include "ofScreenGrab.h"

#include <GLFW/glfw3.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "ofAppGLFWWindow.h"
#include "ofGLHeaders.h"
#include "ofLog.h"

bool ofGrabScreenPixels(ofPixels& pixels) {
    // Both a window and a context current on this thread are needed before the OpenGL calls below.
    if (!ofGetGLFWWindow() || !glfwGetCurrentContext()) return false;
    int width = 0, height = 0;
    ofGetMainWindow().framebufferSize(width, height);
    if (width <= 0 || height <= 0) return false;
    pixels.allocate(static_cast<size_t>(width), static_cast<size_t>(height), OF_PIXELS_RGBA);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.getData());
    // OpenGL's rows start at the bottom of the window.
    const size_t stride = pixels.getBytesStride();
    std::vector<unsigned char> row(stride);
    unsigned char* data = pixels.getData();
    // Swaps rows from the outside in: with height 5 it exchanges 0 with 4 and 1 with 3, and the
    // middle row 2 stays.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::memcpy(row.data(), data + top * stride, stride);
        std::memcpy(data + top * stride, data + bottom * stride, stride);
        std::memcpy(data + bottom * stride, row.data(), stride);
    }
    return true;
}

bool ofSavePixelsAsPng(const ofPixels& pixels, const std::string& pngPath) {
    // The buffer is described to libpng as RGBA, so another channel count would make it misread
    // the rows.
    if (!pixels.isAllocated() || pixels.getNumChannels() != 4) return false;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(pixels.getWidth());
    image.height = static_cast<png_uint_32>(pixels.getHeight());
    image.format = PNG_FORMAT_RGBA;
    // A positive stride tells libpng that the first row in memory is the top of the picture.
    if (!png_image_write_to_file(&image, pngPath.c_str(), 0, pixels.getData(),
                                 static_cast<png_int_32>(pixels.getBytesStride()), nullptr)) {
        ofLogError("ofSaveScreen") << "could not write " << pngPath << ": " << image.message;
        return false;
    }
    return true;
}

bool ofSaveScreen(const std::string& pngPath) {
    ofPixels pixels;
    if (!ofGrabScreenPixels(pixels)) {
        ofLogError("ofSaveScreen") << "no window to read " << pngPath << " from";
        return false;
    }
    return ofSavePixelsAsPng(pixels, pngPath);
}
