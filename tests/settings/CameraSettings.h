#pragma once

#include <string>
#include <vector>

#include "camParameterGroup.h"
#include "ofParameterGroup.h"

// The application's "settings" group as its start-up builds it: one
// camParameterGroup per camera, at its defaults.
struct CameraSettings {
    explicit CameraSettings(int cameras) {
        for (int i = 0; i < cameras; ++i) {
            camParameterGroup group;
            group.setup(i);
            cams.push_back(group);
        }
        for (auto& group : cams) settings.add(group);
        settings.setName("settings");
    }

    std::vector<camParameterGroup> cams;
    ofParameterGroup settings;
};

// The panel values of one camera at its defaults, as a save writes them.
inline const std::string oneCameraAtDefaults =
    "<settings>\n"
    "\t<cam_1>\n"
    "\t\t<Draw_Cam_1>1</Draw_Cam_1>\n"
    "\t\t<Auto_gain_Cam_1>1</Auto_gain_Cam_1>\n"
    "\t\t<Auto_Balance_Cam_1>1</Auto_Balance_Cam_1>\n"
    "\t\t<Flip_Horizontal_Cam_1>0</Flip_Horizontal_Cam_1>\n"
    "\t\t<Flip_Vert_Cam_1>0</Flip_Vert_Cam_1>\n"
    "\t\t<Exposure_Cam_1>120</Exposure_Cam_1>\n"
    "\t\t<Gain_Cam_1>20</Gain_Cam_1>\n"
    "\t\t<Brightness_Cam_1>20</Brightness_Cam_1>\n"
    "\t\t<Sharpness_Cam_1>255</Sharpness_Cam_1>\n"
    "\t\t<Contrast_Cam_1>37</Contrast_Cam_1>\n"
    "\t\t<Red_Balance_Cam_1>128</Red_Balance_Cam_1>\n"
    "\t\t<Blue_Balance_Cam_1>128</Blue_Balance_Cam_1>\n"
    "\t\t<Hue_Cam_1>143</Hue_Cam_1>\n"
    "\t</cam_1>\n"
    "</settings>\n";

inline const std::string settingsNotFound = "couldn't load, \"settings.xml\" not found";
