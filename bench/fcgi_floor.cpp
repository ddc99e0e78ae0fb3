// The cheapest FastCGI responder: the bytes of a file, read once, sent
// back to every request with no work.  bench/fcgi.sh measures it beside
// halbrin-fcgi as the floor that any FastCGI answer pays for the protocol
// and the server alone.  Usage: fcgi_floor FILE (socket on standard input).
// The server starts it before the bench has written the file (the page is
// made through the same server), so the file is read at the first request.
#include <fcgiapp.h>

#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) return 2;
    std::string body;
    bool read = false;
    FCGX_Init();
    FCGX_Request r;
    FCGX_InitRequest(&r, 0, 0);
    while (FCGX_Accept_r(&r) >= 0) {
        if (!read) {
            std::ifstream file(argv[1], std::ios::binary);
            body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            read = true;
        }
        FCGX_FPrintF(r.out, "Content-Type: text/html; charset=utf-8\r\n\r\n");
        FCGX_PutStr(body.data(), static_cast<int>(body.size()), r.out);
        FCGX_Finish_r(&r);
    }
    return 0;
}
