#pragma once

// The window of a program running on its own private X server (xvfb-run):
// the display and its cookie are read from the program's environment. There
// is no window manager there, so closing means what a window manager would
// send: a WM_DELETE_WINDOW client message.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/types.h>

class ProgramWindow {
public:
    explicit ProgramWindow(pid_t pid) : pid(pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
        const std::string env((std::istreambuf_iterator<char>(in)), {});
        std::string displayName;
        for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
            const std::string entry = env.c_str() + at;
            if (entry.rfind("DISPLAY=", 0) == 0) displayName = entry.substr(8);
            if (entry.rfind("XAUTHORITY=", 0) == 0) setenv("XAUTHORITY", entry.c_str() + 11, 1);
            if (env.find('\0', at) == std::string::npos) break;
        }
        if (!displayName.empty()) display = XOpenDisplay(displayName.c_str());
    }
    ~ProgramWindow() {
        if (display) XCloseDisplay(display);
    }
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    bool connected() const { return display != nullptr; }
    Display* connection() const { return display; }

    // A round trip to the X server, then a search for the program's window
    // (marked with _NET_WM_PID); 0 when there is none.
    Window find() {
        if (!display) return 0;
        return search(DefaultRootWindow(display));
    }

    // As a window manager would allow it: the program sees a ConfigureNotify.
    bool resize(unsigned width, unsigned height) {
        const Window window = find();
        if (!window) return false;
        XResizeWindow(display, window, width, height);
        XSync(display, False);
        return true;
    }

    bool close() {
        const Window window = find();
        if (!window) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
        XFlush(display);
        return sent;
    }

private:
    Window search(Window window) {
        if (ownedByProgram(window)) return window;
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) found = search(children[i]);
        if (children) XFree(children);
        return found;
    }

    bool ownedByProgram(Window window) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(display, "_NET_WM_PID", False);
        bool owned = false;
        if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1)
            owned = pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data) XFree(data);
        return owned;
    }

    pid_t pid;
    Display* display = nullptr;
};
