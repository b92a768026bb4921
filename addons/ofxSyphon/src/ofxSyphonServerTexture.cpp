#include <cstdio>

#include "ofTexture.h"
#include "ofxSyphonServer.h"

// Kept apart from the rest of the server so that publishing pixels needs no OpenGL.
void ofxSyphonServer::publishTexture(ofTexture* texture) {
    if (!texture || !texture->isAllocated()) {
        std::printf("ofxSyphonServer texture is not properly backed.  Cannot draw.\n");
        std::fflush(stdout);
        return;
    }
    // The GPU copy is read back whole; rectangle textures have no padding,
    // so its width and height are the region offered.
    ofPixels pixels;
    if (!texture->readToPixels(pixels)) return;
    const ofTextureData& data = texture->getTextureData();
    publishPixels(pixels.getData(), static_cast<int>(pixels.getWidth()), static_cast<int>(pixels.getHeight()),
                  static_cast<int>(pixels.getBytesStride()), !data.bFlipTexture);
}
