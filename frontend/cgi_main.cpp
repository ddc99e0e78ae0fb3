/* The CGI programs: one program under each endpoint's name (commands.h),
 * which picks its command by the name it was started as.  Everything that
 * belongs to the process rather than to one request happens here, once:
 * the heap, the request taken from the environment and standard streams,
 * and the folder config.json is read from, the program's own. */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cgi_heap.h"
#include "commands.h"

extern char **environ;

int main(int, char **argv) {
    cgi_heap_init();
    std::string_view name = argv[0] ? argv[0] : "";
    name.remove_prefix(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    std::vector<std::string> vars;
    for (char **e = environ; e && *e; ++e) vars.emplace_back(*e);
    cgi_request cgi = cgi_request_make(std::move(vars), STDIN_FILENO, stdout);
    const command *cmd = command_named(name);
    if (!cmd) {
        cgi_write_error_html(cgi, 404, "Not Found", "<p>This wiki has no such endpoint.</p>");
        std::fflush(stdout);
        return 0;
    }
    const std::string dir = command_program_dir();
    return command_run(*cmd, cgi, dir.c_str());
}
