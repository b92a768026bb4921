#pragma once

// OpenGL as the toolkit uses it: a compatibility context, so the fixed-function
// calls and the GL 1.x-3.x enums (GL_TEXTURE_RECTANGLE from glext.h) are all there.
#include <GL/gl.h>
#include <GL/glext.h>
