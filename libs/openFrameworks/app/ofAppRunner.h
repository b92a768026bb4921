#pragma once

#include <cstdint>
#include <string>

#include "ofBaseApp.h"
#include "ofConstants.h"
#include "ofEvents.h"

// Key codes the runner delivers for keys without a character; printable keys
// arrive as their character's code ('g' is 103, 'G' is 71).
enum ofKey {
    OF_KEY_BACKSPACE = 8,
    OF_KEY_TAB = 9,
    OF_KEY_RETURN = 13,
    OF_KEY_ESC = 27,
    OF_KEY_DEL = 127,
    OF_KEY_LEFT = 0xe000 + 1,
    OF_KEY_UP,
    OF_KEY_RIGHT,
    OF_KEY_DOWN,
    OF_KEY_PAGE_UP,
    OF_KEY_PAGE_DOWN,
    OF_KEY_HOME,
    OF_KEY_END,
    OF_KEY_INSERT,
    OF_KEY_F1 = 0xe100 + 1,
};

// Opens the window (GLFW, an OpenGL compatibility context made current).
// Coordinates everywhere are window pixels, origin top-left, y down.
void ofSetupOpenGL(int width, int height, ofWindowMode mode);

// Instead of ofSetupOpenGL: the application runs without a window, so with no
// window system and no OpenGL. The loop is the same and paced the same, but
// each frame is update alone (no draw, no input); window calls do nothing.
// Applications without a window must make no drawing or texture call.
void ofSetupNoWindow();
// False after ofSetupNoWindow.
bool ofAppRunnerHasWindow();

// Runs the application until the window closes or ofExit() is called: setup
// once, then per frame the clear to the background colour, update, draw and
// the buffer swap, with keys and mouse delivered between frames. At the end it
// raises the exit event, deletes the application and closes the window.
// The loop is paced: a frame runs when something asks for one (window input at
// once; ofAppRunnerWake at most 60 times a second, a display's refresh) and at
// least once per idle period; between frames it sleeps.
// Takes ownership of app. Returns 0, or 1 when there is no window.
int ofRunApp(ofBaseApp* app);

// The longest the loop sleeps without a frame (100 ms unless set): bounds how
// late an ofExit() from a signal handler, or work nobody announced, is noticed.
void ofAppRunnerSetIdlePeriod(int milliseconds);

// Asks the loop for a frame soon: wakes it if it sleeps. Any thread, and it
// never waits for the display (a thread of the runner's own posts the
// wake-up); wakes asked for while a frame runs, or within a 60th of a second
// of its start, fold into one next frame.
void ofAppRunnerWake();

// Asks the loop to end after the current frame. Safe from a signal handler;
// without a window it also wakes the loop.
void ofExit(int status = 0);

void ofSetVerticalSync(bool sync);
void ofSetWindowShape(int width, int height);
void ofSetWindowTitle(const std::string& title);
int ofGetWidth();
int ofGetHeight();
int ofGetWindowWidth();
int ofGetWindowHeight();
// Frames completed so far; during a frame's update and draw, that frame's index.
uint64_t ofGetFrameNum();
// Frames per second, smoothed over the last frames.
float ofGetFrameRate();

// The loop of ofRunApp, one piece at a time, for tests and tools that drive
// the runner themselves. ofRunApp(app) is exactly:
//   ofAppRunnerStart(app);
//   while (ofAppRunnerWaitForWork(), ofAppRunnerStepFrame()) {}
//   ofAppRunnerFinish();
// WaitForWork: sleeps until a wake, window input (delivered meanwhile), the
// end of the run, or the idle period.
void ofAppRunnerWaitForWork();
// Whether WaitForWork sleeps now, having found nothing to do (any thread): a
// wake-up sent from here on must end that sleep.
bool ofAppRunnerIsSleeping();
// Start: takes ownership and runs setup; false when there is no window
// (and ofSetupNoWindow was not called).
bool ofAppRunnerStart(ofBaseApp* app);
// Delivers pending window input, then runs one frame. False, without running
// a frame, once the window was closed or ofExit() was called.
bool ofAppRunnerStepFrame();
// Delivers a key press and its release, as the window would between frames.
void ofAppRunnerSendKey(int key);
// Delivers one mouse event in window pixels, as the window would.
void ofAppRunnerSendMouse(ofMouseEventArgs::Type type, float x, float y, int button = 0);
// Raises the exit event, deletes the application and closes the window.
void ofAppRunnerFinish();
