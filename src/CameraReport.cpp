/*
 * Puts the state of the camera driver into words, for one camera or, in listCameras, for the whole
 * bus. The functions keep nothing of their own: each call asks the camera or the driver's device
 * list again.
 */
#include "CameraReport.h"

#include "camera_diagnostics.h"

std::string cameraHeadline(int number, const ps3eye::PS3EYECam& camera) {
    return "Camera " + std::to_string(number) + " (" + camera.getLocation().text() + ")";
}

std::string cameraState(const ps3eye::PS3EYECam& camera) {
    // A stream whose device went away is not noticed by the driver until the
    // camera is next set up; a look at the bus tells at once.
    if (!camera.isPluggedIn()) return "cannot be used: " + ps3eye::describe_unplugged();
    if (camera.isStreaming()) {
        return std::to_string(camera.getWidth()) + " x " + std::to_string(camera.getHeight()) + " at " +
               std::to_string(camera.getFrameRate()) + " frames per second";
    }
    // The driver may have no failure recorded for a camera that is not streaming, so a general
    // reason stands in and the line never ends at the colon.
    const std::string& why = camera.getLastFailure();
    return "cannot be used: " + (why.empty() ? std::string("it did not start streaming") : why);
}

std::string noCameraYetText() { return "No camera is attached yet: one is used as soon as it is plugged in."; }
std::string noCameraYetWindowText() { return "No camera is attached yet:\none is used as soon\nas it is plugged in."; }
std::string noCameraYetCompactText() { return "No camera attached yet"; }

bool numbersCamerasByPort(const std::string& cameraOrder) { return cameraOrder == "port"; }

int listCameras(std::ostream& out, const std::string& cameraOrder) {
    ps3eye::PS3EYECam::getDevices(false);
    // The order must be settled before the loop, since a camera's number is its index plus 1.
    if (numbersCamerasByPort(cameraOrder)) ps3eye::PS3EYECam::orderDevicesByPort();
    const auto& cameras = ps3eye::PS3EYECam::devices;
    if (cameras.empty()) out << "No PlayStation Eye camera found.\n";
    int usable = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        ps3eye::PS3EYECam& camera = *cameras[i];
        // The probe comes before the line is built, because the failure text is read from the
        // camera only when its probe returned false.
        const bool ok = camera.probe();
        if (ok) ++usable;
        out << cameraHeadline(static_cast<int>(i) + 1, camera) << ": " << camera.getLocation().speedText() << ", "
            << (ok ? std::string("can be used") : "cannot be used: " + camera.getLastFailure()) << "\n";
    }
    // One usable camera is enough for 0, even when others failed; an empty list gives 1.
    return usable > 0 ? 0 : 1;
}
