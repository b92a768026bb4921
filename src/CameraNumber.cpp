/*
 * Reads a bounded decimal number between a prefix and a slash, writing rest only on success.
 */
#include "CameraNumber.h"

int cameraNumberAfter(const std::string& text, const std::string& prefix, std::string& rest) {
    if (text.compare(0, prefix.size(), prefix) != 0) return 0;
    size_t pos = prefix.size();
    if (pos >= text.size() || text[pos] < '1' || text[pos] > '9') return 0;
    int number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        number = number * 10 + (text[pos] - '0');
        // Tested after each digit, so number never passes 100009 and cannot overflow.
        if (number > maxCameraNumber) return 0;
        ++pos;
    }
    if (pos >= text.size() || text[pos] != '/') return 0;
    rest = text.substr(pos + 1);
    return number;
}
