// The cheapest CGI program the server can run: a fixed 10 KB page and no
// work.  bench/serve.sh measures it beside the wiki's programs as the floor
// that any CGI endpoint pays for the process start alone.
#include <cstdio>
#include <string>

int main()
{
    constexpr std::size_t kBodyBytes = 10 * 1024;
    const std::string body(kBodyBytes, 'x');
    std::fputs("Content-Type: text/html; charset=utf-8\r\n\r\n", stdout);
    std::fwrite(body.data(), 1, body.size(), stdout);
    return 0;
}
