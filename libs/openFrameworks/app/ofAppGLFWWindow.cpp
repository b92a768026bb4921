#include "ofAppGLFWWindow.h"

#include <atomic>
#include <cerrno>

#include <GLFW/glfw3.h>

#include "ofAppRunner.h"
#include "ofLog.h"

namespace {
// Keys that produce no character get the toolkit's own codes; 0 means the
// key is printable (its code comes from the character callback) or ignored.
int specialKeyCode(int glfwKey) {
    switch (glfwKey) {
        case GLFW_KEY_ESCAPE: return OF_KEY_ESC;
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER: return OF_KEY_RETURN;
        case GLFW_KEY_TAB: return OF_KEY_TAB;
        case GLFW_KEY_BACKSPACE: return OF_KEY_BACKSPACE;
        case GLFW_KEY_DELETE: return OF_KEY_DEL;
        case GLFW_KEY_LEFT: return OF_KEY_LEFT;
        case GLFW_KEY_UP: return OF_KEY_UP;
        case GLFW_KEY_RIGHT: return OF_KEY_RIGHT;
        case GLFW_KEY_DOWN: return OF_KEY_DOWN;
        case GLFW_KEY_PAGE_UP: return OF_KEY_PAGE_UP;
        case GLFW_KEY_PAGE_DOWN: return OF_KEY_PAGE_DOWN;
        case GLFW_KEY_HOME: return OF_KEY_HOME;
        case GLFW_KEY_END: return OF_KEY_END;
        case GLFW_KEY_INSERT: return OF_KEY_INSERT;
        default:
            if (glfwKey >= GLFW_KEY_F1 && glfwKey <= GLFW_KEY_F25) return OF_KEY_F1 + (glfwKey - GLFW_KEY_F1);
            return 0;
    }
}

void logGlfwError(int code, const char* description) {
    ofLogError("ofAppGLFWWindow") << "GLFW error " << code << ": " << description;
}

// GLFW, once initialised, stays so for the process (see close()), so an empty
// event may be posted from any thread from then on.
std::atomic<bool> glfwReady{false};
}  // namespace

void ofAppGLFWWindow::postEmptyEvent() {
    if (glfwReady.load()) glfwPostEmptyEvent();
}

ofAppGLFWWindow& ofGetMainWindow() {
    static ofAppGLFWWindow window;
    return window;
}

GLFWwindow* ofGetGLFWWindow() { return ofGetMainWindow().handle(); }

bool ofAppGLFWWindow::open(int width, int height, bool verticalSync) {
    close();
    glfwSetErrorCallback(logGlfwError);
    if (!glfwInit()) return false;
    glfwReady.store(true);
    // No version hints: GLFW then gives the compatibility context the
    // fixed-function drawing needs.
    glfwDefaultWindowHints();
    // Titled after the program, so window lists and screenshot tools can find it.
    window = glfwCreateWindow(width, height, program_invocation_short_name, nullptr, nullptr);
    if (!window) return false;
    w = width;
    h = height;
    glfwSetWindowUserPointer(window, this);
    glfwSetKeyCallback(window, onKey);
    glfwSetCharCallback(window, onChar);
    glfwSetCursorPosCallback(window, onCursor);
    glfwSetMouseButtonCallback(window, onButton);
    glfwSetWindowSizeCallback(window, onResize);
    glfwMakeContextCurrent(window);
    setVerticalSync(verticalSync);
    return true;
}

void ofAppGLFWWindow::close() {
    if (!window) return;
    glfwDestroyWindow(window);
    window = nullptr;
    // GLFW stays initialised for the process: terminating it unloads the GL
    // driver, whose remaining allocations then show up as leaks of an unknown
    // module, and a later window would load the driver all over again.
    heldButton = -1;
    lastCharKey = -1;
}

void ofAppGLFWWindow::setCallbacks(Callbacks c) { callbacks = std::move(c); }

void ofAppGLFWWindow::pollEvents() {
    if (window) glfwPollEvents();
}

void ofAppGLFWWindow::waitEvents(double timeoutSeconds) {
    if (window && timeoutSeconds > 0) glfwWaitEventsTimeout(timeoutSeconds);
}

bool ofAppGLFWWindow::closeRequested() const { return !window || glfwWindowShouldClose(window); }

void ofAppGLFWWindow::makeCurrent() {
    if (window) glfwMakeContextCurrent(window);
}

void ofAppGLFWWindow::swapBuffers() {
    if (window) glfwSwapBuffers(window);
}

void ofAppGLFWWindow::setVerticalSync(bool sync) {
    if (window) glfwSwapInterval(sync ? 1 : 0);
}

void ofAppGLFWWindow::setShape(int width, int height) {
    w = width;
    h = height;
    if (window) glfwSetWindowSize(window, width, height);
}

void ofAppGLFWWindow::setTitle(const char* title) {
    if (window) glfwSetWindowTitle(window, title);
}

void ofAppGLFWWindow::framebufferSize(int& width, int& height) const {
    width = w;
    height = h;
    if (window) glfwGetFramebufferSize(window, &width, &height);
}

ofAppGLFWWindow* ofAppGLFWWindow::from(GLFWwindow* window) {
    return static_cast<ofAppGLFWWindow*>(glfwGetWindowUserPointer(window));
}

float ofAppGLFWWindow::toPixels(double v) const {
    // Cursor positions are in screen coordinates; drawing is in framebuffer pixels.
    int fbWidth = 0, fbHeight = 0;
    framebufferSize(fbWidth, fbHeight);
    const double scale = w > 0 ? static_cast<double>(fbWidth) / w : 1.0;
    return static_cast<float>(v * scale);
}

void ofAppGLFWWindow::onKey(GLFWwindow* handle, int key, int, int action, int) {
    ofAppGLFWWindow* self = from(handle);
    const int special = specialKeyCode(key);
    if (action == GLFW_RELEASE) {
        int code = special;
        if (!code && key >= 0 && key < 512) code = self->charOfKey[key];
        if (code && self->callbacks.keyReleased) self->callbacks.keyReleased(code);
        return;
    }
    if (special) {
        if (self->callbacks.keyPressed) self->callbacks.keyPressed(special);
    } else {
        // The character callback that follows carries the code, with shift and layout applied.
        self->lastCharKey = key;
    }
}

void ofAppGLFWWindow::onChar(GLFWwindow* handle, unsigned int codepoint) {
    ofAppGLFWWindow* self = from(handle);
    if (self->lastCharKey >= 0 && self->lastCharKey < 512)
        self->charOfKey[self->lastCharKey] = static_cast<int>(codepoint);
    if (self->callbacks.keyPressed) self->callbacks.keyPressed(static_cast<int>(codepoint));
}

void ofAppGLFWWindow::onCursor(GLFWwindow* handle, double x, double y) {
    ofAppGLFWWindow* self = from(handle);
    if (self->callbacks.mouseMoved) self->callbacks.mouseMoved(self->toPixels(x), self->toPixels(y), self->heldButton);
}

void ofAppGLFWWindow::onButton(GLFWwindow* handle, int button, int action, int) {
    ofAppGLFWWindow* self = from(handle);
    double x = 0, y = 0;
    glfwGetCursorPos(handle, &x, &y);
    const bool pressed = action == GLFW_PRESS;
    if (pressed)
        self->heldButton = button;
    else if (self->heldButton == button)
        self->heldButton = -1;
    if (self->callbacks.mouseButton) self->callbacks.mouseButton(self->toPixels(x), self->toPixels(y), button, pressed);
}

void ofAppGLFWWindow::onResize(GLFWwindow* handle, int width, int height) {
    ofAppGLFWWindow* self = from(handle);
    self->w = width;
    self->h = height;
    if (self->callbacks.resized) self->callbacks.resized(width, height);
}
