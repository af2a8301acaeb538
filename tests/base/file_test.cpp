/*
 * Tests reading and replacing files, on real files in temporary folders. An atomic write goes to a
 * sibling name carrying the process id and is then renamed over the target, so the tests watch
 * both names: the target holds the old bytes or the new ones, and no sibling stays behind once the
 * write has returned. Other tests cover reads limited to regular files of bounded size, dated
 * copies of damaged files, and access relative to an open folder. Several tests walk a table of
 * cases, and small helpers read back bytes, permission bits and sorted names for comparison.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/base/file.hpp"
#include "temp_home.hpp"

using namespace kessa::base;
namespace fs = std::filesystem;
using testing_support::write_file;

namespace {

// Uses lstat, so a link at the path would show its own mode and not that of the file it points to.
// The mask keeps the permission bits together with the set-id and sticky bits.
unsigned mode_of(const fs::path& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string slurp(const fs::path& path) { return read_file(path).value(); }

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no particular order; sorting lets callers compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The id of a process that has just ended and been reaped.
pid_t dead_pid() {
    // The child leaves by _exit, so it runs none of the exit handlers copied from the test
    // process. The wait matters too: until it is reaped, an ended child still occupies its id and
    // would look alive to a signal probe.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(AtomicFile, ReplacesWithPrivateFile) {
    testing_support::TempDir dir;
    auto target = dir.path() / "session.json";
    ASSERT_TRUE(write_file_atomic(target, "first").ok());
    // The second write meets an existing target, so the checks below cover replacing as well as
    // creating.
    ASSERT_TRUE(write_file_atomic(target, "second").ok());
    EXPECT_EQ(read_file(target).value(), "second");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(temp_sibling(target)));
    // The process id in the name is what lets a later save tell a leftover from a write still
    // going on; the test of stale siblings builds its names in this same form.
    EXPECT_EQ(temp_sibling(target).filename(), "session.json." + std::to_string(::getpid()) + ".tmp");
}

TEST(AtomicFile, StopBeforeRenameLeavesOldFile) {
    testing_support::TempDir dir;
    auto target = dir.path() / "history.json";
    ASSERT_TRUE(write_file_atomic(target, "old").ok());
    // The writer stops (say, the process dies) between the temporary write and the rename.
    auto temp = write_temp_sibling(target, "new");
    // Only the first half of an atomic write has run here, so both files exist side by side: the
    // target with the old text, the sibling with the complete new one.
    ASSERT_TRUE(temp.ok());
    EXPECT_EQ(read_file(target).value(), "old");
    EXPECT_EQ(read_file(*temp).value(), "new");
}

// Every way a write can fail leaves the old target byte for byte and no temporary file.
TEST(AtomicFile, FailuresKeepTheOldFileAndLeaveNoTemporary) {
    // The length is given because the text holds a zero byte: built from the bare literal, the
    // string would end after "old". The 11 bytes are 3 + 1 + 5 + 2.
    const std::string old_bytes("old\0bytes\xff\n", 11);
    struct Case {
        const char* name;
        // Makes the write fail; gives the write's result as the errno it failed with (0: success).
        std::function<int(const fs::path& target)> write;
        int expected_errno;
    } cases[] = {
        {"failure injected between write and rename",
         [](const fs::path& target) {
             fs::path seen_temp;
             std::string seen_bytes;
             // The hook runs once the temporary file is written and before it replaces the target;
             // the error it returns becomes the result of the write. It lasts only as long as this
             // lambda's scope, so the following cases run without it.
             BeforeReplaceHook hook([&](const fs::path& temp, const fs::path& to) {
                 EXPECT_EQ(to, target);
                 seen_temp = temp;
                 seen_bytes = slurp(temp);
                 return std::make_error_code(std::errc::io_error);
             });
             auto r = write_file_atomic(target, "new text");
             EXPECT_EQ(seen_temp, temp_sibling(target));
             EXPECT_EQ(seen_bytes, "new text");  // the new text was whole and flushed at that moment
             return r ? 0 : r.error().value();
         },
         EIO},
        {"the rename fails",
         [](const fs::path& target) {
             // A non-empty folder at a second name cannot be replaced by a file.
             auto blocked = target.parent_path() / "blocked";
             // Renaming a file onto a folder fails with EISDIR. This case writes to "blocked" and
             // not to the target, so what the loop learns from it is that no .tmp file stays in
             // the shared parent folder.
             fs::create_directories(blocked / "inside");
             auto r = write_file_atomic(blocked, "new text");
             EXPECT_TRUE(fs::is_directory(blocked / "inside"));
             return r ? 0 : r.error().value();
         },
         EISDIR},
        {"the disk is full while writing",
         [](const fs::path& target) {
             // In a child, since the file size limit would bind the whole test process.
             pid_t pid = ::fork();
             // By default, passing the file size limit kills the process with SIGXFSZ. With the
             // signal ignored, the write fails with EFBIG instead, here once 4096 of the 65536
             // bytes are in the file. The child must end with _exit, or it would carry on with the
             // rest of the test as a second copy.
             if (pid == 0) {
                 ::signal(SIGXFSZ, SIG_IGN);
                 rlimit limit{4096, 4096};
                 ::setrlimit(RLIMIT_FSIZE, &limit);
                 auto r = write_file_atomic(target, std::string(65536, 'n'));
                 ::_exit(r ? 0 : r.error().value());
             }
             int status = 0;
             ::waitpid(pid, &status, 0);
             // The errno travels as the child's exit status, which keeps 8 bits; EFBIG fits. A
             // child ended by a signal gives -1, which matches no expected errno.
             return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
         },
         EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const auto target = dir.path() / "session.json";
        // The target gets mode 0644, unlike the 0600 of a file made by an atomic write. If a
        // failed write had replaced it with a copy of the same bytes, the mode check would still
        // notice.
        write_file(target, old_bytes);
        ::chmod(target.c_str(), 0644);
        EXPECT_EQ(c.write(target), c.expected_errno);
        EXPECT_EQ(slurp(target), old_bytes);
        EXPECT_EQ(mode_of(target), 0644u);
        // Looks for the ending and not for one exact name, because the forked case uses the
        // child's process id in its temporary name.
        for (const auto& name : names_in(dir.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
    // Without the hook the same write goes through.
    testing_support::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir.path() / "session.json", "new text").ok());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"session.json"});
}

// Whatever stands at the temporary name is replaced by a file made for this write alone: a
// planted link never carries the write to another file.
TEST(AtomicFile, NeverWritesThroughWhatStandsAtTheTemporaryName) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& temp, const fs::path& victim)> plant;
    } cases[] = {
        {"a hard link to another file", [](const fs::path& temp, const fs::path& victim) { fs::create_hard_link(victim, temp); }},
        {"a symbolic link to another file", [](const fs::path& temp, const fs::path& victim) { fs::create_symlink(victim, temp); }},
        {"a dangling symbolic link",
         [](const fs::path& temp, const fs::path& victim) { fs::create_symlink(victim.parent_path() / "made-through-link", temp); }},
        {"a leftover file of a dead process with our pid",
         [](const fs::path& temp, const fs::path&) {
             write_file(temp, "partial leftover that is much longer than the new text");
             ::chmod(temp.c_str(), 0666);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The victim lives in a second folder, so the listing of the first must show the target
        // alone.
        testing_support::TempDir dir, elsewhere;
        const auto target = dir.path() / "history.json";
        const auto victim = elsewhere.path() / "victim";
        write_file(victim, "the victim's bytes");
        ::chmod(victim.c_str(), 0644);
        // The temporary name depends on the target and our process id, so it is known beforehand
        // and the obstacle stands exactly where the write is about to create its file.
        c.plant(temp_sibling(target), victim);
        ASSERT_TRUE(write_file_atomic(target, "new").ok());
        EXPECT_EQ(slurp(target), "new");
        // For the leftover file, this mode and the exact text show that neither its 0666 nor its
        // longer tail carried over. For the hard link, the victim shares its inode with the
        // temporary name, so its bytes and mode would both change if that file were reused.
        EXPECT_EQ(mode_of(target), 0600u);
        EXPECT_EQ(slurp(victim), "the victim's bytes");
        EXPECT_EQ(mode_of(victim), 0644u);
        EXPECT_FALSE(fs::exists(elsewhere.path() / "made-through-link"));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"history.json"});
    }
}

TEST(AtomicFile, RemovesStaleTemporarySiblingsBeforeASave) {
    testing_support::TempDir dir;
    const auto target = dir.path() / "session.json";
    // One id of an ended process and one of a living process, the parent of this test. A sibling
    // goes only if its name is the target's name, a plain positive process id and .tmp, and that
    // process is gone.
    const std::string dead = std::to_string(dead_pid());
    const std::string alive = std::to_string(::getppid());
    struct Case {
        std::string name;
        bool folder;
        bool removed;
    } cases[] = {
        {"session.json." + dead + ".tmp", false, true},
        {"session.json." + alive + ".tmp", false, false},  // its writer may still be at work
        {"session.json.0.tmp", false, false},
        {"session.json.-" + dead + ".tmp", false, false},
        {"session.json.+" + dead + ".tmp", false, false},
        {"session.json.1" + dead + "x.tmp", false, false},
        {"session.json.99999999999999999999.tmp", false, false},
        {"session.json..tmp", false, false},
        {"session.json." + dead + ".tmp.keep", false, false},
        {"history.json." + dead + ".tmp", false, false},
        {"session.json.damaged-20260101T000000Z", false, false},
        {"xsession.json." + dead + ".tmp", false, false},
        {"session.json." + dead + "0.tmp", true, false},  // never a folder, even of a dead pid
    };
    for (const auto& c : cases) {
        if (c.folder)
            fs::create_directories(dir.path() / c.name / "inside");
        else
            write_file(dir.path() / c.name, "x");
    }
    // A single save faces all the entries at once; the loop after it then checks which survived.
    ASSERT_TRUE(write_file_atomic(target, "new").ok());
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
    EXPECT_EQ(slurp(target), "new");
}

TEST(BoundedRead, OnlyRegularFilesOfBoundedSize) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "small", "12345");
    write_file(d / "empty", "");
    fs::create_symlink(d / "small", d / "link-to-small");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);  // nobody ever writes: a blocking open would hang
    fs::create_symlink("/dev/zero", d / "zero");          // endless bytes
    fs::create_symlink(d / "fifo", d / "link-to-fifo");
    fs::create_directory(d / "folder");
    struct Case {
        const char* name;
        std::size_t max;
        std::string expected;  // the bytes, or the error's message
    } cases[] = {
        {"small", 5, "12345"},
        {"small", 4, "too large"},
        {"small", 1 << 20, "12345"},
        {"empty", 0, ""},
        {"link-to-small", 5, "12345"},
        {"fifo", 1 << 20, "not a regular file"},
        {"link-to-fifo", 1 << 20, "not a regular file"},
        {"zero", 1 << 20, "not a regular file"},
        {"folder", 1 << 20, "Is a directory"},
        {"absent", 1 << 20, "No such file or directory"},
    };
    // The limit is inclusive: 5 bytes pass with a maximum of 5 and fail with 4, and an empty file
    // passes with 0. Links are followed here, unlike in the reads beneath a folder, and the kind
    // of file is judged at the link's end. A folder reports the system's own error and not the
    // "not a regular file" one.
    for (const auto& c : cases) {
        auto r = read_regular_file(d / c.name, c.max);
        EXPECT_EQ(r ? *r : r.error().message(), c.expected) << c.name;
    }
    EXPECT_EQ(read_regular_file(d / "fifo", 1).error(), FileError::NotRegular);
    EXPECT_EQ(read_regular_file(d / "small", 1).error(), FileError::TooLarge);
}

TEST(SetAside, KeepsTheBytesUnderAFreeDatedName) {
    testing_support::TempDir dir;
    const auto file = dir.path() / "session.json";
    // The explicit 18 keeps the zero byte and the " cut" after it, so the copy is compared past
    // the point where a C string would end.
    const std::string bytes("{\"version\":1,\0 cut", 18);
    write_file(file, bytes);
    ::chmod(file.c_str(), 0644);
    const auto at = parse_rfc3339("2026-12-14T09:30:05.750Z").value();
    const std::vector<std::string> expected = {"session.json.damaged-20261214T093005Z",
                                               "session.json.damaged-20261214T093005Z-2",
                                               "session.json.damaged-20261214T093005Z-3"};
    // The same instant is used three times, so the dated name is free only at first; the later
    // copies take -2 and -3. The fraction .750 does not appear in the name, and each copy is 0600
    // although the original is 0644.
    for (const auto& name : expected) {
        auto copy = set_aside_damaged(file, at);
        ASSERT_TRUE(copy.ok()) << copy.error().message();
        EXPECT_EQ(*copy, dir.path() / name);
        EXPECT_EQ(slurp(*copy), bytes);
        EXPECT_EQ(mode_of(*copy), 0600u);
    }
    // The original stays as it was, for the save that replaces it; nothing else is left behind.
    EXPECT_EQ(slurp(file), bytes);
    EXPECT_EQ(mode_of(file), 0644u);
    auto names = names_in(dir.path());
    // The original and three copies make four. "session.json" sorts first, being a prefix of the
    // other names.
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(names.front(), "session.json");

    // A name taken is never replaced.
    write_file(dir.path() / "other", "taken");
    write_file(dir.path() / "mine", "mine");
    auto refused = rename_no_replace(dir.path() / "mine", dir.path() / "other");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), std::errc::file_exists);
    EXPECT_EQ(slurp(dir.path() / "other"), "taken");
    EXPECT_EQ(slurp(dir.path() / "mine"), "mine");

    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // No process writes to this pipe, so the call has to refuse it and return, not wait for data.
    EXPECT_EQ(set_aside_damaged(dir.path() / "fifo", at).error(), FileError::NotRegular);
}

TEST(AtomicFile, ErrorsAreReported) {
    testing_support::TempDir dir;
    EXPECT_FALSE(write_file_atomic(dir.path() / "missing-folder" / "x", "data").ok());
    auto r = read_file(dir.path() / "absent");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

// Beneath a folder held open, a link is never followed, at the last part or on the way: folders
// are made 0700 whatever the umask, a new last part must be new, reads take regular files only,
// and an atomic write replaces a link at its name (or its temporary name) instead of writing
// through it. Paths that could climb out are refused.
TEST(Beneath, NoLinkIsFollowedAndNothingClimbsOut) {
    testing_support::TempDir dir, outside;
    const fs::path& d = dir.path();
    write_file(outside.path() / "secret", "secret\n");
    write_file(d / "file", "bytes");
    fs::create_directories(d / "real/inner");
    write_file(d / "real/inner/log", "log");
    fs::create_directory_symlink(outside.path(), d / "link");
    fs::create_symlink(outside.path() / "secret", d / "real/inner/link-to-secret");
    // The descriptor stays open for the whole test, and the paths given to the calls below are
    // resolved from it, not from the working directory.
    const Fd folder(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());

    struct Case {
        const char* path;
        std::string read;  // the bytes, or the error's message
    } reads[] = {
        {"real/inner/log", "log"},
        {"real/inner/link-to-secret", "Too many levels of symbolic links"},
        {"link/secret", "Too many levels of symbolic links"},
        {"real/../link/secret", "Invalid argument"},
        {"real", "Is a directory"},
        {"file/inner", "Not a directory"},
    };
    // The link is refused both as the last part and on the way. The path with ".." gives "Invalid
    // argument" and not the link error, so it is turned down for its form before the link is
    // reached.
    for (const auto& c : reads) {
        auto r = read_regular_file_beneath(folder.get(), c.path, 1 << 20);
        EXPECT_EQ(r ? *r : r.error().message(), c.read) << c.path;
    }
    // The joined path is absolute and is refused even though it names a file inside the folder.
    EXPECT_EQ(read_regular_file_beneath(folder.get(), d / "file", 1 << 20).error(), std::errc::invalid_argument);

    // Under this mask a plain mkdir with 0700 would give 0500, a folder its owner cannot add
    // entries to, so the mode has to be set apart from the mask. The mask belongs to the whole
    // process and is put back before any assertion can leave the test.
    const mode_t mask = ::umask(0277);
    auto made = make_folders_beneath(folder.get(), "real/new/deeper");
    ::umask(mask);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(mode_of(d / "real/new"), 0700u);
    EXPECT_EQ(mode_of(d / "real/new/deeper"), 0700u);
    EXPECT_EQ(make_folders_beneath(folder.get(), "link/new").error(), std::errc::too_many_symbolic_link_levels);
    // An existing last part is an error only with MustBeNew; without it the same path succeeds, as
    // checked a few lines below. A link as last part fails either way, but with a different error:
    // it counts as existing under MustBeNew and as a link otherwise.
    EXPECT_EQ(make_folders_beneath(folder.get(), "real/inner", LastPart::MustBeNew).error(), std::errc::file_exists);
    EXPECT_EQ(make_folders_beneath(folder.get(), "link", LastPart::MustBeNew).error(), std::errc::file_exists);
    EXPECT_EQ(make_folders_beneath(folder.get(), "link").error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(make_folders_beneath(folder.get(), "real/inner"));
    // Had "link/new" been made through the link, it would show up in this listing.
    EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"secret"});

    auto opened = make_folders_beneath(folder.get(), "real/inner");
    ASSERT_TRUE(opened);
    // The call returns an open descriptor of the last folder. Ownership moves to "inner", which
    // serves as the base for the writes below.
    const Fd inner = std::move(*opened);
    // Links to the secret stand at both names the write touches, the temporary and the final one,
    // so writing through either would change the secret's text.
    fs::create_symlink(outside.path() / "secret", d / "real/inner" / temp_sibling("prompt.md"));
    fs::create_symlink(outside.path() / "secret", d / "real/inner/prompt.md");
    ASSERT_TRUE(write_file_atomic_beneath(inner.get(), "prompt.md", "prompt"));
    EXPECT_EQ(slurp(d / "real/inner/prompt.md"), "prompt");
    EXPECT_FALSE(fs::is_symlink(d / "real/inner/prompt.md"));
    EXPECT_EQ(mode_of(d / "real/inner/prompt.md"), 0600u);
    // Asks about the name itself; a plain exists follows links and would miss one whose target is
    // gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "real/inner" / temp_sibling("prompt.md"))));
    EXPECT_EQ(slurp(outside.path() / "secret"), "secret\n");
    // The atomic write takes a bare file name: a path into a subfolder is refused just like one
    // that climbs out.
    EXPECT_EQ(write_file_atomic_beneath(inner.get(), "../prompt.md", "x").error(), std::errc::invalid_argument);
    EXPECT_EQ(write_file_atomic_beneath(inner.get(), "sub/prompt.md", "x").error(), std::errc::invalid_argument);
}
