// Where a network service may listen, and the credentials file it needs
// everywhere but on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "CommandLine.h"
#include "NetworkAccess.h"
#include "PasswordGuesses.h"

namespace {
// A folder of its own for each test, removed with all it holds when the object goes out of scope,
// so the object must outlive every use of the paths that write() returns.
struct TempFolder {
    std::string path;
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/eyeshare-access-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string write(const std::string& file, const std::string& text, mode_t mode) const {
        const std::string where = path + "/" + file;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the mode changes. Setting the mode afterwards lets a 0400 file receive
        // its text first and keeps the umask from altering the bits under test.
        std::ofstream(where) << text;
        chmod(where.c_str(), mode);
        return where;
    }
};
}  // namespace

// An IPv6 host must stand in brackets, since "::1:8554" does not tell where the address ends and
// the port begins. The host is kept without its brackets and text() puts them back, so a valid
// address is shown as it was typed. Ports run from 1 to 65535; 0, 65536 and a number too long for
// an int are refused alike.
TEST(ListenAddress, ParsedAndJudged) {
    const struct {
        std::string text;
        bool valid;
        std::string host;
        int port;
        bool loopback;
        std::string shown;
    } cases[] = {
        {"127.0.0.1:8554", true, "127.0.0.1", 8554, true, "127.0.0.1:8554"},
        {"127.3.2.1:1", true, "127.3.2.1", 1, true, "127.3.2.1:1"},
        {"localhost:8080", true, "localhost", 8080, true, "localhost:8080"},
        {"[::1]:8554", true, "::1", 8554, true, "[::1]:8554"},
        {"[::ffff:127.0.0.1]:80", true, "::ffff:127.0.0.1", 80, true, "[::ffff:127.0.0.1]:80"},
        {"0.0.0.0:8554", true, "0.0.0.0", 8554, false, "0.0.0.0:8554"},
        {"[::]:8554", true, "::", 8554, false, "[::]:8554"},
        {"192.168.1.20:65535", true, "192.168.1.20", 65535, false, "192.168.1.20:65535"},
        {"128.0.0.1:80", true, "128.0.0.1", 80, false, "128.0.0.1:80"},
        {"eyes.local:80", true, "eyes.local", 80, false, "eyes.local:80"},
        {"127.0.0.1", false, "", 0, false, ""},
        {"127.0.0.1:", false, "", 0, false, ""},
        {":8554", false, "", 0, false, ""},
        {"127.0.0.1:0", false, "", 0, false, ""},
        {"127.0.0.1:65536", false, "", 0, false, ""},
        {"127.0.0.1:99999999999", false, "", 0, false, ""},
        {"127.0.0.1:-1", false, "", 0, false, ""},
        {"127.0.0.1:80x", false, "", 0, false, ""},
        {"::1:8554", false, "", 0, false, ""},
        {"[::1]8554", false, "", 0, false, ""},
        {"[nonsense]:80", false, "", 0, false, ""},
        {"a b:80", false, "", 0, false, ""},
        {"$(reboot):80", false, "", 0, false, ""},
        {"", false, "", 0, false, ""},
    };
    for (const auto& c : cases) {
        // Declared afresh for every row, so a reason left by an earlier refusal cannot satisfy the
        // check below.
        ListenAddress address;
        std::string why;
        EXPECT_EQ(parseListenAddress(c.text, address, why), c.valid) << c.text;
        if (!c.valid) {
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.isLoopback(), c.loopback) << c.text;
        EXPECT_EQ(address.text(), c.shown) << c.text;
    }
}

TEST(Credentials, FileReadOnlyWhenPrivateAndWellFormed) {
    TempFolder folder;
    const struct {
        const char* what;
        std::string text;
        mode_t mode;
        bool loaded;
        const char* said;  // part of the refusal
    } cases[] = {
        {"two accounts", "ana:secret\n# a comment\n\nbo:pa:ss:word\r\n", 0600, true, ""},
        {"read-only for its owner", "ana:secret\n", 0400, true, ""},
        {"readable by everyone", "ana:secret\n", 0644, false, "chmod 600"},
        {"readable by the group", "ana:secret\n", 0640, false, "mode 640"},
        {"writable by others", "ana:secret\n", 0602, false, "other accounts"},
        {"a line without a colon", "ana:secret\nbo\n", 0600, false, "line 2"},
        {"an empty user", ":secret\n", 0600, false, "line 1"},
        {"an empty password", "ana:secret\nbo:\n", 0600, false, "line 2 of the credentials file"},
        {"no account", "# nobody\n\n", 0600, false, "no USER:PASSWORD"},
    };
    // Gives each row a file name of its own (c0, c1 and so on); writing over the file that an
    // earlier row left at mode 0400 would fail for an ordinary user.
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = folder.write("c" + std::to_string(n++), c.text, c.mode);
        Credentials credentials;
        std::string why;
        EXPECT_EQ(loadCredentials(file, credentials, why), c.loaded) << c.what << ": " << why;
        if (!c.loaded) {
            EXPECT_NE(why.find(c.said), std::string::npos) << c.what << ": " << why;
            EXPECT_TRUE(credentials.empty()) << c.what;
        }
    }

    Credentials credentials;
    std::string why;
    // The checks below need these accounts, so a failed load ends the test here. Only the first
    // colon divides a line: "bo:pa:ss" is user bo with password "pa:ss".
    ASSERT_TRUE(loadCredentials(folder.write("ok", "ana:secret\nbo:pa:ss\n", 0600), credentials, why)) << why;
    EXPECT_TRUE(credentials.accepts("ana", "secret"));
    EXPECT_TRUE(credentials.accepts("bo", "pa:ss"));
    // Near misses: another letter case, the right password with more after it, an empty one,
    // another user's password, and an empty user.
    EXPECT_FALSE(credentials.accepts("ana", "secreT"));
    EXPECT_FALSE(credentials.accepts("ana", "secret2"));
    EXPECT_FALSE(credentials.accepts("ana", ""));
    EXPECT_FALSE(credentials.accepts("bo", "secret"));
    EXPECT_FALSE(credentials.accepts("", ""));

    EXPECT_FALSE(loadCredentials(folder.path + "/missing", credentials, why));
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
    // A folder can exist and be readable and still hold no accounts, so it gets a reason different
    // from that of a missing file.
    EXPECT_FALSE(loadCredentials(folder.path, credentials, why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

TEST(Credentials, ServiceOpensOnLoopbackOrWithAGoodFile) {
    TempFolder folder;
    const std::string good = folder.write("good", "ana:secret\n", 0600);
    const std::string open = folder.write("open", "ana:secret\n", 0644);
    const struct {
        std::string address;
        std::string file;
        bool opens;
        const char* said;
    } cases[] = {
        {"127.0.0.1:8554", "", true, ""},
        {"[::1]:8554", "", true, ""},
        {"127.0.0.1:8554", good, true, ""},
        {"127.0.0.1:8554", open, false, "chmod 600"},
        {"0.0.0.0:8554", "", false, "--credentials FILE"},
        {"192.168.1.20:8554", "", false, "needs credentials"},
        {"0.0.0.0:8554", good, true, ""},
        {"0.0.0.0:8554", open, false, "chmod 600"},
    };
    for (const auto& c : cases) {
        const ServiceOpening opening = openingOf("RTSP", c.address, c.file);
        const std::string& refusal = opening.refusal;
        EXPECT_EQ(opening.mayOpen, c.opens) << c.address << " " << c.file << ": " << refusal;
        EXPECT_EQ(refusal.empty(), c.opens) << refusal;
        if (!c.opens) {
            // rfind with position 0 can match only at the very start, so this asks whether the
            // refusal begins with the service and its address.
            EXPECT_EQ(refusal.rfind("RTSP: not listening on " + opening.address.text(), 0), 0u) << refusal;
            EXPECT_NE(refusal.find(c.said), std::string::npos) << refusal;
        }
        // Accounts are handed over only when the service may open and a file was named; a refused
        // opening carries none.
        EXPECT_EQ(!opening.credentials.empty(), c.opens && !c.file.empty()) << c.address << " " << c.file;
    }
    // "8080" has no host and does not parse, so this refusal gives no address after "not
    // listening".
    const ServiceOpening unreadable = openingOf("HTTP", "8080", "");
    EXPECT_FALSE(unreadable.mayOpen);
    EXPECT_EQ(unreadable.refusal.rfind("HTTP: not listening: ", 0), 0u) << unreadable.refusal;
}

TEST(CommandLine, NetworkOptions) {
    const CommandLine line = parseCommandLine(
        {"--rtsp", "127.0.0.1:8554", "--http=[::1]:8080", "--credentials", "/etc/eyes.pw", "--headless"});
    EXPECT_EQ(line.action, CommandLine::Action::Run) << line.refusal;
    EXPECT_EQ(line.rtspAddress, "127.0.0.1:8554");
    EXPECT_EQ(line.httpAddress, "[::1]:8080");
    EXPECT_EQ(line.credentialsFile, "/etc/eyes.pw");
    // Addresses are judged while the command line is read: "8554" lacks a host and "host:port" has
    // no numeric port, so both are refused before any service starts.
    const std::vector<std::string> refused[] = {
        {"--rtsp"}, {"--rtsp", "8554"}, {"--rtsp="}, {"--http", "host:port"}, {"--credentials"}, {"--rtspx"},
    };
    for (const auto& args : refused) {
        const CommandLine bad = parseCommandLine(args);
        EXPECT_EQ(bad.action, CommandLine::Action::Refused) << testing::PrintToString(args);
        // The first six characters are enough to show that the refusal names the option: "--rtsp="
        // gives "--rtsp" and "--credentials" gives "--cred".
        EXPECT_NE(bad.refusal.find(args[0].substr(0, 6)), std::string::npos) << bad.refusal;
    }
    EXPECT_NE(usageText().find("--credentials FILE"), std::string::npos);
}

// One stranger's wrong passwords slow that stranger only; a right password
// is never counted, even while refused.
TEST(PasswordGuesses, CountedPerPeerAndForgottenAfterTheWindow) {
    // The clock is passed in with each call, so the test can cross the whole window without
    // waiting.
    PasswordGuesses guesses;
    const uint64_t start = 1000;
    for (size_t i = 0; i < PasswordGuesses::maxFailuresPerPeer; ++i) {
        ASSERT_TRUE(guesses.mayTry("192.0.2.7", start + i)) << i;
        guesses.failed("192.0.2.7", start + i);
    }
    // One tick after the last counted failure, when all of them still lie inside the window. In
    // the loop above the last allowed try came with one failure fewer on record.
    const uint64_t locked = start + PasswordGuesses::maxFailuresPerPeer;
    EXPECT_FALSE(guesses.mayTry("192.0.2.7", locked));
    EXPECT_FALSE(guesses.mayTry("::ffff:192.0.2.7", locked)) << "the same host over IPv6";
    EXPECT_TRUE(guesses.mayTry("192.0.2.8", locked)) << "another peer";
    EXPECT_TRUE(guesses.mayTry("127.0.0.1", locked));
    // Refused tries (right or wrong) do not lengthen the lock-out.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(guesses.mayTry("192.0.2.7", locked + i));
    // The first failure was at start, so at start + windowNs it is exactly one window old and no
    // longer counts. That leaves one fewer than the limit, and a try is allowed although the later
    // failures still stand.
    EXPECT_TRUE(guesses.mayTry("192.0.2.7", start + PasswordGuesses::windowNs)) << "the first failure left the window";

    // An IPv6 host may change the low half of its address at will.
    for (size_t i = 0; i < PasswordGuesses::maxFailuresPerPeer; ++i)
        guesses.failed("2001:db8:1:2::" + std::to_string(i + 1), start);
    // IPv6 peers are told apart by their first four groups: 2001:db8:1:2 collected its failures
    // from many addresses and is locked for aaaa::1 too, while 2001:db8:1:3 is another peer.
    EXPECT_FALSE(guesses.mayTry("2001:db8:1:2:aaaa::1", start + 1));
    EXPECT_TRUE(guesses.mayTry("2001:db8:1:3::1", start + 1));
}

TEST(PasswordGuesses, TableStaysBounded) {
    PasswordGuesses guesses;
    for (size_t i = 0; i < PasswordGuesses::maxPeers + 100; ++i)
        guesses.failed("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                           std::to_string(i % 256),
                       i);
    // The 100 peers beyond the limit each displaced one, so the count stands exactly at maxPeers.
    EXPECT_EQ(guesses.peersCounted(), PasswordGuesses::maxPeers);
    // The peer quiet longest made room; the newest is still counted.
    for (size_t i = 0; i < PasswordGuesses::maxFailuresPerPeer; ++i) guesses.failed("10.0.0.1", 5000 + i);
    EXPECT_TRUE(guesses.mayTry("10.0.0.0", 6000));
    // A full table must not stop counting: a peer that reaches the limit now is still locked out.
    EXPECT_FALSE(guesses.mayTry("10.0.0.1", 6000));
}
