/* The request a CGI program would make of the test process's environment,
 * which the tests set with scoped_env: its body on standard input, its
 * answer to out. */
#ifndef HALBRIN_TEST_ENV_REQUEST_H
#define HALBRIN_TEST_ENV_REQUEST_H

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hb_cgi.h"

extern char **environ;

inline cgi_request env_request(FILE *out = stdout) {
    std::vector<std::string> vars;
    for (char **e = environ; e && *e; ++e) vars.emplace_back(*e);
    return cgi_request_make(std::move(vars), STDIN_FILENO, out);
}

#endif
