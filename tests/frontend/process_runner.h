/* Test kit for the front end: runs CGI programs (or a piece of code) as a
 * child process with a controlled environment and standard input, and
 * captures what they write; plus scoped temp directories, environment
 * variables and working directories for in-process tests.
 */
#ifndef HALBRIN_TESTS_PROCESS_RUNNER_H
#define HALBRIN_TESTS_PROCESS_RUNNER_H

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct process_result {
    bool exited = false;  // ended through exit, not a signal
    int exit_status = -1;
    std::string out;
    std::string err;
};

/* Runs argv (argv[0] searched on PATH) with exactly the variables of env
 * ("NAME=value") plus PATH, HOME and the sanitizer settings of this
 * process, feeding stdin_data to its standard input; in the directory cwd
 * when one is given. */
process_result run_process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                           std::string_view stdin_data = {}, const std::string &cwd = {});

/* Runs body in a forked child whose standard input is stdin_data and whose
 * standard output and error are captured; the child exits with status 0
 * when body returns (code under test may also exit on its own). */
process_result run_in_child(const std::function<void()> &body, std::string_view stdin_data = {});

/* A CGI response split at the blank line that ends its header block. */
struct cgi_response {
    bool has_header_end = false;
    std::vector<std::string> headers;  // each line without its CR LF
    std::string body;
};
cgi_response parse_cgi_response(std::string_view raw);

/* An in-memory FILE* for code that writes to a stream; text() is what was
 * written so far. */
class captured_stream {
public:
    captured_stream();
    ~captured_stream();
    captured_stream(const captured_stream &) = delete;
    captured_stream &operator=(const captured_stream &) = delete;
    FILE *get() { return out_; }
    std::string text();

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    FILE *out_;
};

/* A fresh directory under the system temp folder, removed with everything
 * in it when the object goes. */
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    /* Writes `content` to the file `name` below the directory (creating
     * folders on the way) and returns its path. */
    std::string write_file(const std::string &name, std::string_view content) const;

private:
    std::string path_;
};

/* Sets (or, with a null value, unsets) an environment variable for the
 * scope; the old state comes back afterwards. */
class scoped_env {
public:
    scoped_env(const char *name, const char *value);
    ~scoped_env();
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;

private:
    std::string name_;
    bool had_value_;
    std::string old_value_;
};

/* Changes the working directory for the scope. */
class scoped_cwd {
public:
    explicit scoped_cwd(const std::string &dir);
    ~scoped_cwd();
    scoped_cwd(const scoped_cwd &) = delete;
    scoped_cwd &operator=(const scoped_cwd &) = delete;

private:
    std::string old_;
};

#endif
