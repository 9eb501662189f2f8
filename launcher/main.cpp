// ai-drovale: the program's entry. Takes no arguments.
#include "launcher/launcher.hpp"

int main() { return drovale::launcher::main(); }
