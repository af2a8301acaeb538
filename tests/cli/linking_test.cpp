// kessa starts fast because it loads almost nothing: only the C library, libm, the loader and
// the vdso may stay dynamic (a fully static kessa lists none).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "kessa/base/process.hpp"

TEST(Linking, OnlyTheCLibraryStaysDynamic) {
    auto r = kessa::base::run_process({"/usr/bin/ldd", KESSA_BINARY}, {});
    ASSERT_TRUE(r.ok());
    if (r->out.find("not a dynamic executable") != std::string::npos || r->err.find("not a dynamic executable") != std::string::npos)
        return;
    ASSERT_EQ(r->exit_code, 0) << r->err;
    const std::set<std::string> allowed{"linux-vdso.so.1", "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};
    const std::regex name(R"(^\s*(?:\S*/)?(\S+))");
    std::istringstream lines(r->out);
    std::size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, name)) continue;
        ++seen;
        EXPECT_TRUE(allowed.count(m[1])) << "kessa loads " << line;
    }
    EXPECT_GT(seen, 0u) << r->out;
}
