#include "Arguments.h"

#include "platform/System.h"

TArguments::TArguments(int argc, char **argv) : text_(platform::ProgramArguments(argc, argv)) {
    for (std::string &arg : text_) values_.push_back(arg.data());
    values_.push_back(nullptr);
}
