/* The restore endpoint (/restore/Title): a CGI program whose whole request is one
 * handler call. Its command line is ignored. */
#include "cgi_heap.h"
#include "handlers.h"

int main()
{
    cgi_heap_init();
    return handle_restore(nullptr);
}
