#pragma once

// A real WebSocket client for the web page's tests: libsoup's own, on a
// GLib main context of its own that only the test's calls run. Between calls
// nothing reads the socket, so a client the test leaves alone is one that
// has stopped reading.

#include <libsoup/soup.h>

#include <chrono>
#include <deque>
#include <string>

class WebSocketClient {
public:
    struct Message {
        bool text = false;
        std::string data;
    };

    // Connects to ws://127.0.0.1:PORT/api/events; connected() says whether
    // it did within 10 seconds. `receiveBuffer` > 0 sets the socket's
    // receive buffer (a small one makes a client that stops reading fill
    // up at once).
    explicit WebSocketClient(int port, int receiveBuffer = 0) : context(g_main_context_new()) {
        g_main_context_push_thread_default(context);
        session = soup_session_new();
        SoupMessage* request = soup_message_new("GET", ("ws://127.0.0.1:" + std::to_string(port) + "/api/events").c_str());
        if (receiveBuffer > 0) {
            this->receiveBuffer = receiveBuffer;
            g_signal_connect(request, "network-event", G_CALLBACK(onNetworkEvent), this);
        }
        soup_session_websocket_connect_async(session, request, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr, onConnected,
                                             this);
        g_object_unref(request);
        runUntil([this] { return connection || failed; }, 10);
        g_main_context_pop_thread_default(context);
    }

    ~WebSocketClient() {
        g_main_context_push_thread_default(context);
        if (connection) {
            if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            g_signal_handlers_disconnect_by_data(connection, this);
            g_object_unref(connection);
        }
        g_object_unref(session);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    bool connected() const { return connection != nullptr; }

    // The next message, reading for at most `seconds`; false when none came.
    bool next(Message& message, double seconds = 10) {
        run([this] { return !messages.empty() || closed; }, seconds);
        if (messages.empty()) return false;
        message = std::move(messages.front());
        messages.pop_front();
        return true;
    }

    // Reads on for `seconds`, keeping what comes.
    void read(double seconds) {
        run([] { return false; }, seconds);
    }

    void send(const std::string& text) {
        if (connection && soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_send_text(connection, text.c_str());
        run([] { return true; }, 0);
    }

    // Reads until the server closes the socket, at most `seconds`.
    bool waitClosed(double seconds) {
        run([this] { return closed; }, seconds);
        return closed;
    }
    int closeCode() const { return connection ? soup_websocket_connection_get_close_code(connection) : 0; }
    std::string closeReason() const {
        const char* data = connection ? soup_websocket_connection_get_close_data(connection) : nullptr;
        return data ? data : "";
    }
    std::deque<Message> messages;  // read, not taken yet

private:
    template <typename Done>
    void run(Done done, double seconds) {
        g_main_context_push_thread_default(context);
        runUntil(done, seconds);
        g_main_context_pop_thread_default(context);
    }

    template <typename Done>
    void runUntil(Done done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (g_main_context_iteration(context, FALSE)) {
        }
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // At most 10 ms a wait, so the deadline holds.
            GSource* tick = g_timeout_source_new(10);
            g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, context);
            g_main_context_iteration(context, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
        }
    }

    static void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream* stream, gpointer self) {
        if (event != G_SOCKET_CLIENT_CONNECTING || !G_IS_SOCKET_CONNECTION(stream)) return;
        GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
        g_socket_set_option(socket, SOL_SOCKET, SO_RCVBUF, static_cast<WebSocketClient*>(self)->receiveBuffer, nullptr);
    }

    static void onConnected(GObject* session, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<WebSocketClient*>(data);
        GError* error = nullptr;
        self->connection = soup_session_websocket_connect_finish(SOUP_SESSION(session), result, &error);
        if (!self->connection) {
            self->failed = true;
            g_clear_error(&error);
            return;
        }
        g_signal_connect(self->connection, "message", G_CALLBACK(onMessage), self);
        g_signal_connect(self->connection, "closed", G_CALLBACK(onClosed), self);
    }

    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
        gsize length = 0;
        const char* at = static_cast<const char*>(g_bytes_get_data(bytes, &length));
        static_cast<WebSocketClient*>(data)->messages.push_back(
            {type == SOUP_WEBSOCKET_DATA_TEXT, std::string(at ? at : "", length)});
    }

    static void onClosed(SoupWebsocketConnection*, gpointer data) { static_cast<WebSocketClient*>(data)->closed = true; }

    GMainContext* context;
    SoupSession* session = nullptr;
    SoupWebsocketConnection* connection = nullptr;
    bool failed = false;
    bool closed = false;
    int receiveBuffer = 0;
};
