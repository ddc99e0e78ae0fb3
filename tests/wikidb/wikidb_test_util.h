/* Helpers of the page store tests: unique temporary directories, shell
 * commands, and a PATH wrapper around git that counts the git processes. */
#ifndef HALBRIN_WIKIDB_TEST_UTIL_H
#define HALBRIN_WIKIDB_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace wdbtest {

/* A fresh directory, removed with everything in it at the end. */
class TempDir {
public:
    TempDir()
    {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/wikidb-test-XXXXXX";
        char buf[4096];
        snprintf(buf, sizeof buf, "%s", pattern.c_str());
        if (!mkdtemp(buf)) abort();
        path_ = buf;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

/* Runs a shell command and returns its standard output. */
inline std::string sh(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = pclose(f);
    if (status) *status = st;
    return out;
}

/* git in a directory, through the shell, with a fixed locale. */
inline std::string git(const std::string &root, const std::string &args)
{
    return sh("LC_ALL=C git -C " + shell_quote(root) + " " + args + " 2>&1");
}

inline int commit_count(const std::string &root)
{
    std::string out = git(root, "rev-list --count HEAD");
    return atoi(out.c_str());
}

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* Sets a file's times to now plus offset seconds; 0 on success. */
inline int shift_mtime(const std::string &path, long offset)
{
    struct timeval t[2];
    gettimeofday(&t[0], nullptr);
    t[0].tv_sec += offset;
    t[1] = t[0];
    return utimes(path.c_str(), t);
}

/* Seconds since it was made, on the monotonic clock. */
class Stopwatch {
public:
    Stopwatch() { clock_gettime(CLOCK_MONOTONIC, &t0_); }
    double seconds() const
    {
        struct timespec t1;
        clock_gettime(CLOCK_MONOTONIC, &t1);
        return (t1.tv_sec - t0_.tv_sec) + (t1.tv_nsec - t0_.tv_nsec) / 1e9;
    }

private:
    struct timespec t0_;
};

/* The git program that PATH finds now. */
inline std::string real_git()
{
    const char *path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string cand = p.substr(start, end - start) + "/git";
        if (access(cand.c_str(), X_OK) == 0) return cand;
        start = end + 1;
    }
    return "/usr/bin/git";
}

/* Puts a directory in front of PATH for the lifetime of the object. */
class PathOverride {
public:
    explicit PathOverride(const std::string &dir, bool replace = false)
    {
        const char *old = getenv("PATH");
        had_ = old != nullptr;
        if (old) old_ = old;
        std::string now = replace ? dir : dir + ":" + old_;
        setenv("PATH", now.c_str(), 1);
    }
    ~PathOverride()
    {
        if (had_)
            setenv("PATH", old_.c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    std::string old_;
    bool had_ = false;
};

/* A "git" script that runs the given shell body (with "$@" the arguments). */
inline void write_script(const std::string &dir, const std::string &body)
{
    std::string file = dir + "/git";
    write_file(file, "#!/bin/sh\n" + body + "\n");
    chmod(file.c_str(), 0755);
}

/* Counts the git processes started while it lives: a wrapper named git in
 * front of PATH logs each call and runs the real git. */
class GitCounter {
public:
    GitCounter() : log_(dir_ / "calls.log"), path_((write_wrapper(), dir_.path())) {}
    int count() const
    {
        std::string text = read_file(log_);
        int n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }
    std::string calls() const { return read_file(log_); }
    void reset() const { write_file(log_, ""); }

private:
    void write_wrapper()
    {
        write_file(log_, "");
        write_script(dir_.path(), "printf '%s\\n' \"$*\" >> " + shell_quote(log_) + "\nexec " +
                                      shell_quote(real_git()) + " \"$@\"");
    }
    TempDir dir_;
    std::string log_;
    PathOverride path_;
};

} // namespace wdbtest

#endif
