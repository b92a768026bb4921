/*
 * Parses the command line and answers refusals, help and version before touching the disk. The
 * data folder is settled next, since both the camera list and the application depend on it. Exit
 * codes are 2 for a refused command line, 1 for a folder that cannot be made, and whatever
 * listCameras returns for a listing.
 */
#include <cstdlib>
#include <iostream>

#include "CameraReport.h"
#include "CommandLine.h"
#include "DataFolder.h"
#include "ofApp.h"
#include "ofMain.h"
#include "ofxXmlSettings.h"

namespace {
// An unset variable and an empty one both come back as "", because a std::string must not be built
// from null.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// False when the folder asked for cannot be made: nothing could be saved.
bool useDataFolder(const std::string& chosen) {
    DataFolderPlace place;
    place.chosen = chosen;
    place.executableDir = ofGetExecutableDir();
    place.installedBinDir = EYESHARE_INSTALLED_BINDIR;
    place.xdgConfigHome = environment("XDG_CONFIG_HOME");
    place.home = environment("HOME");
    const std::string folder = chooseDataFolder(place);
    // No folder chosen is not a failure: the data path root stays as it is.
    if (folder.empty()) return true;
    std::string why;
    if (!makeDataFolder(folder, why)) {
        std::cerr << "eyeshare: cannot make the data folder " << folder << ": " << why << "\n";
        return false;
    }
    ofSetDataPathRoot(folder);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.action) {
        case CommandLine::Action::Refused:
            std::cerr << "eyeshare: " << line.refusal << "\n" << usageText();
            return 2;
        case CommandLine::Action::Help:
            std::cout << usageText();
            return 0;
        case CommandLine::Action::Version:
            std::cout << "eyeshare " << EYESHARE_VERSION << "\n";
            return 0;
        default:
            break;
    }
    if (!useDataFolder(line.dataFolder)) return 1;

    if (line.action == CommandLine::Action::ListCameras) {
        // Numbered as a run would number them, so the same settings apply.
        ofxXmlSettings settings;
        // The result is not checked: without a readable file, CAMERAORDER falls back to "".
        settings.loadFile("settings.xml");
        return listCameras(std::cout, settings.getValue("CAMERAORDER", std::string("")));
    }
    ofLogNotice("eyeshare") << "data folder " << ofGetDataPathRoot();
    if (line.headless) ofSetupNoWindow();
    else ofSetupOpenGL(300, 100, OF_WINDOW);
    auto* app = new ofApp();
    // These must be set before ofRunApp, which calls setup and does not return until the
    // application ends.
    app->rtspAddress = line.rtspAddress;
    app->httpAddress = line.httpAddress;
    app->credentialsFile = line.credentialsFile;
    app->recordSeconds = line.recordSeconds;
    ofRunApp(app);
    return 0;
}
