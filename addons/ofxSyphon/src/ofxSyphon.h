#pragma once

#include "ofxSyphonServer.h"
