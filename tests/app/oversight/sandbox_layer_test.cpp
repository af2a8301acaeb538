// What a sandbox keeps apart, as the sandbox panel reads it: the size of its own folder, measured
// without following a link and only so far, the replaced files it lists, and which replaced
// logins now hold another account.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kessa/app/oversight/sandbox_layer.hpp"
#include "kessa/base/base64.hpp"
#include "kessa/sandbox/container.hpp"
#include "kessa/sandbox/layers.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using kessa::app::oversight::FolderSize;
using kessa::app::oversight::measure_folder;
using kessa::app::oversight::read_sandbox_layer;
using kessa::app::oversight::size_text;
using testing_support::write_file;

// Bytes no file system stores in fewer blocks than they take.
std::string noise(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

TEST(SandboxLayer, AMeasureCountsEachFileOnceFollowsNoLinkAndSaysWhenItStopped) {
    testing_support::TempDir dir;
    const fs::path layer = dir.path() / "own", outside = dir.path() / "outside";
    write_file(layer / "layers/a/one", noise(300'000));
    write_file(layer / "layers/a/b/two", noise(200'000));
    fs::create_hard_link(layer / "layers/a/one", layer / "layers/a/one-again");
    write_file(outside / "big", noise(4'000'000));
    for (int i = 0; i < 40; ++i) write_file(outside / "many" / std::to_string(i), noise(100'000));
    fs::create_symlink(outside / "big", layer / "layers/to-big");
    fs::create_symlink(outside / "many", layer / "layers/to-many");

    const FolderSize whole = measure_folder(layer);
    EXPECT_TRUE(whole.exists);
    EXPECT_TRUE(whole.complete);
    // The two files' blocks and a few folders': not the link's targets, not the second name.
    EXPECT_GE(whole.bytes, 500'000u);
    EXPECT_LT(whole.bytes, 600'000u);
    EXPECT_EQ(size_text(whole).find("more than"), std::string::npos) << size_text(whole);

    // Stopped at three entries of the eight: what it saw, and that there is more.
    const FolderSize bounded = measure_folder(layer, 3);
    EXPECT_FALSE(bounded.complete);
    EXPECT_LT(bounded.bytes, whole.bytes);
    EXPECT_EQ(size_text(bounded).rfind("more than ", 0), 0u) << size_text(bounded);

    EXPECT_EQ(size_text(measure_folder(dir.path() / "missing")), "none yet");
    // A link where the folder is: not followed, so nothing of the sandbox's.
    fs::create_symlink(outside, dir.path() / "linked");
    EXPECT_EQ(size_text(measure_folder(dir.path() / "linked")), "none yet");
}

TEST(SandboxLayer, SizesReadAsAPersonSaysThem) {
    const struct {
        FolderSize size;
        const char* text;
    } cases[] = {
        {{false, 0, true}, "none yet"},
        {{true, 4096, true}, "4.1 KB"},
        {{true, 999, true}, "999 bytes"},
        {{true, 12'345'678, true}, "12.3 MB"},
        {{true, 999'960, true}, "1.0 MB"},
        {{true, 12'345'678, false}, "more than 12.3 MB"},
        {{true, 2'500'000'000, true}, "2.5 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(size_text(c.size), c.text) << c.size.bytes;
}

// A JSON web token whose payload is `claims` (base64url, unpadded; header and signature made up).
std::string token(const std::string& claims) {
    std::string payload = kessa::base::base64_encode(claims);
    while (!payload.empty() && payload.back() == '=') payload.pop_back();
    for (char& c : payload) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2lnbmF0dXJl";
}

class SandboxLayerList : public testing::Test {
protected:
    void SetUp() override {
        home = fs::weakly_canonical(dir.path()) / "home";
        state = home / ".local/state";
        root = home / "api";
        fs::create_directories(root);
        own = kessa::sandbox::private_dir_for(state, root);
        replaced = state / "kessa/sandbox/replaced";
    }
    void writeList(const std::string& text) { write_file(own / kessa::sandbox::kReplacedList, text); }

    testing_support::TempDir dir;
    fs::path home, state, root, own, replaced;
};

TEST_F(SandboxLayerList, TheNewestTwentyOfTheWellFormedLinesAreListed) {
    std::string list;
    for (int i = 1; i <= 23; ++i) {
        list += (home / ".codex/auth.json").string() + "\t" + (replaced / std::to_string(i)).string() + "\n";
        if (i == 10) list += "not/absolute\t/x\n/a/b without a tab\n/a\t/b\t/c\n\t/only-kept\n";
    }
    writeList(list);
    const auto layer = read_sandbox_layer(state, root, home);
    EXPECT_EQ(layer.folder, own);
    ASSERT_EQ(layer.replaced.size(), 20u);
    EXPECT_EQ(layer.earlier, 3u);
    EXPECT_FALSE(layer.moreEarlier);
    EXPECT_EQ(layer.replaced.front().kept, replaced / "4");
    EXPECT_EQ(layer.replaced.back().kept, replaced / "23");
    EXPECT_EQ(layer.replaced.back().real, home / ".codex/auth.json");
    EXPECT_EQ(layer.size.exists, true);

    // A list past what is read: its end only, and "more than" the earlier ones counted.
    std::string longList;
    const std::string line = "/home/x/.codex/auth.json\t/state/kessa/sandbox/replaced/auth.json-0001\n";
    while (longList.size() < 1536 * 1024) longList += line;
    writeList(longList);
    const auto cut = read_sandbox_layer(state, root, home);
    EXPECT_EQ(cut.replaced.size(), 20u);
    EXPECT_TRUE(cut.moreEarlier);
    EXPECT_GT(cut.earlier, 0u);
    EXPECT_LT(cut.earlier, longList.size() / line.size());
}

// Each line's kept copy against the login there now: another account is said only where both
// name theirs and they differ.
TEST_F(SandboxLayerList, ALoginNowHoldingAnotherAccountIsToldApart) {
    const fs::path codex = home / ".codex/auth.json", gemini = home / ".gemini/oauth_creds.json",
                   claude = home / ".claude/.credentials.json";
    auto codexLogin = [](const std::string& account) {
        return R"({"tokens":{"access_token":"secret","account_id":")" + account + R"("}})";
    };
    write_file(codex, codexLogin("account-b"));
    write_file(gemini, R"({"access_token":"secret","id_token":")" + token(R"({"sub":"1002","email":"b@example.com"})") + R"("})");
    write_file(claude, R"({"claudeAiOauth":{"accessToken":"now"}})");
    write_file(replaced / "elsewhere", codexLogin("account-c"));
    const struct {
        const char* name;
        fs::path real;
        std::string kept;  // the earlier copy's content; empty: none there
        bool other;
        bool link = false;  // the kept copy is a link to "elsewhere"
    } cases[] = {
        {"codex, account A then B", codex, codexLogin("account-a"), true},
        {"codex, the same account", codex, codexLogin("account-b"), false},
        {"codex, no account field", codex, R"({"tokens":{}})", false},
        {"codex, not JSON", codex, "account-a", false},
        {"codex, the earlier copy gone", codex, "", false},
        {"codex, the earlier copy a link", codex, "", false, true},
        {"codex, past 64 KB", codex, codexLogin("account-a") + std::string(70'000, ' '), false},
        {"gemini, another subject", gemini, R"({"id_token":")" + token(R"({"sub":"1001"})") + R"("})", true},
        {"gemini, the same subject", gemini, R"({"id_token":")" + token(R"({"sub":"1002"})") + R"("})", false},
        {"gemini, a broken token", gemini, R"({"id_token":"eyJ.!!!.x"})", false},
        {"claude, which names no account", claude, R"({"claudeAiOauth":{"accessToken":"then"}})", false},
        {"not a login", home / "notes.txt", codexLogin("account-a"), false},
    };
    std::string list;
    int n = 0;
    for (const auto& c : cases) {
        const fs::path kept = replaced / ("kept-" + std::to_string(++n));
        if (c.link)
            fs::create_symlink(replaced / "elsewhere", kept);
        else if (!c.kept.empty())
            write_file(kept, c.kept);
        list += c.real.string() + "\t" + kept.string() + "\n";
    }
    writeList(list);
    const auto layer = read_sandbox_layer(state, root, home);
    ASSERT_EQ(layer.replaced.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(layer.replaced[i].otherAccount, cases[i].other) << cases[i].name;

    // The login there now behind a link: not read, so no warning at all.
    fs::rename(codex, home / ".codex/real-auth.json");
    fs::create_symlink(home / ".codex/real-auth.json", codex);
    EXPECT_FALSE(read_sandbox_layer(state, root, home).replaced.front().otherAccount);
}

}  // namespace
