/*
 * Starts one detached thread that runs a GLib main loop on a private context, and turns a task
 * given to run() into work dispatched there.
 */
#include "RtspControl.h"

#include <thread>

namespace frameshare_rtsp {

RtspControl& RtspControl::instance() {
    // Never destroyed: its thread may still run while the process exits.
    static RtspControl* control = new RtspControl;
    return *control;
}

RtspControl::RtspControl() : loopContext(g_main_context_new()) {
    GMainLoop* loop = g_main_loop_new(loopContext, FALSE);
    std::thread([context = loopContext, loop] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
    }).detach();
}

void RtspControl::run(std::function<void()> task) {
    auto* held = new std::function<void()>(std::move(task));
    // Equal priority keeps tasks in the order posted. The heap copy lives until the destroy notify
    // deletes it after its single call.
    g_main_context_invoke_full(
        loopContext, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace frameshare_rtsp
