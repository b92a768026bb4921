/*
 * Manages one rectangle texture's life on the GPU: allocation, upload, drawing and read-back. A
 * nonzero textureID marks ownership, and clear returns the object to the empty state that
 * destruction, moves and reallocation rely on. Work on the texture happens under ScopedBind, which
 * puts the earlier binding back at scope end. Uploads allocate storage when needed, so loadData
 * may be called on an empty texture.
 */
#include "ofTexture.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <utility>

#include "ofLog.h"

namespace {
// Tells OpenGL how the bytes in memory are laid out, not how the texture stores them; formats not
// listed are taken as RGBA.
GLenum glFormatOf(ofPixelFormat format) {
    switch (format) {
        case OF_PIXELS_GRAY: return GL_LUMINANCE;
        case OF_PIXELS_GRAY_ALPHA: return GL_LUMINANCE_ALPHA;
        case OF_PIXELS_RGB: return GL_RGB;
        case OF_PIXELS_BGR: return GL_BGR;
        case OF_PIXELS_BGRA: return GL_BGRA;
        default: return GL_RGBA;
    }
}

// Binds the texture for the scope, restoring the previous rectangle binding,
// so that drawing code around us is not disturbed.
class ScopedBind {
public:
    explicit ScopedBind(GLuint id) {
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
        glBindTexture(GL_TEXTURE_RECTANGLE, id);
    }
    ~ScopedBind() { glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(previous)); }

private:
    GLint previous = 0;
};
}  // namespace

ofTexture::~ofTexture() { clear(); }

// The source is left with name 0, so its destructor deletes nothing and the name keeps a single
// owner.
ofTexture::ofTexture(ofTexture&& other) noexcept : data(std::exchange(other.data, ofTextureData{})) {}

ofTexture& ofTexture::operator=(ofTexture&& other) noexcept {
    if (this != &other) {
        clear();
        data = std::exchange(other.data, ofTextureData{});
    }
    return *this;
}

void ofTexture::clear() {
    // Without a context (the window is already gone) the name went with it.
    if (data.textureID != 0 && glfwGetCurrentContext()) glDeleteTextures(1, &data.textureID);
    data = ofTextureData{};
}

void ofTexture::allocate(int width, int height, int glInternalFormat) {
    if (width <= 0 || height <= 0) {
        ofLogError("ofTexture") << "allocate(): refusing to allocate a texture of " << width << "x" << height;
        return;
    }
    if (!glfwGetCurrentContext()) {
        ofLogError("ofTexture") << "allocate(): no OpenGL context is current";
        return;
    }
    // Clearing comes before ScopedBind reads the binding: deleting a bound texture resets the
    // binding to 0, so the deleted name is not bound again at scope end.
    clear();
    glGenTextures(1, &data.textureID);
    ScopedBind bind(data.textureID);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The null pointer reserves storage without filling it; the contents are undefined until an
    // upload.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, glInternalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    data.textureTarget = GL_TEXTURE_RECTANGLE;
    data.glInternalFormat = glInternalFormat;
    data.width = static_cast<float>(width);
    data.height = static_cast<float>(height);
    data.bFlipTexture = false;
}

void ofTexture::loadData(const ofPixels& pixels) {
    if (!pixels.isAllocated()) return;
    loadData(pixels.getData(), static_cast<int>(pixels.getWidth()), static_cast<int>(pixels.getHeight()),
             static_cast<int>(glFormatOf(pixels.getPixelFormat())));
}

void ofTexture::loadData(const unsigned char* pixels, int width, int height, int glFormat) {
    if (!pixels || width <= 0 || height <= 0) return;
    // A 320x240 upload into a 640x480 texture overwrites only that corner and keeps the size; an
    // 800x100 upload reallocates to 800x100, dropping the old contents but keeping the internal
    // format.
    if (!isAllocated() || width > data.width || height > data.height) {
        allocate(width, height, isAllocated() ? data.glInternalFormat : GL_RGBA);
        if (!isAllocated()) return;
    }
    ScopedBind bind(data.textureID);
    // Rows are read as tightly packed: three RGB pixels take 9 bytes, where the default alignment
    // of 4 would step 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, static_cast<GLenum>(glFormat), GL_UNSIGNED_BYTE,
                    pixels);
}

void ofTexture::draw(float x, float y) const {
    if (!isAllocated()) return;
    const float w = data.width, h = data.height;
    ScopedBind bind(data.textureID);
    // Enabled only around the quad, so that shapes drawn afterwards are not textured.
    glEnable(GL_TEXTURE_RECTANGLE);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(x, y);
    glTexCoord2f(w, 0), glVertex2f(x + w, y);
    glTexCoord2f(w, h), glVertex2f(x + w, y + h);
    glTexCoord2f(0, h), glVertex2f(x, y + h);
    glEnd();
    glDisable(GL_TEXTURE_RECTANGLE);
}

bool ofTexture::readToPixels(ofPixels& pixels) const {
    if (!isAllocated()) return false;
    pixels.allocate(static_cast<size_t>(data.width), static_cast<size_t>(data.height), OF_PIXELS_RGBA);
    ScopedBind bind(data.textureID);
    // Row 0 already holds the first row uploaded, so no flip follows the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.getData());
    return true;
}
