#pragma once
// A GObject type of the server's own (a subclass of one of GStreamer's),
// registered the first time it is asked for, from any thread.

#include <glib-object.h>

template <class Instance, class Class>
GType ofxRtspTypeOnce(gsize& once, GType parent, const char* name, GClassInitFunc classInit) {
    if (g_once_init_enter(&once)) {
        const GType made = g_type_register_static_simple(parent, name, sizeof(Class), classInit, sizeof(Instance),
                                                         nullptr, GTypeFlags(0));
        g_once_init_leave(&once, made);
    }
    return GType(once);
}
