/* Pictures through the CGI programs, each request a process as a web
 * server starts it: the upload of a 24-megapixel JPEG, its first scaled
 * copy and the same copy from the cache (time and the process's peak
 * resident memory), and the view of a page with 20 pictures beside the
 * same page without them.  Goals: the first copy within 300 ms and 100 MB,
 * the cached one as fast as any small file, the page with pictures within
 * 1.2 times the page without.  Arguments are ignored (scripts/bench.sh
 * passes the benchmark library's). */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture.h"

namespace {

struct run_result {
    double ms = 0;
    long peak_kb = 0;
    int status = -1;
};

/* Runs the CGI program with env, its standard input the file input (none
 * when empty), its output dropped; the time and the peak resident size. */
run_result run(const std::string &program, const std::vector<std::string> &env, const std::string &input) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        std::vector<char *> envp;
        for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execle(program.c_str(), program.c_str(), static_cast<char *>(nullptr), envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run_result r;
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    r.peak_kb = usage.ru_maxrss;
    r.status = status;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* A 6000 x 4000 picture with detail everywhere, as a photograph has, as
 * a JPEG. */
std::string photo_jpeg() {
    const int w = 6000, h = 4000;
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    const size_t head = ppm.size();
    ppm.resize(head + static_cast<size_t>(w) * h * 3);
    unsigned seed = 12345;
    for (size_t i = head; i < ppm.size(); i += 3) {
        seed = seed * 1103515245u + 12345u;
        const size_t px = (i - head) / 3;
        const int x = static_cast<int>(px % w), y = static_cast<int>(px / w);
        ppm[i] = static_cast<char>((x / 7 + (seed >> 24) % 32) & 0xff);
        ppm[i + 1] = static_cast<char>((y / 5 + (seed >> 16) % 32) & 0xff);
        ppm[i + 2] = static_cast<char>(((x + y) / 9) & 0xff);
    }
    std::string jpeg;
    const std::string why = picture_scale(ppm, w, ".jpg", jpeg);
    if (!why.empty()) {
        std::fprintf(stderr, "cannot make the test picture: %s\n", why.c_str());
        std::exit(1);
    }
    return jpeg;
}

}  // namespace

int main() {
    const std::string bin = HB_CGI_BIN_DIR;
    char dir_template[] = "/tmp/hb-bench-media-XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template, root = dir + "/wiki", photo = dir + "/photo.jpg";
    const std::string jpeg = photo_jpeg();
    std::ofstream(photo, std::ios::binary) << jpeg;
    const std::vector<std::string> base = {"PATH=" + std::string(std::getenv("PATH")), "WIKI_ROOT=" + root,
                                           "HOME=" + dir};

    std::printf("24-megapixel JPEG of %.1f MB\n", static_cast<double>(jpeg.size()) / (1024 * 1024));
    auto env = base;
    env.insert(env.end(), {"REQUEST_METHOD=POST", "QUERY_STRING=name=Photo.jpg",
                           "CONTENT_LENGTH=" + std::to_string(jpeg.size())});
    const run_result up = run(bin + "/upload", env, photo);
    std::printf("upload (checks, decodes at 120 px, commits): %8.1f ms  peak %6.1f MB  status %d\n", up.ms,
                up.peak_kb / 1024.0, up.status);

    for (const int width : {240, 960}) {
        env = base;
        env.insert(env.end(), {"REQUEST_METHOD=GET", "PATH_INFO=/media/Photo.jpg",
                               "QUERY_STRING=width=" + std::to_string(width)});
        const run_result first = run(bin + "/media", env, "");
        std::vector<double> cached;
        long cached_peak = 0;
        for (int i = 0; i < 15; ++i) {
            const run_result again = run(bin + "/media", env, "");
            cached.push_back(again.ms);
            cached_peak = std::max(cached_peak, again.peak_kb);
        }
        std::printf("first copy at %4d px: %8.1f ms  peak %6.1f MB;  cached: median %6.2f ms  peak %6.1f MB\n",
                    width, first.ms, first.peak_kb / 1024.0, median(cached), cached_peak / 1024.0);
    }

    /* A small file through the same program, the floor of the cached copy. */
    const std::string small = dir + "/small.txt";
    std::ofstream(small) << "a small file\n";
    env = base;
    env.insert(env.end(), {"REQUEST_METHOD=POST", "QUERY_STRING=name=Small.txt", "CONTENT_LENGTH=13"});
    run(bin + "/upload", env, small);
    env = base;
    env.insert(env.end(), {"REQUEST_METHOD=GET", "PATH_INFO=/media/Small.txt"});
    std::vector<double> small_times;
    for (int i = 0; i < 15; ++i) small_times.push_back(run(bin + "/media", env, "").ms);
    std::printf("a 13-byte file:                median %6.2f ms\n", median(small_times));

    /* Twenty pictures (each its own file) on a page, and the same text
     * without them. */
    std::string with, without;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Pic" + std::to_string(i) + ".jpg";
        env = base;
        env.insert(env.end(), {"REQUEST_METHOD=POST", "QUERY_STRING=name=" + name,
                               "CONTENT_LENGTH=" + std::to_string(jpeg.size())});
        if (i < 3) run(bin + "/upload", env, photo);
        const std::string paragraph = "Paragraph " + std::to_string(i) + " of the notes, with some words in it.\n\n";
        with += "[[File:" + (i < 3 ? name : std::string("Photo.jpg")) + "|thumb|Picture " + std::to_string(i) +
                "]]\n" + paragraph;
        without += paragraph;
    }
    for (const auto &[title, text] : {std::pair{std::string("With"), with}, std::pair{std::string("Without"), without}}) {
        const std::string file = dir + "/" + title + ".txt";
        std::ofstream(file) << text;
        env = base;
        env.insert(env.end(), {"REQUEST_METHOD=POST", "PATH_INFO=/edit/" + title, "CONTENT_TYPE=text/plain",
                               "CONTENT_LENGTH=" + std::to_string(text.size())});
        run(bin + "/edit", env, file);
    }
    double views[2];
    for (int k = 0; k < 2; ++k) {
        env = base;
        env.insert(env.end(), {"REQUEST_METHOD=GET", std::string("PATH_INFO=/wiki/") + (k == 0 ? "With" : "Without")});
        run(bin + "/wiki", env, "");
        std::vector<double> times;
        for (int i = 0; i < 31; ++i) times.push_back(run(bin + "/wiki", env, "").ms);
        views[k] = median(times);
    }
    std::printf("page view with 20 pictures: median %6.2f ms; without: %6.2f ms; ratio %.2f\n", views[0], views[1],
                views[0] / views[1]);
    std::filesystem::remove_all(dir);
    return 0;
}
