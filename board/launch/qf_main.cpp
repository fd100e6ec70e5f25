// The process entry of the program.
#include "board/eng_startup.h"

int main(int argc, char** argv) { return eng_launch_main(argc, argv); }
