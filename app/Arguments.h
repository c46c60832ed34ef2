// The program's arguments as UTF-8, in the argc/argv form the parsers take
// (on Windows the wide command line, not the code page's narrow one).
#pragma once

#include <string>
#include <vector>

class TArguments {
public:
    TArguments(int argc, char **argv);
    int Count() const { return static_cast<int>(values_.size()) - 1; }
    char **Values() { return values_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char *> values_; // NUL-terminated, as argv is
};
