#include "ofApp.h"
#include "ofMain.h"

int main() {
    ofSetupOpenGL(300, 100, OF_WINDOW);
    ofRunApp(new ofApp());
    return 0;
}
