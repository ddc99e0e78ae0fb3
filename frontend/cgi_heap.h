/* cgi_heap: how a CGI program's memory is laid out before its request. */
#ifndef HALBRIN_CGI_HEAP_H
#define HALBRIN_CGI_HEAP_H

/* Backs the process's heap with transparent huge pages where the kernel
 * offers them on request, and keeps every allocation in that heap.  Call
 * first thing in main, before any thread starts.  Does nothing the process
 * depends on: where the kernel or the allocator declines, memory is laid
 * out as usual. */
void cgi_heap_init();

#endif
