/*
 * Passes the command line to querymodules_main() and returns its exit status.
 */
#include "yio/yio-querymodules/querymodules.h"

int main(int argc, char** argv) { return yarvel::querymodules_main(argc, argv); }
