/*
 * Translates between the page's socket messages and the program's own values. Outgoing, it frames
 * a JPEG behind a binary header and builds JSON texts for the state and for a camera's live view.
 * Incoming, parsePageMessage checks a JSON text and fills a webPageMessage, handing view, answer,
 * candidate and stop on to viewMembers once their camera number has passed. The small readers at
 * the top check both type and range, so a wrong member ends in a refusal with a reason instead of
 * a converted value. Nothing is kept between calls.
 */
#include "web/webSocketMessages.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "web/webJson.h"

namespace {
// The API's paths take camera numbers up to this (webServer.cpp's cameraPath).
constexpr gint64 maxCameraNumber = 10000;

// A member that is a whole number in [low, high], or false.
bool wholeMember(JsonObject* object, const char* name, gint64 low, gint64 high, gint64& value) {
    // A missing member gives a null node, so absent, null and wrongly typed members all fail
    // alike. JSON's 1.0 is parsed as a double and fails too.
    JsonNode* node = json_object_get_member(object, name);
    if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_INT64) return false;
    value = json_node_get_int(node);
    // The value is already written when the range check fails, so it counts only when this returns
    // true.
    return value >= low && value <= high;
}

// Takes 1 to maxCameraNumber, both included; on false, number keeps what it held. The range check
// comes before the cast, so narrowing to int loses nothing.
bool cameraNumber(JsonNode* node, int& number) {
    if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_INT64) return false;
    const gint64 value = json_node_get_int(node);
    if (value < 1 || value > maxCameraNumber) return false;
    number = static_cast<int>(value);
    return true;
}

// A string member of at most `most` bytes, or false.
bool textMember(JsonObject* object, const char* name, size_t most, std::string& value) {
    JsonNode* node = json_object_get_member(object, name);
    if (!node || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) return false;
    value = json_node_get_string(node);
    // The limit counts bytes, not characters, and a text that is too long has already been copied
    // into value by then.
    return value.size() <= most;
}

// {"type":TYPE,"camera":N, then the builder's members}: the view's messages.
JsonBuilder* viewMessage(const char* type, int camera) {
    // The object is left open so that the caller can add its own members; finished must then close
    // it and turn it into text.
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    webJsonMember(b, "type", type);
    webJsonMember(b, "camera", gint64(camera));
    return b;
}

std::string finished(JsonBuilder* b) {
    json_builder_end_object(b);
    return webJsonText(b);
}

// Writes the lowest `bytes` bytes of value, highest first: 258 in two bytes has shifts 8 and 0 and
// gives 1, then 2. Anything above those bytes is dropped.
void putBigEndian(std::string& out, uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
}  // namespace

std::string webPictureMessage(int camera, uint64_t sequence, const std::string& jpeg) {
    std::string message;
    // Reserving header and picture together spares the string from growing as the JPEG is
    // appended.
    message.reserve(webPictureHeaderBytes + jpeg.size());
    message.push_back(static_cast<char>(webBinaryType::previewPicture));
    message.push_back(0);
    putBigEndian(message, static_cast<uint64_t>(camera), 2);
    // Only the low 32 bits travel, so the number on the wire starts again at 0 after 4294967295
    // and a reader cannot take it as ever growing.
    putBigEndian(message, sequence & 0xFFFFFFFFu, 4);
    message += jpeg;
    return message;
}

// Splices the members of a finished JSON object behind type and seq without parsing it again: seq
// 7 with {"a":1} gives {"type":"state","seq":7,"a":1}.
std::string webStateMessage(uint64_t seq, const std::string& stateJson) {
    const std::string head = "{\"type\":\"state\",\"seq\":" + std::to_string(seq);
    // Text that cannot be an object is left out, and the message still carries its seq.
    if (stateJson.size() < 2 || stateJson.front() != '{') return head + "}";
    // When the first non-blank after the opening brace is the last character, the object has no
    // members, and a comma would make the JSON invalid. For "{ }" both positions are 2.
    const bool empty = stateJson.find_first_not_of(" \t\r\n", 1) == stateJson.size() - 1;
    return head + (empty ? "" : ",") + stateJson.substr(1);
}

std::string webOfferMessage(int camera, const std::string& sdp) {
    JsonBuilder* b = viewMessage("offer", camera);
    webJsonMember(b, "sdp", sdp);
    return finished(b);
}

std::string webCandidateMessage(int camera, int mline, const std::string& candidate) {
    JsonBuilder* b = viewMessage("candidate", camera);
    webJsonMember(b, "candidate", candidate);
    webJsonMember(b, "sdpMLineIndex", gint64(mline));
    return finished(b);
}

std::string webViewEndedMessage(int camera, const std::string& reason) {
    JsonBuilder* b = viewMessage("viewEnded", camera);
    webJsonMember(b, "reason", reason);
    return finished(b);
}

namespace {
// The members of a view's message but its camera, which is there and right.
bool viewMembers(JsonObject* object, webPageMessage& message, std::string& why) {
    using Kind = webPageMessage::Kind;
    if (message.kind == Kind::view) {
        JsonNode* list = json_object_get_member(object, "codecs");
        JsonArray* array = list && JSON_NODE_HOLDS_ARRAY(list) ? json_node_get_array(list) : nullptr;
        // An empty array passes; only a missing one, another type or too many entries are refused.
        if (!array || json_array_get_length(array) > webMaxCodecs) {
            why = "a view names the codecs its page decodes in an array \"codecs\" of at most " +
                  std::to_string(webMaxCodecs) + " strings";
            return false;
        }
        for (guint i = 0; i < json_array_get_length(array); ++i) {
            JsonNode* node = json_array_get_element(array, i);
            // The order of these tests matters: the string is read only once the node is known to
            // hold one.
            if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING ||
                std::string(json_node_get_string(node)).size() > webMaxCodecNameBytes) {
                why = "a codec is named by a string of at most " + std::to_string(webMaxCodecNameBytes) + " bytes";
                return false;
            }
            message.codecs.push_back(json_node_get_string(node));
        }
        return true;
    }
    if (message.kind == Kind::answer && !textMember(object, "sdp", webMaxSdpBytes, message.text)) {
        why = "an answer holds its SDP in a string \"sdp\" of at most " + std::to_string(webMaxSdpBytes) + " bytes";
        return false;
    }
    if (message.kind == Kind::candidate) {
        gint64 mline = 0;
        if (!textMember(object, "candidate", webMaxCandidateBytes, message.text) ||
            !wholeMember(object, "sdpMLineIndex", 0, webMaxCodecs, mline)) {
            why = "a candidate is a string \"candidate\" of at most " + std::to_string(webMaxCandidateBytes) +
                  " bytes and its \"sdpMLineIndex\"";
            return false;
        }
        message.mline = static_cast<int>(mline);
    }
    // A stop gets here untested, since it needs nothing beyond its camera.
    return true;
}
}  // namespace

bool webUsableCandidate(const std::string& line) {
    if (line.rfind("candidate:", 0) != 0) return false;
    std::istringstream fields(line);
    std::string foundation, component, transport, priority, address;
    if (!(fields >> foundation >> component >> transport >> priority >> address)) return false;
    return g_ascii_strcasecmp(transport.c_str(), "udp") == 0 && g_hostname_is_ip_address(address.c_str());
}

bool parsePageMessage(const char* data, size_t length, webPageMessage& message, std::string& why) {
    // Clears what an earlier call left. On false the message may be partly filled, so only why is
    // of use then.
    message = {};
    // The parser owns the nodes read below and must live until the function returns; texts are
    // copied out into message.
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
            // Repeats are dropped and the first order is kept: [2,2,1] becomes 2, 1. The length
            // limit above counted the repeats as well.
            if (std::find(message.cameras.begin(), message.cameras.end(), number) == message.cameras.end())
                message.cameras.push_back(number);
        }
        message.kind = webPageMessage::Kind::watch;
        return true;
    }
    if (type == "ack") {
        gint64 value = 0;
        // State is tried first, so it wins when an ack holds both. An unusable state falls
        // through: {"state":-1,"camera":2} counts as a picture taken for camera 2.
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
    const std::pair<const char*, webPageMessage::Kind> views[] = {{"view", webPageMessage::Kind::view},
                                                                  {"answer", webPageMessage::Kind::answer},
                                                                  {"candidate", webPageMessage::Kind::candidate},
                                                                  {"stop", webPageMessage::Kind::stop}};
    for (const auto& [name, kind] : views) {
        if (type != name) continue;
        message.kind = kind;
        // The camera is checked before the other members because viewMembers relies on it and does
        // not look at it again.
        if (!cameraNumber(json_object_get_member(object, "camera"), message.camera)) {
            why = std::string("a ") + name + " names its \"camera\" by a whole number from 1 to " +
                  std::to_string(maxCameraNumber);
            return false;
        }
        return viewMembers(object, message, why);
    }
    // An unknown type is no error: well-formed JSON with type "ping" returns true as other,
    // leaving the caller to decide.
    message.kind = webPageMessage::Kind::other;
    return true;
}
