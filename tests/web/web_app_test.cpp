// The web page's server in the real application among emulated cameras,
// without a window (as eyeshare --headless runs it), reached with curl.
#include <png.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "../app/AppFixture.h"
#include "../app/FrameCheck.h"
#include "LogCapture.h"
#include "WebClient.h"

namespace {

constexpr unsigned kWidth = 320, kHeight = 240;

class WebTest : public AppTest {
protected:
    // The application with its web page on a free loopback port; extra keys
    // (credentials) before it starts.
    ObservedApp& launchWithPage(const std::string& extraKeys = "", const std::string& user = "") {
        port = freeLoopbackPort();
        url = "http://127.0.0.1:" + std::to_string(port);
        writeSettings(keys(kWidth, kHeight, 0, 0) + "<HTTP>127.0.0.1:" + std::to_string(port) + "</HTTP>\n" +
                      extraKeys);
        ObservedApp& a = launch(2, {}, false);
        EXPECT_TRUE(a.web) << "the web page did not open";
        // Both cameras streaming and known to the page.
        EXPECT_TRUE(stepUntil([&] {
            return bus->camera(0).framesSent() > 10 && bus->camera(1).framesSent() > 10 &&
                   curl({"-u", user, url + "/api/cameras"}).body.find("\"measuredRate\"") != std::string::npos;
        }));
        return a;
    }

    HttpAnswer request(const std::vector<std::string>& args) {
        return curlWhile(args, [] { return ofAppRunnerStepFrame(); });
    }

    int port = 0;
    std::string url;
};

struct Hostile {
    const char* name;
    std::vector<std::string> args;  // after curl's own; "URL" is replaced by the page's address
    int status;
    const char* says;  // in the answer's body
};

}  // namespace

// Every request a stranger can send gets its error, and the cameras run on.
TEST_F(WebTest, HostileAndMalformedRequestsGetTheirErrorsWhileTheCamerasRunOn) {
    ObservedApp& a = launchWithPage();
    const std::string big(20000, ' ');
    const std::vector<Hostile> table = {
        {"foreign Host", {"-H", "Host: attacker.example:80", "URL/api/cameras"}, 403, "Host"},
        {"foreign Host on the page", {"-H", "Host: attacker.example", "URL/"}, 403, "Host"},
        {"foreign Origin", {"-H", "Origin: http://attacker.example", "-d", "{\"brightness\":1}", "URL/api/cameras/1/controls"}, 403, "page itself"},
        {"foreign Origin saves", {"-X", "POST", "-H", "Origin: http://attacker.example", "URL/api/save"}, 403, "page itself"},
        {"cross-site fetch", {"-H", "Sec-Fetch-Site: cross-site", "-d", "{}", "URL/api/recall"}, 403, "page itself"},
        {"foreign Origin upgrade", {"-H", "Origin: http://attacker.example", "-H", "Connection: Upgrade", "-H", "Upgrade: websocket",
                                    "-H", "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "URL/api/events"}, 403, "page itself"},
        {"traversal", {"--path-as-is", "URL/../../../etc/passwd"}, 404, ""},
        {"traversal in the page", {"--path-as-is", "URL/page.js/../../settings.xml"}, 404, ""},
        {"encoded traversal", {"--path-as-is", "URL/%2e%2e/%2e%2e/etc/passwd"}, 404, ""},
        {"encoded slash", {"--path-as-is", "URL/%2e%2e%2f%2e%2e%2fetc%2fpasswd"}, 400, ""},  // refused by libsoup
        {"oversize body", {"-d", big, "URL/api/cameras/1/controls"}, 413, "at most"},
        {"body without length", {"-H", "Transfer-Encoding: chunked", "-d", "{}", "URL/api/cameras/1/controls"}, 411, "Content-Length"},
        {"bad JSON", {"-d", "{\"brightness\": ", "URL/api/cameras/1/controls"}, 400, "malformed JSON"},
        {"not JSON at all", {"-d", "\x01\xff\xfe", "URL/api/cameras/1/controls"}, 400, "malformed JSON"},
        {"not an object", {"-d", "[50]", "URL/api/cameras/1/controls"}, 400, "JSON object"},
        {"a string value", {"-d", "{\"brightness\": \"50\"}", "URL/api/cameras/1/controls"}, 400, "number or true/false"},
        {"an object value", {"-d", "{\"brightness\": {}}", "URL/api/cameras/1/controls"}, 400, "number or true/false"},
        {"unknown control", {"-d", "{\"iso\": 100}", "URL/api/cameras/1/controls"}, 400, "unknown control: iso"},
        {"unknown camera", {"-d", "{\"brightness\": 1}", "URL/api/cameras/3/controls"}, 404, "no camera 3"},
        {"camera 0", {"-d", "{}", "URL/api/cameras/0/controls"}, 404, ""},
        {"huge camera number", {"-d", "{}", "URL/api/cameras/99999999999999999999/controls"}, 404, ""},
        {"unknown camera's snapshot", {"URL/api/cameras/7/snapshot.png"}, 404, "no camera 7"},
        {"GET where POST is asked", {"URL/api/save"}, 405, "only POST"},
        {"a GET with a body", {"-X", "GET", "-d", "{}", "URL/api/cameras"}, 400, "carries no body"},
        {"a HEAD with a chunked body", {"-X", "HEAD", "-H", "Transfer-Encoding: chunked", "-d", "{}", "URL/"}, 400, ""},
        {"POST to a page file", {"-d", "x", "URL/page.js"}, 405, "only GET"},
    };
    const uint64_t before0 = bus->camera(0).framesSent(), before1 = bus->camera(1).framesSent();
    for (const Hostile& row : table) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        for (std::string& arg : args)
            if (arg.compare(0, 3, "URL") == 0) arg = url + arg.substr(3);
        const HttpAnswer answer = request(args);
        EXPECT_EQ(answer.status, row.status) << answer.body;
        EXPECT_NE(answer.body.find(row.says), std::string::npos) << answer.body;
    }
    // Nothing changed, and the cameras and the page run on.
    EXPECT_EQ(a.camGroups[0].brightness.get(), 20);
    EXPECT_EQ(readSettings().find("<settings>"), std::string::npos) << "nothing saved";
    EXPECT_TRUE(stepUntil([&] {
        return bus->camera(0).framesSent() > before0 + 30 && bus->camera(1).framesSent() > before1 + 30;
    }));
    EXPECT_EQ(a.grabbers[0]->getFramesMissed() + a.grabbers[1]->getFramesMissed(), 0u);
    EXPECT_EQ(request({url + "/api/cameras"}).status, 200);
}

// A page's value travels as an OSC message does: clamped to the panel's
// range, it reaches the panel's parameter and the camera's register; the
// state the pages get shows it.
TEST_F(WebTest, AChangeFromThePageReachesTheSensorClampedToThePanelsRange) {
    ObservedApp& a = launchWithPage();
    const auto brightnessWrites = [&](int camera, int value) {
        int n = 0;
        for (const auto& access : bus->camera(camera).sensorLog())
            n += access.write && access.reg == 0x9B && access.value == value;
        return n;
    };
    struct Row {
        std::string body;
        int panel;
        int sensor;
    } rows[] = {{"{\"brightness\": 77}", 77, 77}, {"{\"brightness\": 999}", 255, 255}, {"{\"brightness\": -5.5}", 0, 0},
                {"{\"brightness\": 12.6}", 13, 13}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        const HttpAnswer answer = request({"-d", row.body, url + "/api/cameras/2/controls"});
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(a.camGroups[1].brightness.get(), row.panel) << "handled before the answer";
        EXPECT_TRUE(stepUntil([&] { return brightnessWrites(1, row.sensor) > 0; })) << "camera 2's sensor";
        EXPECT_TRUE(stepUntil([&] {
            return curl({url + "/api/cameras"}).body.find("\"brightness\":" + std::to_string(row.panel)) != std::string::npos;
        }));
    }
    EXPECT_EQ(a.camGroups[0].brightness.get(), 20) << "camera 1 untouched";

    // The flips, one at a time, keep the other as it is.
    ASSERT_EQ(request({"-d", "{\"flipVertical\": true}", url + "/api/cameras/1/controls"}).status, 200);
    ASSERT_EQ(request({"-d", "{\"flipHorizontal\": 1, \"autoGain\": false}", url + "/api/cameras/1/controls"}).status, 200);
    EXPECT_TRUE(a.camGroups[0].flipVertical.get());
    EXPECT_TRUE(a.camGroups[0].flipHorizontal.get());
    EXPECT_FALSE(a.camGroups[0].autoGain.get());
}

TEST_F(WebTest, SaveAndRecallDoWhatTheirOscAddressesDo) {
    ObservedApp& a = launchWithPage();
    ASSERT_EQ(request({"-d", "{\"contrast\": 99}", url + "/api/cameras/2/controls"}).status, 200);
    ASSERT_EQ(request({"-X", "POST", url + "/api/save"}).status, 200);
    EXPECT_NE(readSettings().find("<Contrast_Cam_2>99</Contrast_Cam_2>"), std::string::npos) << readSettings();
    ASSERT_EQ(request({"-d", "{\"contrast\": 5}", url + "/api/cameras/2/controls"}).status, 200);
    EXPECT_EQ(a.camGroups[1].contrast.get(), 5);
    ASSERT_EQ(request({"-X", "POST", url + "/api/recall"}).status, 200);
    EXPECT_EQ(a.camGroups[1].contrast.get(), 99);
}

// A save the settings file refuses (it is not well-formed: a save would lose
// what follows the damage), and a recall that cannot read it, are answered
// as refused with the reason; the file is left as it is. Mended, both work.
TEST_F(WebTest, ASaveOrRecallTheSettingsFileRefusesIsAnsweredWithItsReason) {
    ObservedApp& a = launchWithPage();
    const std::string mended = readSettings();
    const std::string damaged = mended + "<broken\n";
    writeSettings(damaged);
    ASSERT_EQ(request({"-d", "{\"contrast\": 99}", url + "/api/cameras/2/controls"}).status, 200);
    const HttpAnswer save = request({"-X", "POST", url + "/api/save"});
    EXPECT_EQ(save.status, 409) << save.body;
    EXPECT_NE(save.body.find("not saved: couldn't save, \"settings.xml\": line"), std::string::npos) << save.body;
    EXPECT_EQ(readSettings(), damaged) << "left as it is";
    const HttpAnswer recall = request({"-X", "POST", url + "/api/recall"});
    EXPECT_EQ(recall.status, 409) << recall.body;
    EXPECT_NE(recall.body.find("not recalled: couldn't load, \"settings.xml\""), std::string::npos) << recall.body;

    writeSettings(mended);
    EXPECT_EQ(request({"-X", "POST", url + "/api/save"}).status, 200);
    EXPECT_NE(readSettings().find("<Contrast_Cam_2>99</Contrast_Cam_2>"), std::string::npos);
    EXPECT_EQ(request({"-X", "POST", url + "/api/recall"}).status, 200);
    EXPECT_EQ(a.camGroups[1].contrast.get(), 99);
}

namespace {
// A PNG decoded to packed RGBA; width 0 when it is not one.
frameshare::Frame decodePng(const std::string& bytes) {
    frameshare::Frame frame;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return frame;
    image.format = PNG_FORMAT_RGBA;
    frame.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr)) return {};
    frame.width = int(image.width);
    frame.height = int(image.height);
    frame.rowBytes = 4 * frame.width;
    frame.flipped = true;
    return frame;
}
}  // namespace

// The snapshot is the frame server's newest frame, byte for byte: one of
// the emulator's recent frames, converted exactly.
TEST_F(WebTest, TheSnapshotIsTheFrameServersFrameBitForBit) {
    launchWithPage();
    for (int camera : {1, 2}) {
        SCOPED_TRACE(camera);
        const HttpAnswer answer =
            request({"-H", "Accept: image/png", url + "/api/cameras/" + std::to_string(camera) + "/snapshot.png"});
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
        const frameshare::Frame frame = decodePng(answer.body);
        ASSERT_EQ(frame.width, int(kWidth));
        ASSERT_EQ(frame.height, int(kHeight));
        EXPECT_GE(publishedPatternFrame(frame, kWidth, kHeight, bus->camera(camera - 1).framesSent()), 0)
            << "not a frame the camera sent, converted exactly";
    }
}

// On an address that needs them (here loopback with a credentials file
// given), the page asks for the credentials: a form and a session cookie,
// or HTTP Basic for scripts.
TEST_F(WebTest, CredentialsAreAskedForByFormCookieOrBasic) {
    const std::string file = (dataDir / "credentials").string();
    std::ofstream(file) << "alice:s3cret:with colon\n";
    chmod(file.c_str(), 0600);
    launchWithPage("<CREDENTIALS>" + file + "</CREDENTIALS>\n", "alice:s3cret:with colon");
    const std::string api = url + "/api/cameras";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {"nothing", {api}, 401},
        {"wrong password", {"-u", "alice:wrong", api}, 401},
        {"wrong user", {"-u", "bob:s3cret:with colon", api}, 401},
        {"garbled Basic", {"-H", "Authorization: Basic !!!", api}, 401},
        {"forged cookie", {"-H", "Cookie: eyeshare_session=00", api}, 401},
        {"right Basic", {"-u", "alice:s3cret:with colon", api}, 200},
        {"the page sends to the form", {url + "/"}, 303},
        {"the form itself", {url + "/login"}, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(request(row.args).status, row.status);
    }
    const HttpAnswer wrong = request({"-i", "--data-urlencode", "user=alice", "--data-urlencode", "password=nope", url + "/login"});
    EXPECT_EQ(wrong.status, 303);
    EXPECT_EQ(wrong.body.find("Set-Cookie"), std::string::npos);

    const HttpAnswer right = request(
        {"-i", "--data-urlencode", "user=alice", "--data-urlencode", "password=s3cret:with colon", url + "/login"});
    EXPECT_EQ(right.status, 303);
    const size_t at = right.body.find("eyeshare_session=");
    ASSERT_NE(at, std::string::npos) << right.body;
    const std::string cookieLine = right.body.substr(at, right.body.find('\n', at) - at);
    EXPECT_NE(cookieLine.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookieLine.find("SameSite=Strict"), std::string::npos);
    const std::string cookie = cookieLine.substr(0, cookieLine.find(';'));
    EXPECT_EQ(cookie.size(), std::string("eyeshare_session=").size() + 64) << "32 random bytes";
    EXPECT_EQ(request({"-H", "Cookie: " + cookie, api}).status, 200);

    // Guessing: after twenty wrong passwords in a minute even the right one
    // is refused, while the session goes on.
    for (int i = 0; i < 20; ++i) request({"-u", "alice:guess" + std::to_string(i), api});
    EXPECT_EQ(request({"-u", "alice:s3cret:with colon", api}).status, 401);
    EXPECT_EQ(request({"-H", "Cookie: " + cookie, api}).status, 200);
}

// Without a window the page is served all the same, and the program stops
// with its server open and a preview being watched.
TEST_F(WebTest, APreviewIsServedAndTheProgramStopsWhileItIsWatched) {
    launchWithPage();
    const std::string out = (dataDir / "preview.mjpg").string();
    // Watched on a thread of the test's for two seconds, while the loop runs.
    const HttpAnswer answer = request({"--max-time", "2", "-o", out, url + "/api/cameras/1/preview.mjpg"});
    std::ifstream in(out, std::ios::binary);
    const std::string stream((std::istreambuf_iterator<char>(in)), {});
    size_t parts = 0;
    for (size_t at = 0; (at = stream.find("Content-Type: image/jpeg", at)) != std::string::npos; ++at) ++parts;
    EXPECT_GE(parts, 2u) << "frames in two seconds";
    EXPECT_LE(parts, 2u * 16) << "at most 15 a second";

    // A viewer that never reads: the program still stops promptly.
    std::thread stuck([this] { curl({"--limit-rate", "1", "--max-time", "15", url + "/api/cameras/2/preview.mjpg"}); });
    step(30);
    const auto start = std::chrono::steady_clock::now();
    finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "a guard against a hang";
    stuck.join();
}

// Without credentials an address other than loopback opens nothing, and one
// line says why; so does a credentials file others may read.
TEST_F(WebTest, WithoutCredentialsAnAddressOtherThanLoopbackOpensNothing) {
    const std::string open = (dataDir / "readable").string();
    std::ofstream(open) << "alice:secret\n";
    chmod(open.c_str(), 0644);
    const int port = freeLoopbackPort();
    struct Row {
        const char* name;
        std::string keys;
        const char* says;
    } rows[] = {
        {"every interface, no credentials", "<HTTP>0.0.0.0:" + std::to_string(port) + "</HTTP>", "needs credentials"},
        {"loopback, a readable credentials file",
         "<HTTP>127.0.0.1:" + std::to_string(port) + "</HTTP><CREDENTIALS>" + open + "</CREDENTIALS>", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        writeSettings(keys(kWidth, kHeight, 0, 0) + row.keys);
        ObservedApp& a = launch(0, {}, false);
        EXPECT_FALSE(a.web);
        size_t said = 0;
        for (const auto& e : log.entries())
            said += e.level == OF_LOG_ERROR && e.message.rfind("HTTP: not listening on ", 0) == 0 &&
                    e.message.find(row.says) != std::string::npos;
        EXPECT_EQ(said, 1u);
        EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(port) + "/"}).status, 0) << "nothing listens";
        finish();
    }
}
