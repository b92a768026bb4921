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
    if (!texture->readToPixels(readBack)) return;
    const ofTextureData& data = texture->getTextureData();
    publishPixels(readBack.getData(), static_cast<int>(readBack.getWidth()), static_cast<int>(readBack.getHeight()),
                  static_cast<int>(readBack.getBytesStride()), !data.bFlipTexture);
}
