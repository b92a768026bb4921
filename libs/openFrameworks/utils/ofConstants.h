#pragma once

// Values shared by the whole toolkit layer. Numeric values follow the toolkit
// the application was written for, since callers print or compare them.

enum ofPixelFormat {
    OF_PIXELS_GRAY = 0,
    OF_PIXELS_GRAY_ALPHA = 1,
    OF_PIXELS_RGB = 2,
    OF_PIXELS_BGR = 3,
    OF_PIXELS_RGBA = 4,
    OF_PIXELS_BGRA = 5,
    OF_PIXELS_RGB565 = 6,
    OF_PIXELS_NV12 = 7,
    OF_PIXELS_NV21 = 8,
    OF_PIXELS_YV12 = 9,
    OF_PIXELS_I420 = 10,
    OF_PIXELS_YUY2 = 11,
    OF_PIXELS_UYVY = 12,
    OF_PIXELS_Y = 13,
    OF_PIXELS_U = 14,
    OF_PIXELS_V = 15,
    OF_PIXELS_UV = 16,
    OF_PIXELS_VU = 17,
    OF_PIXELS_NUM_FORMATS = 18,
    OF_PIXELS_UNKNOWN = -1,
    OF_PIXELS_NATIVE = -2
};

enum ofWindowMode {
    OF_WINDOW = 0,
    OF_FULLSCREEN = 1,
    OF_GAME_MODE = 2
};
