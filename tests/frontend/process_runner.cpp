/*
 * Runs a program or a function in a forked child and collects its output and exit state. Both
 * public runners go through s_run, which owns the pipes, the feeding and the waiting, and differ
 * in what the child does after the fork. The response parser splits captured output into headers
 * and body. The remaining classes hold a resource or a piece of process-wide state for a scope and
 * release or restore it in their destructors.
 */
#include "process_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// Owns both ends of a pipe. -1 marks a closed end, so closing twice is harmless and the destructor
// closes what is still open, also when an exception leaves s_run.
struct pipe_pair {
    int fd[2] = {-1, -1};
    pipe_pair() {
        if (::pipe(fd) != 0) throw std::runtime_error("pipe failed");
    }
    ~pipe_pair() {
        close_end(0);
        close_end(1);
    }
    void close_end(int which) {
        if (fd[which] >= 0) ::close(fd[which]);
        fd[which] = -1;
    }
};

/* Forks; the child wires the pipes to its standard streams and runs
 * child_main, which must not return.  The parent feeds the input and
 * drains both outputs together, so neither side can block the other. */
process_result s_run(const std::function<void()> &child_main, std::string_view stdin_data) {
    pipe_pair in, out, err;
    // Output still buffered here would be copied into the child by the fork and could be written
    // twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in.fd[0], STDIN_FILENO);
        ::dup2(out.fd[1], STDOUT_FILENO);
        ::dup2(err.fd[1], STDERR_FILENO);
        // The child must drop its copies of the pipe ends, above all the write end of its own
        // input, or it would never see that input end.
        for (int fd : {in.fd[0], in.fd[1], out.fd[0], out.fd[1], err.fd[0], err.fd[1]})
            ::close(fd);
        child_main();
        ::_exit(127);
    }
    // While the parent held the write ends of the outputs, its reads would never reach end of file
    // and the loop below would not finish.
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    ::signal(SIGPIPE, SIG_IGN);

    process_result result;
    size_t fed = 0;
    if (stdin_data.empty()) in.close_end(1);
    // The loop ends when both outputs reach end of file, not when the child exits; a descendant
    // that keeps them open prolongs it.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        // poll skips entries with a negative descriptor and reports no events for them, so closed
        // ends can stay in the array.
        pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) continue;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                (i == 0 ? out : err).close_end(0);
            }
        }
        if (in.fd[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(in.fd[1], stdin_data.data() + fed, stdin_data.size() - fed);
            if (n > 0) fed += static_cast<size_t>(n);
            // Closing after the last byte lets the child see the end of its input. A failed write,
            // as when the child has stopped reading, ends the feeding without failing the run.
            if (n <= 0 || fed == stdin_data.size()) in.close_end(1);
        }
    }
    // A child may close its outputs while input remains; the write end has to go before the wait,
    // or a child reading to the end would never exit.
    in.close_end(1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        continue;
    result.exited = WIFEXITED(status);
    result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

process_result run_process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                           std::string_view stdin_data, const std::string &cwd) {
    // The copy is completed before the fork; inherited variables that are unset here are left out.
    std::vector<std::string> full_env = env;
    for (const char *inherited : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *value = std::getenv(inherited)) full_env.push_back(std::string(inherited) + "=" + value);
    return s_run(
        [&] {
            // The arrays point into argv and full_env, and exec needs a null at the end of each.
            // If chdir or exec fails, the lambda returns and s_run ends the child with status 127.
            std::vector<char *> args, vars;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            for (const std::string &v : full_env)
                vars.push_back(const_cast<char *>(v.c_str()));
            args.push_back(nullptr);
            vars.push_back(nullptr);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
                std::perror("chdir");
                return;
            }
            ::execvpe(args[0], args.data(), vars.data());
            std::perror("execvpe");
        },
        stdin_data);
}

process_result run_in_child(const std::function<void()> &body, std::string_view stdin_data) {
    return s_run(
        [&] {
            body();
            // _exit does not flush stdio buffers, so what body printed would be lost without this.
            std::fflush(nullptr);
            ::_exit(0);
        },
        stdin_data);
}

// "A: b\r\n\r\nhi" gives the header "A: b" and the body "hi". Without a blank line has_header_end
// stays false, and whatever follows the last complete line becomes the body.
cgi_response parse_cgi_response(std::string_view raw) {
    cgi_response response;
    while (!raw.empty()) {
        size_t eol = raw.find("\r\n");
        if (eol == std::string_view::npos) break;
        if (eol == 0) {
            response.has_header_end = true;
            response.body = std::string(raw.substr(2));
            return response;
        }
        response.headers.emplace_back(raw.substr(0, eol));
        raw.remove_prefix(eol + 2);
    }
    response.body = std::string(raw);
    return response;
}

// The stream updates data_ and size_ through these pointers. Both are declared before out_, so
// their initializers have run by the time it opens.
captured_stream::captured_stream() : out_(open_memstream(&data_, &size_)) {}

captured_stream::~captured_stream() {
    // Closing comes first because the stream still uses the buffer; afterwards the buffer is the
    // caller's to free.
    if (out_) std::fclose(out_);
    std::free(data_);
}

std::string captured_stream::text() {
    // The flush brings data_ and size_ up to date, and a later write may move the buffer, hence
    // the returned copy.
    std::fflush(out_);
    return std::string(data_, size_);
}

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hb-frontend-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir::write_file(const std::string &name, std::string_view content) const {
    std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
}

scoped_env::scoped_env(const char *name, const char *value) : name_(name) {
    const char *old = std::getenv(name);
    // Kept apart from the value, so that a variable that was set but empty is restored as empty
    // and not unset.
    had_value_ = old != nullptr;
    if (old) old_value_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

scoped_env::~scoped_env() {
    if (had_value_)
        ::setenv(name_.c_str(), old_value_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// The old directory is recorded before the change. If the change throws, the destructor does not
// run and the directory is still the old one.
scoped_cwd::scoped_cwd(const std::string &dir) : old_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(dir);
}

scoped_cwd::~scoped_cwd() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
}
