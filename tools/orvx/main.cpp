/*
 * Passes the process arguments to orvx::Main, whose result becomes the exit status.
 */
#include "tools/orvx/commands.h"

int main(int argc, char** argv) { return orvx::Main(argc, argv); }
