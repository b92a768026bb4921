#pragma once
// The server and client types the server runs on: GStreamer's, with the
// client answering an HTTP tunnel's GET through ofxRtspClients (the
// library's client has a class function for it and no signal), and the
// server making such clients.
//
// Thread contract: the library makes clients and answers tunnels on the
// server's thread; ofxRtspSetClients is called before the server listens.

#include <gst/rtsp-server/rtsp-server.h>

class ofxRtspClients;

// A new server (a reference the caller owns).
GstRTSPServer* ofxRtspMakeServer();
// The table the server's clients answer tunnels through.
void ofxRtspSetClients(GstRTSPServer* server, ofxRtspClients* clients);
