#pragma once
// One rule for "this path lies at or beneath that one", for every place that asks: the paths are
// compared part by part as written, after lexical folding ("." parts, repeated and trailing
// slashes dropped, ".." taken back where it can be). No file system is asked: a caller that must
// see through links resolves them first. Header only, for the sandbox launcher.
#include <filesystem>
#include <string>
#include <string_view>

namespace kessa::base {

namespace path_detail {

// Whether `text` needs no folding: no "." or ".." part, no empty part, no trailing slash.
inline bool folded(std::string_view text) {
    if (text.empty()) return false;
    if (text.size() > 1 && text.back() == '/') return false;
    std::size_t start = text[0] == '/' ? 1 : 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if ((part.empty() && !(start == 1 && text == "/")) || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

inline std::string folded_text(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (folded(text)) return text;
    const std::string normal = path.lexically_normal().string();
    std::string_view trimmed = normal;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    return trimmed.empty() ? std::string(".") : std::string(trimmed);
}

}  // namespace path_detail

// lies_within for paths folded already (path_detail::folded_text): what a caller that asks about
// many paths folds once.
inline bool folded_lies_within(std::string_view i, std::string_view o) {
    if (i.empty() || o.empty() || (i[0] == '/') != (o[0] == '/')) return false;
    if (o == "/") return true;
    if (o == ".") return i != ".." && !i.starts_with("../");
    return i.starts_with(o) && (i.size() == o.size() || i[o.size()] == '/');
}

// Whether `inner` is `outer` or lies beneath it; an absolute path never lies within a relative one.
inline bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Folded already, as most paths asked about are: compared in place, nothing copied.
    std::string inner_folded, outer_folded;
    std::string_view i = inner.native(), o = outer.native();
    if (!path_detail::folded(i)) i = inner_folded = path_detail::folded_text(inner);
    if (!path_detail::folded(o)) o = outer_folded = path_detail::folded_text(outer);
    return folded_lies_within(i, o);
}

// What follows `outer` in `inner`, which lies within it ("" when they are the same).
inline std::string part_beneath(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    if (!lies_within(inner, outer)) return {};
    const std::string i = path_detail::folded_text(inner), o = path_detail::folded_text(outer);
    if (i.size() == o.size()) return {};
    return i.substr(o == "/" ? 1 : o.size() + 1);
}

}  // namespace kessa::base
