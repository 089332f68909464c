#include "app/run.hpp"

int main(int argc, char** argv)
{
    return zerva::desktop::run(argc, argv);
}
