/* The links endpoint (/links): a CGI program whose whole request is one
 * handler call. Its command line is ignored. */
#include "handlers.h"

int main() { return handle_links(nullptr); }
