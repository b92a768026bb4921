#pragma once

#include <string>
#include <vector>

#include "web/webServer.h"

// The state every page is given (GET /api/cameras and each WebSocket
// message): the table of controls, every camera with its line and its
// controls' values, and the take. Pure function: any thread.
std::string webStateJson(const std::vector<webServer::Camera>& cameras, const webServer::Take& take = {});
