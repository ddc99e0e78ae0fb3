/* A FastCGI client for tests that send many requests to a responder: one
 * connection per request, as web servers without keep-alive to the
 * responder make them, and no process started for each (as cgi-fcgi
 * would). */
#ifndef HALBRIN_TESTS_FCGI_CLIENT_H
#define HALBRIN_TESTS_FCGI_CLIENT_H

#include <string>
#include <string_view>
#include <vector>

/* Sends one request (params "NAME=value", then body as its standard
 * input) to the responder on the Unix socket socket_path and returns what
 * it wrote to its standard output; "" when the connection fails or the
 * responder ends the connection before ending the request. */
std::string fcgi_call(const std::string &socket_path, const std::vector<std::string> &params,
                      std::string_view body = {});

#endif
