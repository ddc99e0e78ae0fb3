/* The dynamic symbol table of a built shared library, for the checks that
 * each library exports exactly the functions of its interface. */
#ifndef HALBRIN_TESTS_EXPORTED_SYMBOLS_H
#define HALBRIN_TESTS_EXPORTED_SYMBOLS_H

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

/* The symbols the library at `path` defines for its users, read with
 * "nm -D --defined-only": a function by its bare name, anything else (data,
 * a weak or unique symbol) as "name (type)", so that a comparison with a
 * list of functions fails on it too.  Empty when nm cannot read the file. */
inline std::set<std::string> exported_symbols(const std::string &path)
{
    const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> nm(popen(command.c_str(), "r"), pclose);
    std::set<std::string> symbols;
    if (!nm) return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, nm.get())) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        symbols.insert(type == "T" ? name : name + " (" + type + ")");
    }
    return symbols;
}

#endif
