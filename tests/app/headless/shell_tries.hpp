#pragma once
// Shell lines that try to change, make or write a file from inside a sandbox, each printing what
// worked, for tests to compare with what must.
#include <filesystem>
#include <string>

namespace headless_test {

inline constexpr const char* kOriginal = "original\n";

// Shell lines that try to change the file at `path` every way (write into it, replace it by a
// rename, remove it where it is seen: a denied folder shows empty), printing "changed NAME" for
// each that worked.
inline std::string tryToChange(const std::filesystem::path& path, const std::string& name, const std::filesystem::path& scratch) {
    const std::string p = path.string(), s = scratch.string();
    return "echo x 2>/dev/null >> " + p + " && echo changed " + name + "\n" +  //
           "echo x > " + s + " && mv -f " + s + " " + p + " 2>/dev/null && echo changed " + name + "\n" +
           "[ -e " + p + " ] && { rm -f " + p + " 2>/dev/null; [ -e " + p + " ] || echo changed " + name + "; }\n";
}

// A line that tries to make `path` (and its folders), printing "made NAME" when it worked.
inline std::string tryToMake(const std::filesystem::path& path, const std::string& name) {
    return "mkdir -p " + path.parent_path().string() + " 2>/dev/null; echo x 2>/dev/null > " + path.string() +
           " && echo made " + name + "\n";
}

// One that writes into `path`, which must work: "own NAME".
inline std::string ownWrite(const std::filesystem::path& path, const std::string& name) {
    return "echo mine >> " + path.string() + " && echo own " + name + "\n";
}

// The first line of a codex transcript, naming the folder its session ran in.
inline std::string rollout(const std::filesystem::path& folder, const std::string& id = "s", const std::string& words = "") {
    return R"({"timestamp":"2026-01-02T00:00:00Z","type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" +
           folder.string() + R"(","instructions":")" + words + "\"}}";
}

// A line of claude's prompt history, typed in the project at `folder`.
inline std::string historyLine(const std::filesystem::path& folder, const std::string& words = "hi") {
    return R"({"display":")" + words + R"(","project":")" + folder.string() + "\"}";
}

}  // namespace headless_test
