/*
 * Passes the command line to treefan_main and returns its exit status.
 */
#include "tree.h"

int main(int argc, char** argv) { return treefan_main(argc, argv); }
