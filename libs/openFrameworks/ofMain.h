#pragma once

// Everything an application of the toolkit includes with one line.

#include "ofConstants.h"
#include "ofLog.h"
#include "ofUtils.h"
#include "ofEvent.h"
#include "ofEvents.h"
#include "ofPixels.h"
#include "ofRectangle.h"
#include "ofAbstractParameter.h"
#include "ofParameter.h"
#include "ofParameterGroup.h"
// Pieces of the core that arrive separately.
#if __has_include("ofThread.h")
#include "ofThread.h"
#endif
#if __has_include("ofXml.h")
#include "ofXml.h"
#endif
#if __has_include("ofVideoBaseTypes.h")
#include "ofVideoBaseTypes.h"
#endif

#include "ofBaseApp.h"
#include "ofAppRunner.h"
#include "ofGLHeaders.h"
#include "ofGraphics.h"
#include "ofTexture.h"
#include "ofScreenGrab.h"
