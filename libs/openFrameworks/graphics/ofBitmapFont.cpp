// The font's header defines every function static; we use only some of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop

#include <vector>

#include "ofGLHeaders.h"
#include "ofGraphics.h"

// stb_easy_font builds its glyphs from quads with the top of a capital at the
// y it is given; we shift by the cap height so that y is the baseline.
void ofDrawBitmapString(const std::string& text, float x, float y) {
    if (text.empty()) return;
    std::vector<char> writable(text.begin(), text.end());
    writable.push_back('\0');
    // About 270 bytes per character are needed; keep a generous margin.
    std::vector<char> vertices(writable.size() * 400);
    const int quads = stb_easy_font_print(x, y - OF_BITMAP_CAP_HEIGHT, writable.data(), nullptr, vertices.data(),
                                          static_cast<int>(vertices.size()));
    // Each vertex is x, y, z floats followed by a colour we ignore: the
    // current drawing colour applies. The quads go through glBegin like every
    // other shape here: switching between client arrays and immediate mode
    // costs Mesa's software renderer a flush each time.
    struct Vertex {
        float x, y, z;
        unsigned char colour[4];
    };
    static_assert(sizeof(Vertex) == 16, "stb_easy_font's vertex layout");
    const auto* v = reinterpret_cast<const Vertex*>(vertices.data());
    glBegin(GL_QUADS);
    for (int i = 0; i < quads * 4; ++i) glVertex2f(v[i].x, v[i].y);
    glEnd();
}

float ofBitmapStringWidth(const std::string& text) {
    std::vector<char> writable(text.begin(), text.end());
    writable.push_back('\0');
    return static_cast<float>(stb_easy_font_width(writable.data()));
}
