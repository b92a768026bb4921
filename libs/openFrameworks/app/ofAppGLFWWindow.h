#pragma once

#include <functional>

struct GLFWwindow;

// The one window of the process and its OpenGL context, on GLFW. Input
// arrives through the callbacks given to open(), from inside pollEvents().
class ofAppGLFWWindow {
public:
    struct Callbacks {
        std::function<void(int key)> keyPressed;
        std::function<void(int key)> keyReleased;
        // Window pixels; held is the button pressed during a move, or -1.
        std::function<void(float x, float y, int held)> mouseMoved;
        std::function<void(float x, float y, int button, bool pressed)> mouseButton;
        std::function<void(int width, int height)> resized;
    };

    bool open(int width, int height, bool verticalSync);
    void close();
    bool isOpen() const { return window != nullptr; }
    void setCallbacks(Callbacks callbacks);

    void pollEvents();
    // Like pollEvents, but first sleeps until an event arrives, postEmptyEvent
    // is called or the timeout passes.
    void waitEvents(double timeoutSeconds);
    // Ends a waitEvents in progress (or the next one); any thread, any time.
    static void postEmptyEvent();
    bool closeRequested() const;
    void makeCurrent();
    void swapBuffers();

    void setVerticalSync(bool sync);
    void setShape(int width, int height);
    void setTitle(const char* title);
    // The size last asked for or reported by the window system.
    int width() const { return w; }
    int height() const { return h; }
    void framebufferSize(int& width, int& height) const;
    GLFWwindow* handle() const { return window; }

private:
    static ofAppGLFWWindow* from(GLFWwindow* window);
    static void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void onChar(GLFWwindow* window, unsigned int codepoint);
    static void onCursor(GLFWwindow* window, double x, double y);
    static void onButton(GLFWwindow* window, int button, int action, int mods);
    static void onResize(GLFWwindow* window, int width, int height);
    float toPixels(double v) const;

    GLFWwindow* window = nullptr;
    Callbacks callbacks;
    int w = 0;
    int h = 0;
    int heldButton = -1;
    // The character a printable key produced, so its release reports the same code.
    int lastCharKey = -1;
    int charOfKey[512] = {};
};

// The process's window.
ofAppGLFWWindow& ofGetMainWindow();
// The GLFW window handle, or null before ofSetupOpenGL.
GLFWwindow* ofGetGLFWWindow();
