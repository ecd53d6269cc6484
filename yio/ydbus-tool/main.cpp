/*
 * Passes main's arguments to ydbus_main and returns its exit status.
 */
#include "yio/ydbus-tool/ydbus.h"

int main(int argc, char** argv) { return yarvel::ydbus::ydbus_main(argc, argv); }
