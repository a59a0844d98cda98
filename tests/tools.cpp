// Finding the tools and the programs, each failure with its real cause.
#include "tools.h"

#include "ferry_test_paths.h"
#include "harness.h"
#include "suite.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace ferry_test {

std::string program_path(const std::string& name)
{
    // A name with a slash is taken relative to the current directory and never looked up in the
    // programs' folder.
    if (name.find('/') != std::string::npos)
        return fs::absolute(name).string();
    const char* dir = std::getenv("FERRY_TEST_BIN_DIR");
    return fs::absolute(fs::path(dir && *dir ? dir : paths::bin_dir) / name).string();
}

std::string find_tool(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st = {};
        // Whether the file may be executed is not asked here, so that need_tool can report a
        // barred tool with its cause from cannot_run instead of calling it missing. The first
        // regular file in PATH order wins, even if a later folder holds a runnable one.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return candidate;
    }
    return "";
}

namespace {

bool on_noexec(const std::string& path)
{
    struct statvfs vfs = {};
    return statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC);
}

std::string package_of(const std::string& tool)
{
    if (tool == "prlimit")
        return "util-linux";
    if (tool == "groff")
        return "groff-base";
    if (tool == "dpkg-deb")
        return "dpkg";
    if (tool.rfind("qemu-", 0) == 0)
        return "qemu-user-static";
    return tool;
}

}  // namespace

std::string cannot_run(const std::string& path)
{
    if (access(path.c_str(), X_OK) == 0)
        return "";
    // Read before on_noexec, whose statvfs call may overwrite the errno that access left.
    std::string why = std::strerror(errno);
    if (on_noexec(path)) {
        why += ": its file system is mounted noexec";
        // The added slash keeps a sibling folder out: with the root /tmp/a, /tmp/a/x matches and
        // /tmp/ab/x does not.
        if (path.rfind(suite_root() + "/", 0) == 0)
            why += "; set TMPDIR to a folder on one that is not";
    }
    return why;
}

std::string need_tool(const std::string& name)
{
    std::string path = find_tool(name);
    if (path.empty())
        throw HarnessError(name + " is missing: the tests need it; install the " + package_of(name) +
                           " package (scripts/deps test)");
    std::string why = cannot_run(path);
    if (!why.empty())
        throw HarnessError("the tests may not run " + name + " at " + path + ": " + why);
    return path;
}

std::string closed_to_others(const std::string& dir)
{
    if (on_noexec(dir))
        return "its file system is mounted noexec";
    // Entering dir takes the search bit on each folder above it too, so the walk goes up to the
    // root, the one absolute path that is its own parent. A relative path would run out before its
    // real ancestors were checked.
    for (fs::path p = fs::absolute(dir);; p = p.parent_path()) {
        struct stat st = {};
        if (stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
            std::ostringstream mode;
            // The mask drops the file type bits: st_mode 040750 is shown as mode 0750.
            mode << std::oct << (st.st_mode & 07777);
            return p.string() + " is closed to other users (mode 0" + mode.str() + ")";
        }
        if (p == p.parent_path())
            return "";
    }
}

}  // namespace ferry_test
