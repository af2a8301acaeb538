#pragma once
// A `curl` for tests that must not reach the vendor's endpoint: first on PATH for the core, which
// looks it up there, and at executable() for the application, which is given its path.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "kessa/base/file.hpp"
#include "temp_home.hpp"

namespace testing_support {

// A `curl` that records its arguments and standard input, then runs `body`.
class FakeCurl {
public:
    explicit FakeCurl(TempHome& home, std::string_view body) : dir_(home.path() / "bin") {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "curl") << "#!/bin/sh\n"
                                     << "printf '%s\\n' \"$@\" > '" << (dir_ / "argv").string() << "'\n"
                                     << "cat > '" << (dir_ / "stdin").string() << "'\n"
                                     << body << "\n";
        std::filesystem::permissions(dir_ / "curl", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        home.set("PATH", dir_.string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    std::filesystem::path executable() const { return dir_ / "curl"; }
    std::string argv() const { return kessa::base::read_file(dir_ / "argv").value(); }
    std::string input() const { return kessa::base::read_file(dir_ / "stdin").value(); }

private:
    std::filesystem::path dir_;
};

}  // namespace testing_support
