/*
 * Hands the command line unchanged to `ytester_main` and returns its result as exit status.
 */
#include "yarvel/ytester/ytester.h"

int main(int argc, char** argv) { return yarvel::ytester_main(argc, argv); }
