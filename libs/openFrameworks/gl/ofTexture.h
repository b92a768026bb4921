#pragma once

#include <string>

#include "ofGLHeaders.h"
#include "ofPixels.h"

// What a texture is on the GPU, for code that hands it to other OpenGL users.
struct ofTextureData {
    GLuint textureID = 0;
    GLenum textureTarget = GL_TEXTURE_RECTANGLE;
    GLint glInternalFormat = GL_RGBA;
    float width = 0;
    float height = 0;
    // True when row 0 of the texture is the bottom of the picture; uploads here
    // keep the first row of the pixels in row 0, the top, so it stays false.
    bool bFlipTexture = false;
};

// A rectangle texture (GL_TEXTURE_RECTANGLE): texel coordinates are pixels and
// one texel covers one window pixel when drawn at its own size. Every call
// needs the window's OpenGL context current (the runner's main thread).
// A texture owns its OpenGL name; it can be moved, not copied.
class ofTexture {
public:
    ofTexture() = default;
    ~ofTexture();
    ofTexture(const ofTexture&) = delete;
    ofTexture& operator=(const ofTexture&) = delete;
    ofTexture(ofTexture&& other) noexcept;
    ofTexture& operator=(ofTexture&& other) noexcept;

    // Refuses a width or height of 0 or less, or no current OpenGL context,
    // with an error under the module "ofTexture"; the texture then stays as it was.
    void allocate(int width, int height, int glInternalFormat);
    bool isAllocated() const { return data.textureID != 0; }
    void clear();

    // Writes the pixels at the texture's origin. Only when they are larger than
    // the texture in either direction is it first reallocated at their size.
    void loadData(const ofPixels& pixels);
    void loadData(const unsigned char* pixels, int width, int height, int glFormat);

    // The whole texture with its top-left corner at (x, y), at its own size,
    // tinted by the current drawing colour.
    void draw(float x, float y) const;

    float getWidth() const { return data.width; }
    float getHeight() const { return data.height; }
    const ofTextureData& getTextureData() const { return data; }
    ofTextureData& getTextureData() { return data; }

    // The whole texture as RGBA rows, row 0 first.
    bool readToPixels(ofPixels& pixels) const;

private:
    ofTextureData data;
};
