/*
 * Passes the command line to chunkrace_main, whose result becomes the exit status.
 */
#include "driver.h"

int main(int argc, char** argv) { return chunkrace_main(argc, argv); }
