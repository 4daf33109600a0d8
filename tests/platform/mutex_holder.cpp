// Takes a named mutex, says "held" or "busy", then keeps it until its
// standard input closes (or it is killed).
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/NamedMutex.h"

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    NamedMutex m(QString::fromLocal8Bit(argv[1]));
    const bool held = m.tryEnter();
    std::cout << (held ? "held" : "busy") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {}
    return 0;
}
