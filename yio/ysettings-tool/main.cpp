/*
 * Passes the command line to ysettings_main and exits with its status.
 */
#include "yio/ysettings-tool/ysettings.h"

int main(int argc, char** argv) { return yarvel::ysettings::ysettings_main(argc, argv); }
