// The main program.
#include "shell/main_block.h"

int main(int argc, char** argv) { return run_main_block(argc, argv); }
