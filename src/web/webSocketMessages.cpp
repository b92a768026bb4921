#include "web/webSocketMessages.h"

#include <algorithm>

#include "web/webJson.h"

namespace {
// The API's paths take camera numbers up to this (webServer.cpp's cameraPath).
constexpr gint64 maxCameraNumber = 10000;

// A member that is a whole number in [low, high], or false.
bool wholeMember(JsonObject* object, const char* name, gint64 low, gint64 high, gint64& value) {
    JsonNode* node = json_object_get_member(object, name);
    if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_INT64) return false;
    value = json_node_get_int(node);
    return value >= low && value <= high;
}

bool cameraNumber(JsonNode* node, int& number) {
    if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_INT64) return false;
    const gint64 value = json_node_get_int(node);
    if (value < 1 || value > maxCameraNumber) return false;
    number = static_cast<int>(value);
    return true;
}

void putBigEndian(std::string& out, uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
}  // namespace

std::string webPictureMessage(int camera, uint64_t sequence, const std::string& jpeg) {
    std::string message;
    message.reserve(webPictureHeaderBytes + jpeg.size());
    message.push_back(static_cast<char>(webBinaryType::previewPicture));
    message.push_back(0);
    putBigEndian(message, static_cast<uint64_t>(camera), 2);
    putBigEndian(message, sequence & 0xFFFFFFFFu, 4);
    message += jpeg;
    return message;
}

std::string webStateMessage(uint64_t seq, const std::string& stateJson) {
    const std::string head = "{\"type\":\"state\",\"seq\":" + std::to_string(seq);
    if (stateJson.size() < 2 || stateJson.front() != '{') return head + "}";
    const bool empty = stateJson.find_first_not_of(" \t\r\n", 1) == stateJson.size() - 1;
    return head + (empty ? "" : ",") + stateJson.substr(1);
}

bool parsePageMessage(const char* data, size_t length, webPageMessage& message, std::string& why) {
    message = {};
    const webJsonParser parser = webParseJson(data, length, why);
    if (!parser) return false;
    JsonNode* root = json_parser_get_root(parser.get());
    JsonObject* object = root && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : nullptr;
    JsonNode* typeNode = object ? json_object_get_member(object, "type") : nullptr;
    if (!typeNode || !JSON_NODE_HOLDS_VALUE(typeNode) || json_node_get_value_type(typeNode) != G_TYPE_STRING) {
        why = "a message must be a JSON object with a string \"type\"";
        return false;
    }
    const std::string type = json_node_get_string(typeNode);
    if (type == "watch") {
        JsonNode* list = json_object_get_member(object, "cameras");
        JsonArray* array = list && JSON_NODE_HOLDS_ARRAY(list) ? json_node_get_array(list) : nullptr;
        if (!array || json_array_get_length(array) > webMaxWatchedCameras) {
            why = "a watch names its cameras in an array \"cameras\" of at most " +
                  std::to_string(webMaxWatchedCameras) + " numbers";
            return false;
        }
        for (guint i = 0; i < json_array_get_length(array); ++i) {
            int number = 0;
            if (!cameraNumber(json_array_get_element(array, i), number)) {
                why = "a camera's number is a whole number from 1 to " + std::to_string(maxCameraNumber);
                return false;
            }
            if (std::find(message.cameras.begin(), message.cameras.end(), number) == message.cameras.end())
                message.cameras.push_back(number);
        }
        message.kind = webPageMessage::Kind::watch;
        return true;
    }
    if (type == "ack") {
        gint64 value = 0;
        if (json_object_has_member(object, "state") && wholeMember(object, "state", 0, G_MAXINT64, value)) {
            message.kind = webPageMessage::Kind::stateTaken;
            message.seq = static_cast<uint64_t>(value);
            return true;
        }
        if (json_object_has_member(object, "camera") && cameraNumber(json_object_get_member(object, "camera"), message.camera)) {
            message.kind = webPageMessage::Kind::pictureTaken;
            return true;
        }
        why = "an ack names a \"state\" (its seq) or a \"camera\" (its number)";
        return false;
    }
    message.kind = webPageMessage::Kind::other;
    return true;
}
