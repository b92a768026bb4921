#include <cmath>

#include "CameraReport.h"
#include "ofApp.h"

namespace {

// Room between the panel and the first picture; also added to the panel's
// size when the window is sized on leaving compact mode.
const int panelMargin = 80;
}  // namespace

void ofApp::draw() {
    if (minimised) drawCompact();
    else drawNormal();
}

// Compact mode draws no background of its own: the frame shows the runner's
// automatic clear.
void ofApp::drawCompact() {
    ofPushStyle();
    ofSetColor(255, 255, 255);
    if (grabbers.empty()) ofDrawBitmapString(noCameraYetCompactText(), 10, 10);
    else ofDrawBitmapString(ofToString(grabbers.size()) + " Cameras connected", 10, 10);
    ofPopStyle();
}

void ofApp::drawNormal() {
    ofBackground(0, 0, 0, 255);

    ofPushStyle();
    ofSetColor(255, 255, 255);
    if (grabbers.empty()) ofDrawBitmapString(noCameraYetWindowText(), 20, 50);
    ofPopStyle();

    if (numCams > 0 && !grabbers.empty()) {
        for (size_t j = 0; j < grabbers.size(); ++j) {
            if (!camGroups[j].drawCam) continue;
            const ofxPS3EyeGrabber& grabber = *grabbers[j];
            // Placed by camera index and each camera's own width, so a camera
            // that is not drawn leaves its place empty.
            const float x = (gui.getWidth() + panelMargin) + static_cast<float>(j) * grabber.getWidth();
            if (j < textures.size()) textures[j]->draw(x, 0);
            // The rate measured once a second of frames is in; the camera's own before.
            const double measured = j < channels.size() ? channels[j]->rate.measured() : 0;
            const std::string fps = measured > 0 ? ofToString(std::lround(measured)) : ofToString(grabber.getFPS());
            const std::string status = "FPS=" + fps +
                                       " Dimension=" + ofToString(grabber.getWidth()) + " * " +
                                       ofToString(grabber.getHeight());
            ofDrawBitmapString(status, x + 20, 20);
            const std::string why = cameraStatus(static_cast<int>(j));
            if (!why.empty()) ofDrawBitmapString(why, x + 20, 40);
            drawTakeStatus(static_cast<int>(j), x + 20, why.empty() ? 40 : 80);
        }
    }

    if (!hideGui) gui.draw();
}

void ofApp::keyPressed(int key) {
    switch (key) {
        case 'g':
            hideGui = !hideGui;
            break;
        case 'm':
            minimised = !minimised;
            if (minimised) ofSetWindowShape(300, 30);
            else leaveCompactMode();
            break;
        case 'r':
            gui.loadFromFile(settingsFileName);
            break;
        case 's':
            gui.saveToFile(settingsFileName);
            break;
        case 't':
            toggleTake();
            break;
        default:
            break;
    }
}

// The height is the larger of the panel's height plus the margin and the
// count of cameras times camHeight (the pictures stand in one row, but the
// window is sized as if they were stacked).
void ofApp::leaveCompactMode() {
    const int count = static_cast<int>(grabbers.size());
    const int width = static_cast<int>(gui.getWidth() + panelMargin + count * camWidth);
    const float panelHeight = gui.getShape().getHeight() + panelMargin;
    const int stackedHeight = count * camHeight;
    if (panelHeight >= static_cast<float>(stackedHeight)) ofSetWindowShape(width, static_cast<int>(panelHeight));
    else ofSetWindowShape(width, stackedHeight);
}
