#include <cstring>
#include <iostream>

#include "CameraReport.h"
#include "ofApp.h"
#include "ofMain.h"
#include "ofxXmlSettings.h"

// eyeshare [--list-cameras]
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--list-cameras") == 0) {
        // Numbered as a run would number them, so the same settings apply.
        ofxXmlSettings settings;
        settings.loadFile("settings.xml");
        return listCameras(std::cout, settings.getValue("CAMERAORDER", std::string("")));
    }
    if (argc > 1) {
        std::cerr << "usage: eyeshare [--list-cameras]\n";
        return 2;
    }
    ofSetupOpenGL(300, 100, OF_WINDOW);
    ofRunApp(new ofApp());
    return 0;
}
